// The process-wide table of spatial tree backends, keyed by the lower-case backend name
// (dots kept). Tree plugin protocol: a file "quorvane_geometry_tree_" + the backend's
// plugin name (lower case, every '.' turned into '_') + ".so", of kind tree with that
// id, exports quorvane_register_tree_plugin_v1: a data symbol holding a
// tree_registry::registration_function, which calls bind and passes its module on.
//
// Ownership: each entry keeps a copy of the module that supplied its factory; the
// factory is destroyed first. Trees made by a factory belong to the caller and keep
// their plugin's library loaded while they live.
// Threads: every call but entries() holds the registries' lock (plugin_registry.h).
#ifndef QUORVANE_GEOMETRY_CONVERSION_TREE_REGISTRY_H
#define QUORVANE_GEOMETRY_CONVERSION_TREE_REGISTRY_H

#include <quorvane/geometry/conversion/tree.h>
#include <quorvane/geometry/taxonomy/export.h>
#include <quorvane/plugin/given_up.h>
#include <quorvane/plugin/metadata.h>
#include <quorvane/plugin/module.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace quorvane {
namespace geom {
namespace registry_core {
struct access;
}  // namespace registry_core
namespace trees {

struct tree_info {
  std::string name;  // the backend's name
};

class QUORVANE_GEOMETRY_API tree_registry {
 public:
  using factory_function = std::function<tree*()>;
  using registration_function = void (*)(tree_registry&, plugin::module const&);

  struct entry {
    plugin::module module;
    tree_info info;
    factory_function factory;
  };

  // Whether a backend is bound under the name (any letter case). Never loads.
  bool has(std::string const& name) const;
  // A new empty tree, owned by the caller. Never loads. Throws quorvane::exception
  // "No geometry tree registered for " + name, and "<path> is not a valid plugin: the
  // factory of <name> failed: <what it threw>" or "... gave nothing" when a plugin's
  // factory fails. A builtin factory's exceptions pass (std::bad_function_call for an
  // empty one); one that makes nothing throws "the factory of <name> gave nothing".
  std::unique_ptr<tree> create(std::string const& name) const;
  // Binds or replaces the backend's entry; the module is kept as passed. The replaced
  // factory goes first; the replaced module then closes its library unless something
  // else holds it, so what that binding made must be gone before.
  void bind(tree_info const& info, factory_function factory, plugin::module const& module);

  std::map<std::string, entry> const& entries() const { return entries_; }

 private:
  friend struct registry_core::access;
  std::map<std::string, entry> entries_;
  // The warnings given about failing files (plugin_registry.h).
  plugin::given_up_copies given_up_;
};

QUORVANE_GEOMETRY_API tree_registry& tree_registry_instance();
// A new tree of the backend from the first copy that makes one: the bound one, else the
// backend's plugin files. A plugin whose factory throws or makes nothing is logged as a
// warning on the root logger (once per change of its file) and the next copy tried for
// this call (a bound one stays bound). Throws
// "No geometry tree registered for " + name when none makes one, and what a builtin
// factory throws, as create does.
QUORVANE_GEOMETRY_API std::unique_ptr<tree> construct(std::string const& name);
// The geometry library's directory.
QUORVANE_GEOMETRY_API std::filesystem::path tree_plugin_directory();
// "quorvane_register_tree_plugin_v1".
QUORVANE_GEOMETRY_API char const* tree_plugin_registration_symbol();
// {tree, "geometry_tree_" + plugin name of the backend, "", ""}.
QUORVANE_GEOMETRY_API plugin::metadata tree_plugin_metadata(std::string const& name);
// Registers every discoverable tree plugin in sorted file order. A file that does not load
// or register, or binds nothing, is logged as a warning on the root logger and skipped.
// A name bound already
// keeps its entry; a later file's binding of it is noted (notice) and left out, as
// plugin_registry.h says.
QUORVANE_GEOMETRY_API void load_tree_plugins(tree_registry& registry);
// Registers the first file of kind tree whose id is the backend's plugin id and whose
// registration binds the name; whether one did. False also when the name cannot be part
// of a file name (nothing is looked for then). Files that fail, or bind other names
// only (kept), are logged and skipped.
QUORVANE_GEOMETRY_API bool load_tree_plugin(tree_registry& registry, std::string const& name);

}  // namespace trees
}  // namespace geom
}  // namespace quorvane

#endif
