// The process-wide table of mappings, one per schema, keyed by the lower-case schema
// name. Entries come from mapping plugins (a file "quorvane_geometry_mapping_" + schema
// in lower case + ".so" of kind mapping whose metadata names the schema in upper case,
// exporting quorvane_register_mapping_plugin_v1, a pointer to a registration_function
// that calls bind) or from host code binding a builtin. A construction that misses
// loads the schema's plugin and looks again.
//
// Ownership: each entry keeps a copy of the module that supplied its factory, so the
// plugin library stays open while the entry lives; the factory is destroyed first. A
// mapping made by a plugin keeps the plugin's library loaded while it lives.
// Threads: every call but entries() holds the registries' lock (plugin_registry.h), so
// threads may construct their first mappings at once.
#ifndef QUORVANE_GEOMETRY_CONVERSION_MAPPING_REGISTRY_H
#define QUORVANE_GEOMETRY_CONVERSION_MAPPING_REGISTRY_H

#include <quorvane/geometry/conversion/mapping.h>
#include <quorvane/geometry/conversion/settings.h>
#include <quorvane/geometry/taxonomy/export.h>
#include <quorvane/plugin/given_up.h>
#include <quorvane/plugin/metadata.h>
#include <quorvane/plugin/module.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace quorvane {
class file;
class logger;

namespace geom {
namespace registry_core {
struct access;
}  // namespace registry_core
namespace impl {

class QUORVANE_GEOMETRY_API mapping_registry {
 public:
  using factory_function = std::function<abstract_mapping*(quorvane::file*, geom::settings&, logger&)>;
  using registration_function = void (*)(mapping_registry&, plugin::module const&);

  struct entry {
    plugin::module module;
    factory_function factory;
  };

  // Whether a mapping is bound for the schema (any letter case). Never loads.
  bool has(std::string const& schema) const;
  // Binds or replaces the schema's factory; a module without an id is replaced by a
  // builtin one made from mapping_plugin_metadata(schema). The replaced factory goes
  // first; the replaced module then closes its library unless something else holds it,
  // so what that binding made must be gone before.
  void bind(std::string const& schema, factory_function factory, plugin::module const& module);
  // A new mapping for the model's schema, owned by the caller, from the first copy that
  // makes one: the bound one, else the schema's plugin files. A plugin whose factory
  // throws or makes nothing is logged as a warning on `log` (once per change of its file)
  // and the next copy tried for this call (a bound one stays bound). Throws
  // quorvane::exception "No geometry mapping registered for " + lower-case schema when
  // none makes one, and std::invalid_argument "Cannot construct a geometry mapping
  // without a model" for a null model; the model's "No schema loaded" and the failures of
  // a builtin factory propagate (std::bad_function_call for an empty one; one that makes
  // nothing: "the factory of <schema> gave nothing"). A failing initialize_settings is
  // logged (GEO 400, GEO 401) and the mapping still returned.
  abstract_mapping* construct(quorvane::file* model, geom::settings& s, logger& log);

  std::map<std::string, entry> const& entries() const { return entries_; }

 private:
  friend struct registry_core::access;
  std::map<std::string, entry> entries_;
  // The warnings given about failing files (plugin_registry.h).
  plugin::given_up_copies given_up_;
};

QUORVANE_GEOMETRY_API mapping_registry& mapping_registry_instance();
// The geometry library's directory.
QUORVANE_GEOMETRY_API std::filesystem::path mapping_plugin_directory();
// "quorvane_register_mapping_plugin_v1".
QUORVANE_GEOMETRY_API char const* mapping_plugin_registration_symbol();
// {mapping, "geometry_mapping_" + lower-case schema, upper-case schema, ""}.
QUORVANE_GEOMETRY_API plugin::metadata mapping_plugin_metadata(std::string const& schema);
// Registers every discoverable mapping plugin in sorted file order. A file that does not
// load or register, or binds nothing, is logged as a warning on the root logger and
// skipped. A name bound
// already keeps its entry; a later file's binding of it is noted (notice) and left out, as
// plugin_registry.h says.
QUORVANE_GEOMETRY_API void load_mapping_plugins(mapping_registry& registry);
// Registers the first plugin file of the schema whose metadata names it and whose
// registration binds the schema; whether one did. A schema name that cannot be part of
// a file name gives false without looking. Files that fail, or bind other schemas only
// (kept), are logged as warnings (on the root logger, or on `log`: construct passes the
// model's) and skipped.
QUORVANE_GEOMETRY_API bool load_mapping_plugin(mapping_registry& registry, std::string const& schema);
QUORVANE_GEOMETRY_API bool load_mapping_plugin(mapping_registry& registry, std::string const& schema,
                                               logger& log);

// The facade converters and hybrid kernels make their mappings through.
class QUORVANE_GEOMETRY_API mapping_factory_implementation {
 public:
  mapping_factory_implementation();
  // mapping_registry_instance().construct(model, s, log).
  abstract_mapping* construct(quorvane::file* model, geom::settings& s, logger& log);
  // Binds a builtin mapping for the schema.
  void bind(std::string const& schema, mapping_registry::factory_function factory);
};

QUORVANE_GEOMETRY_API mapping_factory_implementation& mapping_implementations();

}  // namespace impl
}  // namespace geom
}  // namespace quorvane

#endif
