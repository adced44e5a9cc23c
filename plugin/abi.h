// The interface record that host and plugin compare before anything else crosses
// between them, and the host's side of that comparison. Every plugin exports two data
// symbols under plain (unmangled) names, each holding a pointer to a function without
// parameters:
//   quorvane_plugin_abi_v2       -> returns abi_info by value
//   quorvane_plugin_metadata_v1  -> returns metadata by value
// abi_info is a plain value; host_abi and validate_abi touch no shared state and may be
// called from several threads at once.
#ifndef QUORVANE_PLUGIN_ABI_H
#define QUORVANE_PLUGIN_ABI_H

#include <quorvane/plugin/export.h>
#include <quorvane/plugin/metadata.h>

#include <cstdint>
#include <string>

// The layout of the exported classes these headers declare: "major.minor" of the
// release while its version is 0.x, "major" from 1.0 on, as the libraries' soname.
// The build checks it against the project version.
#define QUORVANE_LAYOUT_VERSION "0.7"

namespace quorvane {
namespace plugin {

struct abi_info {
  std::uint32_t api = 0;           // plugin interface generation
  std::uint32_t pointer_size = 0;  // bytes in a data pointer
  bool debug = false;
  bool safe_instance = false;
  std::string compiler;          // "gcc" for the GNU compiler
  std::string compiler_version;  // "major.minor.patch"
  std::string version;           // layout version the code was compiled against
};

// Types of the functions the two exported symbols point to.
using abi_function = abi_info (*)();
using metadata_function = metadata (*)();

namespace {

// The record of the code that calls it, as that code was compiled: api 2, the pointer
// size, debug false, the given safe-instance flag, the compiler and its version, and
// QUORVANE_LAYOUT_VERSION. A plugin returns it from its quorvane_plugin_abi_v2
// function; the host compares it with its own. It is compiled into every caller (its
// linkage is internal): the dynamic loader binds a plugin's call of an exported
// function to the host's library whenever the host defines that name, and a record
// made there would report the host's layout, not the one the plugin was compiled for.
inline abi_info host_abi(bool safe_instance) {
  abi_info info;
  info.api = 2;
  info.pointer_size = static_cast<std::uint32_t>(sizeof(void*));
  info.debug = false;
  info.safe_instance = safe_instance;
#if defined(__clang__)
  info.compiler = "clang";
  info.compiler_version = std::to_string(__clang_major__) + "." + std::to_string(__clang_minor__) +
                          "." + std::to_string(__clang_patchlevel__);
#elif defined(__GNUC__)
  info.compiler = "gcc";
  info.compiler_version = std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." +
                          std::to_string(__GNUC_PATCHLEVEL__);
#else
#error "plugin interface record: unknown compiler"
#endif
  info.version = QUORVANE_LAYOUT_VERSION;
  return info;
}

}  // namespace

// Returns when `plugin` matches the host's record for safe instances; otherwise throws
// std::runtime_error. When api, pointer size, debug, safe-instance flag or compiler
// differ the text is "Incompatible plugin ABI (plugin api ..., host api ...) (plugin
// compiler ...) (plugin pointer size ...) (plugin debug ...) (plugin safe instance
// ...)"; a plugin of another layout version gets " (plugin version <its version>,
// host version <the host's>)" after that, alone when nothing else differs.
QUORVANE_PLUGIN_API void validate_abi(abi_info const& plugin);

}  // namespace plugin
}  // namespace quorvane

#endif
