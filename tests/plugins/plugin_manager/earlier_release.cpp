// The plugin library of an earlier release, as much of it as a plugin built against that
// release calls: the exported function that made a plugin's interface record there,
// whose record names that release.
#include <quorvane/plugin/abi.h>
#include <quorvane/plugin/export.h>

#include <string>

// The symbol the earlier release exported, under its mangled name.
QUORVANE_PLUGIN_API quorvane::plugin::abi_info earlier_host_abi(bool safe_instance) __asm__(
    "_ZN8quorvane6plugin8host_abiEb");

quorvane::plugin::abi_info earlier_host_abi(bool safe_instance) {
  quorvane::plugin::abi_info info;
  info.api = 2;
  info.pointer_size = sizeof(void*);
  info.safe_instance = safe_instance;
  info.compiler = "gcc";
  info.compiler_version = std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." +
                          std::to_string(__GNUC_PATCHLEVEL__);
  info.version = "0.1.0";
  return info;
}
