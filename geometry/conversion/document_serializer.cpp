/*
 * Keeps document serializers per normalised extension, each entry holding its info, factory and
 * supplying module, and picks one for a schema through serving(). create turns the schema into a
 * request: serving() finds candidates, a maker calls the entry's factory and ties the result to
 * the entry's module, and registry_core::make_first runs that request along with a loader that
 * looks for a plugin file for the extension and schema. Each public member takes the shared table
 * lock first; find_entry_ takes none and relies on its callers holding it. The instance is
 * allocated once and never freed.
 */
#include <quorvane/geometry/conversion/document_serializer.h>

#include <quorvane/geometry/conversion/plugin_objects.h>
#include <quorvane/geometry/conversion/plugin_registry.h>
#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/model/file.h>

#include <algorithm>
#include <functional>
#include <set>

namespace quorvane {
namespace geom {

// Runs in the base destructor, after the plugin-defined derived destructor has finished, and
// undoes the tie that create made between this object and its module.
serializer::~serializer() { plugin_objects::untie(this); }

}  // namespace geom

namespace serializers {

namespace {

// Used both for plugin ids and in document_source, so the ids built here carry the same prefix as
// the plugin source.
char const document_prefix[] = "document_";

geom::registry_core::plugin_source const document_source{
    plugin::document_serializer, document_prefix,
    "quorvane_register_document_serializer_plugin_v1", true, "document serializer"};

// Lower case with one leading '.' removed.
std::string normalised_extension(std::string const& extension) {
  // Example: ".IFC" becomes "ifc"; "..x" becomes ".x", as only one dot is removed.
  std::string text = geom::registry_core::lower(extension);
  if (!text.empty() && text.front() == '.') {
    text.erase(0, 1);
  }
  return text;
}

std::string plugin_id(std::string const& extension, std::string const& schema) {
  // Example: extension ".OBJ" and schema "Ifc4" give "document_obj_ifc4"; an empty schema gives
  // "document_obj".
  std::string id = document_prefix + normalised_extension(extension);
  if (!schema.empty()) {
    id += "_" + geom::registry_core::lower(schema);
  }
  return id;
}

// Appends the infos of `registry` whose extension and schema are not listed yet.
void list_new(document_serializer_registry const& registry, std::set<std::string>& seen,
              std::vector<document_serializer_info>& result) {
  for (auto const& item : registry.entries()) {
    for (auto const& e : item.second) {
      // Stored extensions are already normalised and schemas upper case, so equal pairs give equal
      // keys; the first registry listed wins, which puts bound entries ahead of plugin offers.
      if (seen.insert(e.info.extension + "|" + e.info.schema).second) {
        result.push_back(e.info);
      }
    }
  }
}

// How messages name the serializer of an extension for a schema.
std::string serializer_name(std::string const& extension, std::string const& schema) {
  return geom::registry_core::copy_name(normalised_extension(extension),
                                        geom::registry_core::upper(schema));
}

// The entry of `registry` serving the schema for the extension but those `passed`: one
// bound for the schema, else one for any schema; with an empty schema the first of the
// extension. Null when none.
document_serializer_registry::entry const* serving(
    document_serializer_registry const& registry, std::string const& extension,
    std::string const& schema, std::vector<document_serializer_registry::entry const*> const& passed) {
  // Example: "obj" bound to schema "IFC4" and then to schema ""; asking for "ifc2x3" searches for
  // "IFC2X3", skips the first entry and returns the second as the any-schema fallback, while
  // asking for "" returns the first entry.
  auto const it = registry.entries().find(normalised_extension(extension));
  if (it == registry.entries().end()) {
    return nullptr;
  }
  std::string const s = geom::registry_core::upper(schema);
  document_serializer_registry::entry const* any_schema = nullptr;
  for (auto const& e : it->second) {
    // Entries are compared by address, so an entry already tried in this request is skipped and
    // the next candidate comes up.
    if (std::find(passed.begin(), passed.end(), &e) != passed.end()) continue;
    if (s.empty() || e.info.schema == s) {
      return &e;
    }
    // Only the first any-schema entry is kept; an exact schema match found later in the list still
    // takes precedence over it.
    if (any_schema == nullptr && e.info.schema.empty()) {
      any_schema = &e;
    }
  }
  return any_schema;
}

// What a road asks for the extension and schema; `make` makes the serializer where one
// is made. Where the serializer bound for the schema fails, the one for any schema is
// tried next.
geom::registry_core::request<document_serializer_registry> request_for(
    std::string const& extension, std::string const& schema,
    std::function<bool(document_serializer_registry::entry const&)> make) {
  // The finder captures the normalised copies by value, so it does not depend on the caller's
  // strings; make may be null when the request only loads.
  std::string const x = normalised_extension(extension);
  std::string const s = geom::registry_core::upper(schema);
  using entry = document_serializer_registry::entry;
  return {serializer_name(x, s),
          [x, s](document_serializer_registry& r, std::vector<entry const*> const& passed) {
            return serving(r, x, s, passed);
          },
          "the factory of " + serializer_name(x, s), std::move(make)};
}

// Load one for the extension and schema `asked` asks for.
bool load_document(document_serializer_registry& registry, std::string const& extension,
                   std::string const& schema,
                   geom::registry_core::request<document_serializer_registry> const& asked) {
  std::string const x = normalised_extension(extension);
  // Example: an extension of "." normalises to "" and is refused here. The schema is checked as
  // given, before it is upper-cased.
  if (x.empty() || !geom::registry_core::is_plugin_safe_name(x) ||
      !geom::registry_core::is_plugin_safe_name(schema)) {
    return false;
  }
  std::string const s = geom::registry_core::upper(schema);
  return geom::registry_core::load_one(
      registry, document_source, plugin_id(x, s),
      [&](plugin::metadata const& meta) {
        // A plugin is accepted only when its metadata format equals the normalised extension and
        // its upper-cased schema equals s, whatever its file is called.
        return meta.format == x && geom::registry_core::upper(meta.schema) == s;
      },
      asked, logger::root());
}

}  // namespace

bool document_serializer_registry::has(std::string const& extension) const {
  // Counts entries under the normalised key; an extension whose vector exists counts even if no
  // schema matches.
  auto const held = geom::registry_core::lock_tables();
  return entries_.count(normalised_extension(extension)) != 0;
}

bool document_serializer_registry::has(std::string const& extension,
                                       std::string const& schema) const {
  auto const held = geom::registry_core::lock_tables();
  return find_entry_(extension, schema) != nullptr;
}

document_serializer_registry::entry const* document_serializer_registry::find_entry_(
    std::string const& extension, std::string const& schema) const {
  return serving(*this, extension, schema, {});
}

document_serializer_info const* document_serializer_registry::find(std::string const& extension,
                                                                   std::string const& schema) {
  auto const held = geom::registry_core::lock_tables();
  entry const* e = find_entry_(extension, schema);
  if (e == nullptr) {
    // A miss tries one plugin file for this extension and schema, then repeats the same lookup.
    load_document_serializer_plugin(*this, extension, schema);
    e = find_entry_(extension, schema);
  }
  return e == nullptr ? nullptr : &e->info;
}

std::shared_ptr<geom::serializer> document_serializer_registry::create(
    std::string const& extension, document_serializer_context const& context) {
  auto const held = geom::registry_core::lock_tables();
  std::string schema = context.schema;
  // The context's schema wins; the model's schema name is used only when it is empty. With both
  // empty, serving() takes the first entry of the extension.
  if (schema.empty() && context.model != nullptr) {
    schema = context.model->schema()->name();
  }
  std::shared_ptr<geom::serializer> made;
  auto const asked = request_for(extension, schema, [&](entry const& e) {
    // made is overwritten on each attempt and tied even when null; the request counts as served
    // only when the factory returned an object, so the serializer returned is the one from the
    // successful attempt.
    made = e.factory(context);
    geom::plugin_objects::tie(made.get(), e.module);
    return made != nullptr;
  });
  bool const given = geom::registry_core::make_first(
      *this, asked, [&] { return load_document(*this, extension, schema, asked); },
      logger::root());
  if (!given) {
    // The message names the extension as the caller passed it, not the normalised form.
    std::string message = "No document serializer registered for " + extension;
    if (!schema.empty()) {
      message += " and schema " + schema;
    }
    throw quorvane::exception(message);
  }
  return made;
}

std::vector<document_serializer_info> document_serializer_registry::serializers() const {
  auto const held = geom::registry_core::lock_tables();
  std::vector<document_serializer_info> result;
  std::set<std::string> seen;
  // Bound entries are listed first, so for a pair that a plugin file also offers, the bound info
  // is the one reported.
  list_new(*this, seen, result);
  geom::registry_core::for_each_plugin(document_source, [&](plugin::module const& module) {
    // Each plugin's whole offer is listed without binding anything into this registry; given_up_
    // is mutable so this const listing can still record failing files.
    list_new(geom::registry_core::whole_offer_of<document_serializer_registry>(module, document_source),
             seen, result);
  }, logger::root(), &given_up_);
  return result;
}

void document_serializer_registry::bind(document_serializer_info const& info,
                                        factory_function factory, plugin::module const& module) {
  auto const held = geom::registry_core::lock_tables();
  entry e;
  e.info = info;
  // The label is taken from the normalised extension: ".stp" gives extension "stp", label "STP"
  // and, when empty, description "STP".
  e.info.extension = normalised_extension(info.extension);
  if (e.info.label.empty() && !e.info.extension.empty()) {
    e.info.label = geom::registry_core::upper(e.info.extension);
  }
  if (e.info.description.empty()) {
    e.info.description = e.info.label;
  }
  e.info.schema = geom::registry_core::upper(info.schema);
  e.factory = std::move(factory);
  // The metadata is built from the already normalised extension and upper-case schema, so a
  // builtin entry gets the same id a plugin file would.
  e.module = geom::registry_core::module_or_builtin(
      module, document_serializer_plugin_metadata(e.info.extension, e.info.schema));
  geom::registry_core::append_in_place(entries_[e.info.extension], std::move(e), given_up_);
}

document_serializer_registry& document_serializer_registry_instance() {
  // Never destroyed, so the plugin libraries of its entries stay loaded until the
  // process ends: objects those plugins made (shapes, clones) may be held as long.
  static document_serializer_registry& registry = *new document_serializer_registry;
  return registry;
}

std::filesystem::path document_serializer_plugin_directory() {
  return geom::registry_core::geometry_library_directory();
}

char const* document_serializer_plugin_registration_symbol() { return document_source.symbol; }

plugin::metadata document_serializer_plugin_metadata(std::string const& extension,
                                                     std::string const& schema) {
  // Example: (".STP", "ifc4") gives {document_serializer, "document_stp_ifc4", "IFC4", "stp"}.
  return plugin::metadata{plugin::document_serializer, plugin_id(extension, schema),
                          geom::registry_core::upper(schema), normalised_extension(extension)};
}

void load_document_serializer_plugins(document_serializer_registry& registry) {
  auto const held = geom::registry_core::lock_tables();
  geom::registry_core::load_all(registry, document_source);
}

bool load_document_serializer_plugin(document_serializer_registry& registry,
                                     std::string const& extension, std::string const& schema) {
  auto const held = geom::registry_core::lock_tables();
  // A request with no maker only loads a plugin; nothing is created.
  return load_document(registry, extension, schema, request_for(extension, schema, nullptr));
}

}  // namespace serializers
}  // namespace quorvane
