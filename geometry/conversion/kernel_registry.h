// The process-wide table of geometry kernel factories, keyed by the lower-case kernel
// name, and `construct`, which turns a kernel name into a kernel: a registered (or
// loadable) kernel, or a hybrid kernel for a name "hybrid-" followed by part names
// separated by '-'.
//
// Kernel plugin protocol: a file "quorvane_geometry_kernel_" + name in lower case with
// every '-' removed + ".so", of kind kernel with the metadata id "geometry_kernel_" +
// that name, exports quorvane_register_kernel_plugin_v1: a data symbol holding a
// kernel_registry::registration_function, which calls bind once per kernel it offers
// and passes the module it is given on.
//
// Ownership: each entry keeps a copy of the module that supplied its factory, so the
// plugin library stays open while the entry lives; the factory is destroyed first.
// Kernels made by a factory belong to the caller and keep their plugin's library loaded
// while they live, as do the clones the library makes of them.
// Threads: every call but entries() holds the registries' lock (plugin_registry.h), so
// threads may construct their first kernels at once. How hybrid names split into parts
// is remembered process-wide under one mutex.
#ifndef QUORVANE_GEOMETRY_CONVERSION_KERNEL_REGISTRY_H
#define QUORVANE_GEOMETRY_CONVERSION_KERNEL_REGISTRY_H

#include <quorvane/geometry/conversion/settings.h>
#include <quorvane/geometry/taxonomy/export.h>
#include <quorvane/plugin/given_up.h>
#include <quorvane/plugin/metadata.h>
#include <quorvane/plugin/module.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
class file;
class logger;

namespace geom {
namespace registry_core {
struct access;
}  // namespace registry_core
namespace kernels {

class abstract_kernel;

struct kernel_info {
  std::string name;   // as the plugin gives it, letter case kept
  bool flag = false;  // stored and returned; the library reads nothing from it
};

class QUORVANE_GEOMETRY_API kernel_registry {
 public:
  using factory_function =
      std::function<abstract_kernel*(quorvane::file*, geom::settings&, logger&)>;
  using registration_function = void (*)(kernel_registry&, plugin::module const&);

  struct entry {
    plugin::module module;
    kernel_info info;
    factory_function factory;
  };

  // Binds or replaces (in any letter case) the kernel's entry; the module is kept as
  // passed. The replaced factory goes first; the replaced module then closes its
  // library unless something else holds it, so what that binding made must be gone
  // before.
  void bind(kernel_info const& info, factory_function factory, plugin::module const& module);
  // Whether a kernel is bound under the name (any letter case). Never loads.
  bool has(std::string const& name) const;
  // A new kernel from the bound factory, owned by the caller. Never loads. Throws
  // quorvane::exception "No geometry kernel registered for " + name when none is bound,
  // and "<path> is not a valid plugin: the factory of <name> failed: <what it threw>" or
  // "... gave nothing" when a plugin's factory fails (anything it throws is caught). A
  // builtin factory's exceptions pass, std::bad_function_call for an empty one among
  // them; one that makes nothing throws "the factory of <name> gave nothing".
  std::unique_ptr<abstract_kernel> create(std::string const& name, quorvane::file* model,
                                          geom::settings& s, logger& log) const;
  // The info of every entry, in key order.
  std::vector<kernel_info> kernels() const;

  std::map<std::string, entry> const& entries() const { return entries_; }

 private:
  friend struct registry_core::access;
  std::map<std::string, entry> entries_;
  // The warnings given about failing files (plugin_registry.h).
  plugin::given_up_copies given_up_;
};

QUORVANE_GEOMETRY_API kernel_registry& kernel_registry_instance();
// The geometry library's directory.
QUORVANE_GEOMETRY_API std::filesystem::path kernel_plugin_directory();
// "quorvane_register_kernel_plugin_v1".
QUORVANE_GEOMETRY_API char const* kernel_plugin_registration_symbol();
// {kernel, "geometry_kernel_" + name as passed, "", ""}.
QUORVANE_GEOMETRY_API plugin::metadata kernel_plugin_metadata(std::string const& name);
// Registers every discoverable kernel plugin in sorted file order. A file that does not
// load or register, or binds nothing, is logged as a warning on the root logger and
// skipped. A name bound already keeps its entry; a later file's binding of it is noted
// (notice) and left out, as plugin_registry.h says.
QUORVANE_GEOMETRY_API void load_kernel_plugins(kernel_registry& registry);
// Registers the first file whose metadata id is "geometry_kernel_" + the name in lower
// case without '-' and whose registration binds the name; whether one did. False also
// when the name cannot be part of a file name (nothing is looked for then). Files that
// fail, or bind other names only (kept), are logged as warnings (on the root logger, or
// on `log`) and skipped.
QUORVANE_GEOMETRY_API bool load_kernel_plugin(kernel_registry& registry, std::string const& name);
QUORVANE_GEOMETRY_API bool load_kernel_plugin(kernel_registry& registry, std::string const& name,
                                              logger& log);

// The kernel for a name in any letter case: a bound or loadable kernel, else, for a
// name "hybrid-" + parts, a hybrid kernel named as passed whose parts are the longest
// known kernel names, in order. The model, settings and logger go to every factory.
// Throws quorvane::exception "No geometry kernel registered for " + name, "Invalid
// hybrid kernel " + name, or "Invalid hybrid kernel; no match for prefix of " + rest.
// Plugin files that fail, or whose factory throws or makes nothing, are logged on `log`
// (once per change of the file) and skipped for this call; so is a bound plugin factory
// that fails, whose binding stays and is asked again on the next call. The failures of a
// builtin factory propagate.
QUORVANE_GEOMETRY_API std::unique_ptr<abstract_kernel> construct(quorvane::file* model,
                                                                 std::string const& name,
                                                                 geom::settings& s, logger& log);

}  // namespace kernels
}  // namespace geom
}  // namespace quorvane

#endif
