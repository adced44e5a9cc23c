/*
 * Implements the geometry serializer registry. Every lookup normalises the extension to lower case
 * with a leading '.' and searches entries_; on a miss it loads the plugin file named by
 * geometry_prefix and the extension stem, then searches again. configure and create each build a
 * request (key, entry finder, maker label, make callback) and hand it to
 * registry_core::make_first, which tries the bound entry, then plugin files, until the callback
 * returns true. Each registry member that reads or writes entries_, except entries(), takes the
 * registries' lock first; lookup relies on its callers holding it.
 */
#include <quorvane/geometry/conversion/geometry_serializer.h>

#include <quorvane/geometry/conversion/plugin_objects.h>
#include <quorvane/geometry/conversion/plugin_registry.h>
#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/logger.h>

#include <functional>
#include <set>

namespace quorvane {
namespace geom {

// Undoes the tie that create made between this object and the module of the entry that made it.
geometry_serializer::~geometry_serializer() { plugin_objects::untie(this); }

}  // namespace geom

namespace serializers {

namespace {

// The stem prefix of plugin files, also used in the names geometry_serializer_plugin_metadata
// builds.
char const geometry_prefix[] = "geometry_";

// Kind, file prefix, registration symbol (the one geometry_serializer_plugin_registration_symbol
// returns) and the label used in messages.
geom::registry_core::plugin_source const geometry_source{
    plugin::geometry_serializer, geometry_prefix,
    "quorvane_register_geometry_serializer_plugin_v1", true, "geometry serializer"};

// Lower case with a leading '.'.
std::string normalised_extension(std::string const& extension) {
  std::string text = geom::registry_core::lower(extension);
  // An empty text stays empty so that callers can reject it; "obj" becomes ".obj" and ".OBJ"
  // becomes ".obj".
  if (!text.empty() && text.front() != '.') {
    text.insert(text.begin(), '.');
  }
  return text;
}

quorvane::exception not_registered(std::string const& name) {
  return quorvane::exception("No geometry serializer registered for " + name);
}

void list_new(geometry_serializer_registry const& registry, std::set<std::string>& seen,
              std::vector<geometry_serializer_info>& result) {
  for (auto const& item : registry.entries()) {
    // Deduplicates by serializer name, so a serializer bound under several extensions is listed
    // once.
    if (seen.insert(item.second.info.name).second) {
      result.push_back(item.second.info);
    }
  }
}

// What a road asks for the extension; `make` calls into the serializer where that is
// done (`maker` names it).
geom::registry_core::request<geometry_serializer_registry> request_for(
    std::string const& name, std::string const& maker,
    std::function<bool(geometry_serializer_registry::entry const&)> make) {
  using entry = geometry_serializer_registry::entry;
  // Captured by value so the finder stays valid after name is gone.
  std::string const key = normalised_extension(name);
  return {key,
          [key](geometry_serializer_registry& r, std::vector<entry const*> const& passed) {
            return geom::registry_core::entry_at(r, key, passed);
          },
          maker, std::move(make)};
}

// Load one for the extension `asked` asks for.
bool load_geometry(geometry_serializer_registry& registry, std::string const& name,
                   geom::registry_core::request<geometry_serializer_registry> const& asked) {
  std::string const key = normalised_extension(name);
  if (key.empty()) {
    return false;
  }
  // For "Obj": key ".obj", stem "obj", plugin stem "geometry_obj".
  std::string const stem = key.substr(1);
  // "." alone leaves an empty stem; both it and a stem unfit for a file name are refused before
  // any file is searched for.
  if (stem.empty() || !geom::registry_core::is_plugin_safe_name(stem)) {
    return false;
  }
  // Only plugins whose metadata format equals the stem are candidates.
  return geom::registry_core::load_one(
      registry, geometry_source, geometry_prefix + stem,
      [&](plugin::metadata const& meta) { return meta.format == stem; }, asked, logger::root());
}

// The road of configure and create: the bound serializer, else the first plugin file
// whose serializer `make` runs through.
bool make_through(geometry_serializer_registry& registry, std::string const& name,
                  geom::registry_core::request<geometry_serializer_registry> const& asked) {
  // The lambda is make_first's fallback: it loads a plugin for the extension when the bound entry
  // is missing or its make callback does not run through.
  return geom::registry_core::make_first(
      registry, asked, [&] { return load_geometry(registry, name, asked); }, logger::root());
}

}  // namespace

geometry_serializer_registry::entry const* geometry_serializer_registry::lookup(
    std::string const& name) {
  std::string const key = normalised_extension(name);
  // The returned pointer points into entries_, so a later bind of the same key overwrites what it
  // points at.
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    load_geometry_serializer_plugin(*this, name);
    it = entries_.find(key);
  }
  return it == entries_.end() ? nullptr : &it->second;
}

bool geometry_serializer_registry::has(std::string const& name) {
  // Goes through lookup, so merely asking may load a plugin.
  auto const held = geom::registry_core::lock_tables();
  return lookup(name) != nullptr;
}

geometry_serializer_info const* geometry_serializer_registry::find(std::string const& name) {
  auto const held = geom::registry_core::lock_tables();
  entry const* e = lookup(name);
  return e == nullptr ? nullptr : &e->info;
}

void geometry_serializer_registry::configure(std::string const& name,
                                             geometry_serializer_context& context) {
  auto const held = geom::registry_core::lock_tables();
  // Each copy's configure function prepares a copy, so a failing one leaves the caller's
  // context as it was for the next copy.
  geometry_serializer_context prepared = context;
  auto const asked =
      request_for(name, "the configure function of " + normalised_extension(name), [&](entry const& e) {
        // Reset before every try so that a copy that threw halfway leaves nothing in the context
        // the next copy prepares.
        prepared = context;
        if (e.configure) e.configure(prepared);
        return true;
      });
  if (!make_through(*this, name, asked)) {
    throw not_registered(name);
  }
  // Reached only after some copy ran through; when make_through fails or throws, the caller's
  // context is left unchanged.
  context = std::move(prepared);
}

std::shared_ptr<geom::geometry_serializer> geometry_serializer_registry::create(
    std::string const& name, geometry_serializer_context const& context) {
  auto const held = geom::registry_core::lock_tables();
  std::shared_ptr<geom::geometry_serializer> made;
  auto const asked =
      request_for(name, "the factory of " + normalised_extension(name), [&](entry const& e) {
        made = e.factory(context);
        // The tie keeps the plugin's library loaded while the serializer lives; a null result
        // returns false, so make_first tries the next copy.
        geom::plugin_objects::tie(made.get(), e.module);
        return made != nullptr;
      });
  if (!make_through(*this, name, asked)) {
    throw not_registered(name);
  }
  return made;
}

std::vector<geometry_serializer_info> geometry_serializer_registry::serializers() const {
  auto const held = geom::registry_core::lock_tables();
  std::vector<geometry_serializer_info> result;
  std::set<std::string> seen;
  list_new(*this, seen, result);
  // Plugin files are read through whole_offer_of rather than bound here; given_up_ records which
  // failures have been warned about already.
  geom::registry_core::for_each_plugin(geometry_source, [&](plugin::module const& module) {
    list_new(geom::registry_core::whole_offer_of<geometry_serializer_registry>(module, geometry_source),
             seen, result);
  }, logger::root(), &given_up_);
  return result;
}

void geometry_serializer_registry::bind(geometry_serializer_info const& info,
                                        factory_function factory, configure_function configure,
                                        plugin::module const& module) {
  auto const held = geom::registry_core::lock_tables();
  entry e;
  e.info = info;
  // Example: name "OBJ" with empty label and description becomes name "obj", label "OBJ",
  // description "OBJ".
  e.info.name = geom::registry_core::lower(info.name);
  if (e.info.label.empty() && !e.info.name.empty()) {
    e.info.label = geom::registry_core::upper(e.info.name);
  }
  if (e.info.description.empty()) {
    e.info.description = e.info.label;
  }
  e.factory = std::move(factory);
  e.configure = std::move(configure);
  e.module = geom::registry_core::module_or_builtin(module, geometry_serializer_plugin_metadata(e.info.name));
  if (e.info.extensions.empty()) {
    // With no extensions and no name there is no key to bind under, so nothing is stored.
    if (e.info.name.empty()) {
      return;
    }
    // Name "obj" with no extensions is bound under ".obj".
    e.info.extensions.push_back("." + e.info.name);
  }
  for (std::string& extension : e.info.extensions) {
    extension = normalised_extension(extension);
  }
  for (std::string const& extension : e.info.extensions) {
    // operator[] creates the slot or reuses the one an earlier binding made.
    entry& slot = entries_[extension];
    // The functions first: their code may live in the library the replaced module holds.
    slot.factory = e.factory;
    slot.configure = e.configure;
    slot.info = e.info;
    slot.module = e.module;
  }
}

geometry_serializer_registry& geometry_serializer_registry_instance() {
  // Never destroyed, so the plugin libraries of its entries stay loaded until the
  // process ends: objects those plugins made (shapes, clones) may be held as long.
  static geometry_serializer_registry& registry = *new geometry_serializer_registry;
  return registry;
}

std::filesystem::path geometry_serializer_plugin_directory() {
  return geom::registry_core::geometry_library_directory();
}

char const* geometry_serializer_plugin_registration_symbol() { return geometry_source.symbol; }

plugin::metadata geometry_serializer_plugin_metadata(std::string const& name) {
  std::string const lname = geom::registry_core::lower(name);
  // Example: "OBJ" gives {geometry_serializer, "geometry_obj", "", "obj"}.
  return plugin::metadata{plugin::geometry_serializer, geometry_prefix + lname, std::string(), lname};
}

void load_geometry_serializer_plugins(geometry_serializer_registry& registry) {
  auto const held = geom::registry_core::lock_tables();
  geom::registry_core::load_all(registry, geometry_source);
}

bool load_geometry_serializer_plugin(geometry_serializer_registry& registry,
                                     std::string const& name) {
  auto const held = geom::registry_core::lock_tables();
  // No maker and no make callback: this request only loads and binds, it calls into no serializer.
  return load_geometry(registry, name, request_for(name, std::string(), nullptr));
}

}  // namespace serializers
}  // namespace quorvane
