// The test kernel as a kernel plugin. Each build names its kernel (POLY_KERNEL_NAME, the
// plugin id is derived from it), may convert nothing (POLY_KERNEL_CONVERTS_NOTHING) and
// may claim boolean support (POLY_KERNEL_BOOLEANS) so that hybrid kernels route items
// with openings to it.
#include "poly_kernel.h"

#include <quorvane/geometry/conversion/kernel_registry.h>
#include <quorvane/plugin/abi.h>
#include <quorvane/plugin/export.h>

#include <algorithm>
#include <cctype>

#ifndef POLY_KERNEL_NAME
#error "POLY_KERNEL_NAME must name the kernel of this plugin"
#endif
#ifdef POLY_KERNEL_CONVERTS_NOTHING
#define POLY_KERNEL_CONVERTS false
#else
#define POLY_KERNEL_CONVERTS true
#endif
#ifdef POLY_KERNEL_BOOLEANS
#define POLY_KERNEL_HAS_BOOLEANS true
#else
#define POLY_KERNEL_HAS_BOOLEANS false
#endif

namespace {

quorvane::plugin::abi_info abi() { return quorvane::plugin::host_abi(true); }

// The id that "load one" probes for: the name in lower case without '-'.
quorvane::plugin::metadata meta() {
  std::string id = POLY_KERNEL_NAME;
  id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
  std::transform(id.begin(), id.end(), id.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  quorvane::plugin::metadata m;
  m.kind = quorvane::plugin::kernel;
  m.id = "geometry_kernel_" + id;
  return m;
}

void register_kernels(quorvane::geom::kernels::kernel_registry& registry,
                      quorvane::plugin::module const& module) {
  registry.bind(
      quorvane::geom::kernels::kernel_info{POLY_KERNEL_NAME, POLY_KERNEL_HAS_BOOLEANS},
      [](quorvane::file*, quorvane::geom::settings& s, quorvane::logger& log) {
        return new poly_test::poly_kernel(POLY_KERNEL_NAME, s, log, POLY_KERNEL_CONVERTS,
                                          POLY_KERNEL_HAS_BOOLEANS);
      },
      module);
}

}  // namespace

extern "C" {
QUORVANE_PLUGIN_API quorvane::plugin::abi_function quorvane_plugin_abi_v2 = &abi;
QUORVANE_PLUGIN_API quorvane::plugin::metadata_function quorvane_plugin_metadata_v1 = &meta;
QUORVANE_PLUGIN_API quorvane::geom::kernels::kernel_registry::registration_function
    quorvane_register_kernel_plugin_v1 = &register_kernels;
}
