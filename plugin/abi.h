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

namespace quorvane {
namespace plugin {

struct abi_info {
  std::uint32_t api = 0;           // plugin interface generation
  std::uint32_t pointer_size = 0;  // bytes in a data pointer
  bool debug = false;
  bool safe_instance = false;
  std::string compiler;          // "gcc" for the GNU compiler
  std::string compiler_version;  // "major.minor.patch"
  std::string version;           // library version text; never compared
};

// Types of the functions the two exported symbols point to.
using abi_function = abi_info (*)();
using metadata_function = metadata (*)();

// The record of this build: api 2, the pointer size, debug false, the given
// safe-instance flag, the compiler that built the plugin library and the library version.
QUORVANE_PLUGIN_API abi_info host_abi(bool safe_instance);

// Returns when `plugin` matches host_abi(true) in every field but `version`; otherwise
// throws std::runtime_error "Incompatible plugin ABI (plugin api ..., host api ...) ...".
QUORVANE_PLUGIN_API void validate_abi(abi_info const& plugin);

}  // namespace plugin
}  // namespace quorvane

#endif
