// A plugin as a third party writes one against the plugin library: the two records,
// with the interface record its headers compile into it.
#include <quorvane/plugin/abi.h>
#include <quorvane/plugin/export.h>
#include <quorvane/plugin/metadata.h>

namespace {

quorvane::plugin::abi_info plugin_abi() { return quorvane::plugin::host_abi(true); }

quorvane::plugin::metadata plugin_metadata() {
  return quorvane::plugin::metadata{quorvane::plugin::kernel, "kernel_consumer", "", ""};
}

}  // namespace

extern "C" {
QUORVANE_PLUGIN_API quorvane::plugin::abi_function quorvane_plugin_abi_v2 = &plugin_abi;
QUORVANE_PLUGIN_API quorvane::plugin::metadata_function quorvane_plugin_metadata_v1 =
    &plugin_metadata;
}
