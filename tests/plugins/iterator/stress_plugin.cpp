// A stress kernel plugin (stress_kernel.cpp): the compile definitions choose the kernel.
//   STRESS_KERNEL_NAME          the kernel's name (required)
//   STRESS_BUSY_MICROSECONDS    processor time spent per conversion
//   STRESS_SLEEP_MICROSECONDS   idle time per conversion
//   STRESS_THROWING             refusals thrown from convert: bit 1 a std::runtime_error,
//                               bit 2 an exception that is no std::exception
//   STRESS_OPENINGS_FAIL, STRESS_OPENINGS_THROW   the subtraction of openings fails, throws
//   STRESS_CLONE_THROWS         the kernel cannot be cloned
//   STRESS_FAILING_IMPL         fails inside its own shell conversion
//   STRESS_MESH                 its shapes' triangulation: bit 1 logs, bit 2 throws
#include "iterator/stress_kernel.h"

#include <quorvane/plugin/abi.h>
#include <quorvane/plugin/export.h>

#ifndef STRESS_KERNEL_NAME
#error "STRESS_KERNEL_NAME names the kernel of this plugin"
#endif

namespace stress {

variant const& chosen() {
  static variant const v = [] {
    variant made;
    made.name = STRESS_KERNEL_NAME;
#ifdef STRESS_BUSY_MICROSECONDS
    made.busy_microseconds = STRESS_BUSY_MICROSECONDS;
#endif
#ifdef STRESS_SLEEP_MICROSECONDS
    made.sleep_microseconds = STRESS_SLEEP_MICROSECONDS;
#endif
#ifdef STRESS_THROWING
    made.throwing = STRESS_THROWING;
#endif
#ifdef STRESS_OPENINGS_FAIL
    made.openings_fail = true;
#endif
#ifdef STRESS_OPENINGS_THROW
    made.openings_throw = true;
#endif
#ifdef STRESS_CLONE_THROWS
    made.clone_throws = true;
#endif
#ifdef STRESS_FAILING_IMPL
    made.failing_impl = true;
#endif
#ifdef STRESS_MESH
    made.mesh = STRESS_MESH;
#endif
    return made;
  }();
  return v;
}

}  // namespace stress

// The registry's registration_function (stress_kernel.cpp checks the two agree).
using registration_function = void (*)(quorvane::geom::kernels::kernel_registry&,
                                       quorvane::plugin::module const&);

extern "C" {
QUORVANE_PLUGIN_API quorvane::plugin::abi_function quorvane_plugin_abi_v2 = &stress::abi;
QUORVANE_PLUGIN_API quorvane::plugin::metadata_function quorvane_plugin_metadata_v1 = &stress::meta;
QUORVANE_PLUGIN_API registration_function quorvane_register_kernel_plugin_v1 = &stress::register_kernels;
}
