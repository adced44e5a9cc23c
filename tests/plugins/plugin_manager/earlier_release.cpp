// The plugin library of an earlier release, as much of it as a plugin built against that
// release calls: the exported function that made a plugin's interface record there,
// whose record names that release.
#include <quorvane/plugin/abi.h>
#include <quorvane/plugin/export.h>

// The symbol the earlier release exported, under its mangled name.
QUORVANE_PLUGIN_API quorvane::plugin::abi_info earlier_host_abi(bool safe_instance) __asm__(
    "_ZN8quorvane6plugin8host_abiEb");

quorvane::plugin::abi_info earlier_host_abi(bool safe_instance) {
  // That release's record differed from this one's in the layout version only: the
  // compiler is named as this release names it, whichever compiler builds the tests.
  quorvane::plugin::abi_info info = quorvane::plugin::host_abi(safe_instance);
  info.version = "0.1.0";
  return info;
}
