/*
 * Implements the schema-keyed mapping table and the facade over its single instance. construct
 * locks the shared tables and builds a request that runs an entry's factory into a local pointer
 * and ties the result to that entry's module. make_first tries the bound entry first, then the
 * schema's plugin files through load_for_schema, and the first to yield a mapping wins. Table keys
 * are lower-cased schema names, while plugin metadata is matched against the upper-cased name.
 */
#include <quorvane/geometry/conversion/mapping_registry.h>

#include <quorvane/geometry/conversion/plugin_objects.h>
#include <quorvane/geometry/conversion/plugin_registry.h>
#include <quorvane/plugin/registration.h>
#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/model/file.h>

#include <exception>
#include <memory>
#include <stdexcept>

namespace quorvane {
namespace geom {
namespace impl {

namespace {

char const mapping_prefix[] = "geometry_mapping_";

registry_core::plugin_source const mapping_source{
    plugin::mapping, mapping_prefix, "quorvane_register_mapping_plugin_v1", false, "mapping"};

// Load one for the schema: the first plugin file of the schema whose metadata names it
// and whose offer gives `asked`.
bool load_for_schema(mapping_registry& registry, std::string const& schema,
                     registry_core::request<mapping_registry> const& asked, logger& log) {
  // An empty or file-name-unsafe schema is refused before any search, which leaves construct to
  // throw its not-registered error.
  if (schema.empty() || !registry_core::is_plugin_safe_name(schema)) {
    return false;
  }
  std::string const upper_schema = registry_core::upper(schema);
  // For schema "Ifc4" the file id sought is "geometry_mapping_ifc4" and meta.schema must equal
  // "IFC4".
  return registry_core::load_one(
      registry, mapping_source, mapping_prefix + registry_core::lower(schema),
      [&](plugin::metadata const& meta) { return meta.schema == upper_schema; }, asked, log);
}

}  // namespace

bool mapping_registry::has(std::string const& schema) const {
  auto const held = registry_core::lock_tables();
  return entries_.count(registry_core::lower(schema)) != 0;
}

void mapping_registry::bind(std::string const& schema, factory_function factory,
                            plugin::module const& module) {
  auto const held = registry_core::lock_tables();
  // operator[] creates a missing entry, so a first bind and a replacement share this path, and
  // "IFC4" and "ifc4" reach the same entry.
  entry& e = entries_[registry_core::lower(schema)];
  // The factory first: its code may live in the library the replaced module holds.
  e.factory = std::move(factory);
  e.module = registry_core::module_or_builtin(module, mapping_plugin_metadata(schema));
}

abstract_mapping* mapping_registry::construct(quorvane::file* model, geom::settings& s,
                                              logger& log) {
  if (model == nullptr) {
    // A hybrid kernel asked for without a model comes here too.
    throw std::invalid_argument("Cannot construct a geometry mapping without a model");
  }
  auto const held = registry_core::lock_tables();
  std::string const& schema = model->schema()->name();
  // The original-case name goes to the plugin search, and the lower-case key serves the table and
  // the error text.
  std::string const key = registry_core::lower(schema);
  std::unique_ptr<abstract_mapping> m;
  // Fills m from an entry's factory and ties it to that entry's module, which keeps a plugin's
  // library loaded while the mapping lives; only a non-null mapping counts as success.
  auto const asked = registry_core::request_for<mapping_registry>(key, [&](entry const& e) {
    m.reset(e.factory(model, s, log));
    plugin_objects::tie(m.get(), e.module);
    return m != nullptr;
  });
  // The load lambda runs only when the bound entry gives no mapping, and m then holds whichever
  // attempt succeeded.
  bool const given = registry_core::make_first(
      *this, asked, [&] { return load_for_schema(*this, schema, asked, log); }, log);
  // Neither a bound factory nor any plugin file produced a mapping, so m is null here.
  if (!given) {
    throw quorvane::exception("No geometry mapping registered for " + key);
  }
  // Empty text means initialize_settings completed; a failure is only logged, and the mapping is
  // returned with its settings as they stand.
  std::string const failed = plugin::failure_of([&] { m->initialize_settings(); });
  if (!failed.empty()) {
    log.message(logger::error, "GEO", 400, failed, express::base());
    log.message(logger::error, "GEO", 401, "Unable to initialize conversion settings",
                express::base());
  }
  // The caller now owns the mapping, and its module tie is dropped in the mapping's destructor.
  return m.release();
}

mapping_registry& mapping_registry_instance() {
  // Never destroyed, so the plugin libraries of its entries stay loaded until the
  // process ends: objects those plugins made (shapes, clones) may be held as long.
  static mapping_registry& registry = *new mapping_registry;
  return registry;
}

std::filesystem::path mapping_plugin_directory() {
  return registry_core::geometry_library_directory();
}

char const* mapping_plugin_registration_symbol() { return mapping_source.symbol; }

plugin::metadata mapping_plugin_metadata(std::string const& schema) {
  // Follows the same case rules that load_for_schema compares: a lower-case id and an upper-case
  // schema.
  return plugin::metadata{plugin::mapping, mapping_prefix + registry_core::lower(schema),
                          registry_core::upper(schema), std::string()};
}

void load_mapping_plugins(mapping_registry& registry) {
  auto const held = registry_core::lock_tables();
  registry_core::load_all(registry, mapping_source);
}

bool load_mapping_plugin(mapping_registry& registry, std::string const& schema) {
  return load_mapping_plugin(registry, schema, logger::root());
}

bool load_mapping_plugin(mapping_registry& registry, std::string const& schema, logger& log) {
  auto const held = registry_core::lock_tables();
  return load_for_schema(
      registry, schema,
      registry_core::request_for<mapping_registry>(registry_core::lower(schema), nullptr), log);
}

// Creating the registry here makes it exist before the facade.
mapping_factory_implementation::mapping_factory_implementation() { mapping_registry_instance(); }

abstract_mapping* mapping_factory_implementation::construct(quorvane::file* model,
                                                            geom::settings& s, logger& log) {
  return mapping_registry_instance().construct(model, s, log);
}

void mapping_factory_implementation::bind(std::string const& schema,
                                          mapping_registry::factory_function factory) {
  // Host bindings pass a module built from the schema's metadata.
  mapping_registry_instance().bind(schema, std::move(factory),
                                   plugin::module(mapping_plugin_metadata(schema)));
}

mapping_factory_implementation& mapping_implementations() {
  static mapping_factory_implementation facade;
  return facade;
}

}  // namespace impl
}  // namespace geom
}  // namespace quorvane
