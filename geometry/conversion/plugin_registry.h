// What the five geometry plugin registries (mappings, kernels, trees, document and
// geometry serializers) share: case folding, the check on names that become plugin file
// names, the search list of a loading call, loading one file under the registry's
// failure policy, the registration call through the plugin's data symbol, "load all"
// and "load one". Each registry keeps its own table and states only what differs: its
// plugin kind, file-name prefix, registration symbol, whether the sibling "serializers"
// directory is searched. Every registry skips a bad plugin file with a warning, so that
// it hides none of the others.
//
// Nothing here takes a lock: a registry is filled (bound or loaded) while no other
// thread uses it. Modules loaded here are released when the call returns unless the
// plugin's registration kept a copy in a registry entry.
#ifndef QUORVANE_GEOMETRY_CONVERSION_PLUGIN_REGISTRY_H
#define QUORVANE_GEOMETRY_CONVERSION_PLUGIN_REGISTRY_H

#include <quorvane/geometry/taxonomy/export.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/plugin/function_symbol.h>
#include <quorvane/plugin/manager.h>
#include <quorvane/plugin/metadata.h>
#include <quorvane/plugin/module.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quorvane {
namespace geom {
namespace registry_core {

// Byte-wise case folding through the ctype facet of a default-constructed locale.
QUORVANE_GEOMETRY_API std::string lower(std::string text);
QUORVANE_GEOMETRY_API std::string upper(std::string text);

// Whether a caller's text may be joined into a plugin file name: only the bytes
// [A-Za-z0-9_.-] and no leading '.'. Empty text is safe (it adds nothing to a name).
// Every other text is "not found" before the file system is touched: the name of a
// plugin file decides which code runs when it is opened.
QUORVANE_GEOMETRY_API bool is_plugin_safe_name(std::string const& text);

// The directory of the geometry library's own file: the default plugin directory.
QUORVANE_GEOMETRY_API std::filesystem::path geometry_library_directory();

// How one registry finds, loads and registers its plugins.
struct plugin_source {
  std::uint32_t kind;               // plugin_kind code the registry serves
  char const* prefix;               // file-name prefix after "quorvane_", e.g. "geometry_kernel_"
  char const* symbol;               // registration symbol
  bool serializer_directory;        // also search <d>/../../serializers/<last of d>
};

// A manager whose search list holds the configured directories, or else the defaults
// around the geometry library (plus the serializer directory when the source asks). What
// its scans and attempts skip is logged as a warning on `log`.
QUORVANE_GEOMETRY_API plugin::manager make_manager(plugin_source const& source, logger& log);

// Calls `visit` with every module of the source's kind whose file name starts with the
// source's prefix, in sorted file order. Modules of other kinds are released unvisited.
// A file that does not load, or for which `visit` throws (a registration symbol that is
// missing, null or no pointer variable, a registration that throws), is logged as a
// warning on `log` naming it and the reason, and skipped: one bad plugin never hides
// the others.
QUORVANE_GEOMETRY_API void for_each_plugin(plugin_source const& source,
                                           std::function<void(plugin::module const&)> const& visit,
                                           logger& log = logger::root());

// Calls `use` with the first module of the source's kind among the files named after
// `probe` (in any letter case) whose metadata `accept` holds and for which `use` runs
// through; files that fail are logged and skipped as for_each_plugin does, and the next
// file is tried. Whether one was used.
QUORVANE_GEOMETRY_API bool use_first_plugin(
    plugin_source const& source, std::string const& probe,
    std::function<bool(plugin::metadata const&)> const& accept,
    std::function<void(plugin::module const&)> const& use, logger& log = logger::root());

// The module an entry keeps: `given` when its metadata has an id, otherwise a builtin
// module carrying `builtin`.
QUORVANE_GEOMETRY_API plugin::module module_or_builtin(plugin::module const& given,
                                                       plugin::metadata const& builtin);

// Load all: registers every plugin of the source's kind in sorted file order.
template <typename Registry>
void load_all(Registry& registry, plugin_source const& source, logger& log = logger::root()) {
  for_each_plugin(
      source,
      [&](plugin::module const& module) { plugin::call_registration(registry, module, source.symbol); },
      log);
}

// Load one: registers the first accepted plugin named after `probe`; whether one was.
template <typename Registry>
bool load_one(Registry& registry, plugin_source const& source, std::string const& probe,
              std::function<bool(plugin::metadata const&)> const& accept,
              logger& log = logger::root()) {
  return use_first_plugin(
      source, probe, accept,
      [&](plugin::module const& module) { plugin::call_registration(registry, module, source.symbol); },
      log);
}

// Load one by id: registers the plugin whose metadata id is `probe`; whether the registry
// then has `name` (a plugin may bind other names than the one its file is named for).
template <typename Registry>
bool load_by_id(Registry& registry, plugin_source const& source, std::string const& probe,
                std::string const& name, logger& log = logger::root()) {
  return load_one(
             registry, source, probe,
             [&](plugin::metadata const& meta) { return meta.id == probe; }, log) &&
         registry.has(name);
}

}  // namespace registry_core
}  // namespace geom
}  // namespace quorvane

#endif
