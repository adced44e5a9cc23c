// Geometry serializers write the geometry of elements in an output format. Their
// interface, `quorvane::geom::geometry_serializer`, is implemented by geometry serializer
// plugins; the process-wide registry finds a serializer by a file extension it writes
// (lower case with a leading '.'). One serializer may claim several extensions, and may
// come with a configure function that prepares the creation context. Every lookup,
// `has` included, loads the plugin on a miss.
//
// Plugin protocol: a file "quorvane_geometry_" + extension without its '.' + ".so", of
// kind geometry_serializer whose metadata format is that extension, exports
// quorvane_register_geometry_serializer_plugin_v1: a data symbol holding a
// geometry_serializer_registry::registration_function.
//
// Ownership: each key's entry keeps a copy of the module that supplied it; the factory
// and configure function are destroyed first. Serializers are shared with the caller and
// keep their plugin's library loaded while they live.
// Threads: every call but entries() holds the registries' lock (plugin_registry.h).
#ifndef QUORVANE_GEOMETRY_CONVERSION_GEOMETRY_SERIALIZER_H
#define QUORVANE_GEOMETRY_CONVERSION_GEOMETRY_SERIALIZER_H

#include <quorvane/geometry/conversion/settings.h>
#include <quorvane/geometry/taxonomy/export.h>
#include <quorvane/plugin/given_up.h>
#include <quorvane/plugin/metadata.h>
#include <quorvane/plugin/module.h>

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace geom {

class element;

// Writes the geometry of elements; made for one output and used by one thread.
class QUORVANE_GEOMETRY_API geometry_serializer {
 public:
  virtual ~geometry_serializer();
  // Whether the output can be written.
  virtual bool ready() = 0;
  virtual void write(element const& e) = 0;
  // Completes and flushes the output.
  virtual void finalize() = 0;
};

}  // namespace geom

namespace geom {
namespace registry_core {
struct access;
}  // namespace registry_core
}  // namespace geom

namespace serializers {

struct geometry_serializer_info {
  std::string name;                     // stored in lower case
  std::string label;                    // empty: the name in upper case
  std::string description;              // empty: the label
  std::vector<std::string> extensions;  // stored normalised; empty: "." + name
  std::vector<std::string> options;     // names of the options the serializer reads
  bool binary = false;
  bool writes_materials = false;
};

// What a serializer is configured and made with; the registry only passes it on.
struct geometry_serializer_context {
  std::ostream* out = nullptr;
  geom::settings settings;
  std::map<std::string, std::string> options;
};

class QUORVANE_GEOMETRY_API geometry_serializer_registry {
 public:
  using factory_function =
      std::function<std::shared_ptr<geom::geometry_serializer>(geometry_serializer_context const&)>;
  using configure_function = std::function<void(geometry_serializer_context&)>;
  using registration_function = void (*)(geometry_serializer_registry&, plugin::module const&);

  struct entry {
    plugin::module module;
    geometry_serializer_info info;
    factory_function factory;
    configure_function configure;  // may be empty
  };

  // Whether the extension (any case, '.' optional) is bound after a lookup with load.
  bool has(std::string const& name);
  // The info bound for the extension after a lookup with load, or null.
  geometry_serializer_info const* find(std::string const& name);
  // Lets the serializer prepare the context (nothing without a configure function),
  // through the first copy whose configure function runs through: the bound one, else
  // the plugin files. A plugin whose configure function throws is logged as a warning on
  // the root logger (once per change of its file) and the next copy tried for this call
  // (a bound one stays bound, asked again on the next call), the context left
  // as it was. Throws quorvane::exception "No geometry serializer registered for " +
  // name when none does; what a builtin configure function throws passes.
  void configure(std::string const& name, geometry_serializer_context& context);
  // A serializer from the first copy whose factory makes one, as configure finds it;
  // throws as configure does, and for a builtin factory that makes nothing "the factory
  // of <extension> gave nothing".
  std::shared_ptr<geom::geometry_serializer> create(std::string const& name,
                                                    geometry_serializer_context const& context);
  // Bound serializers first (each name once), then those plugin files offer. Plugin
  // files are loaded into a scratch registry, not into this one; one that fails is
  // warned about on the root logger once per change of it, as on the other roads.
  std::vector<geometry_serializer_info> serializers() const;
  // Binds the serializer under each of its extensions, replacing what those keys held;
  // an empty name without extensions binds nothing. A module without an id is replaced
  // by a builtin one made from geometry_serializer_plugin_metadata(name). The replaced
  // functions go first; the replaced module then closes its library unless something
  // else holds it, so what that binding made must be gone before.
  void bind(geometry_serializer_info const& info, factory_function factory,
            configure_function configure, plugin::module const& module);

  std::map<std::string, entry> const& entries() const { return entries_; }

 private:
  friend struct geom::registry_core::access;
  entry const* lookup(std::string const& name);

  std::map<std::string, entry> entries_;
  // The warnings given about failing files (plugin_registry.h); a listing, which changes
  // nothing else, adds to them.
  mutable plugin::given_up_copies given_up_;
};

QUORVANE_GEOMETRY_API geometry_serializer_registry& geometry_serializer_registry_instance();
// The geometry library's directory.
QUORVANE_GEOMETRY_API std::filesystem::path geometry_serializer_plugin_directory();
// "quorvane_register_geometry_serializer_plugin_v1".
QUORVANE_GEOMETRY_API char const* geometry_serializer_plugin_registration_symbol();
// {geometry_serializer, "geometry_" + lower-case name, "", lower-case name}.
QUORVANE_GEOMETRY_API plugin::metadata geometry_serializer_plugin_metadata(std::string const& name);
// Registers every discoverable geometry serializer plugin (other geometry plugins share the
// prefix and are passed over by kind). A file that does not load or register, or binds
// nothing, is logged as a warning on the root logger and skipped. A name bound already keeps its entry; a later
// file's binding of it is noted (notice) and left out, as plugin_registry.h says.
QUORVANE_GEOMETRY_API void load_geometry_serializer_plugins(geometry_serializer_registry& registry);
// Registers the first plugin whose format is the extension without its '.' and whose
// registration binds the extension; whether one did. False without looking for an empty
// extension or one that cannot be part of a file name. Files that fail, or bind other
// extensions only (kept), are logged and skipped.
QUORVANE_GEOMETRY_API bool load_geometry_serializer_plugin(geometry_serializer_registry& registry,
                                                           std::string const& name);

}  // namespace serializers
}  // namespace quorvane

#endif
