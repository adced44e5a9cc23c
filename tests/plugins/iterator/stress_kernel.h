// The stress kernels of the iterator's tests and benchmarks (stress_kernel.cpp, compiled
// once for all of them); each plugin file's own source (stress_plugin.cpp, built with its
// compile definitions) says which one it is and exports the symbols the host looks up.
#ifndef QUORVANE_TESTS_PLUGINS_ITERATOR_STRESS_KERNEL_H
#define QUORVANE_TESTS_PLUGINS_ITERATOR_STRESS_KERNEL_H

#include <quorvane/plugin/abi.h>

namespace quorvane {
namespace plugin {
class module;
}  // namespace plugin
namespace geom {
namespace kernels {
class kernel_registry;
}  // namespace kernels
}  // namespace geom
}  // namespace quorvane

namespace stress {

// One plugin file's kernel; see stress_kernel.cpp for what each choice does.
struct variant {
  char const* name = nullptr;
  int busy_microseconds = 0;   // processor time spent per conversion
  int sleep_microseconds = 0;  // idle time per conversion
  int throwing = 0;            // bit 1: a std::runtime_error, bit 2: an exception that is none
  bool openings_fail = false;
  bool openings_throw = false;
  bool clone_throws = false;
  bool failing_impl = false;
  int mesh = 0;                // bit 1: triangulation logs, bit 2: it throws
};

// Defined by the plugin file's own source.
variant const& chosen();

quorvane::plugin::abi_info abi();
quorvane::plugin::metadata meta();
void register_kernels(quorvane::geom::kernels::kernel_registry& registry,
                      quorvane::plugin::module const& module);

}  // namespace stress

#endif
