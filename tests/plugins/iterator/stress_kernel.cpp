// Kernels for the iterator's tests and benchmarks, built on the polyhedral test kernel:
//   "busy"     spends a fixed amount of processor time per conversion before converting
//              (a stand-in for a real kernel's work, for the pool's scaling figures);
//              "heavy" spends five times as much;
//   "slow"     sleeps a fixed time per conversion before converting (a kernel that keeps
//              the consumer waiting without using the processor);
//   "throwing" refuses some collections (the items mappings make of representations) by
//              throwing out of `convert`: a std::runtime_error for those whose instance id
//              leaves 3 when divided by 7, and an exception that is no std::exception for
//              those that leave 5. Their children, converted through the same entry,
//              are never refused, so a refusal always reaches the caller.
//              "throwingstd" and "throwingother" throw only the first or only the second.
//   "noopenings" fails every subtraction of openings, leaving no result;
//   "openingsthrow" throws an exception that is no std::exception from the subtraction,
//              after it has dropped the results it was building.
//   "noclone" cannot be cloned (a worker pool cannot be started with it).
// Each plugin file offers one of them, chosen when it is built.
#include "test_kernel/poly_kernel.h"

#include <quorvane/geometry/conversion/kernel_registry.h>
#include <quorvane/plugin/abi.h>
#include <quorvane/plugin/export.h>
#include <quorvane/plugin/metadata.h>
#include <quorvane/plugin/module.h>

#include <chrono>
#include <ctime>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace quorvane;
using namespace quorvane::geom;

#ifdef STRESS_BUSY_MICROSECONDS
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
#endif

// Not derived from std::exception on purpose.
struct refusal {
  int id;
};

class stress_kernel : public poly_test::poly_kernel {
 public:
  stress_kernel(std::string const& name, geom::settings const& s, logger& log)
      : poly_kernel(name, s, log, true, false) {}

  bool convert(std::shared_ptr<taxonomy::item> item,
               std::vector<conversion_result>& results) override {
#ifdef STRESS_BUSY_MICROSECONDS
    double until = thread_seconds() + STRESS_BUSY_MICROSECONDS * 1e-6;
    volatile double sink = 1.0;
    while (thread_seconds() < until) {
      for (int i = 0; i < 64; ++i) sink = sink * 1.0000001 + 1e-9;
    }
#endif
#ifdef STRESS_SLEEP_MICROSECONDS
    std::this_thread::sleep_for(std::chrono::microseconds(STRESS_SLEEP_MICROSECONDS));
#endif
#ifdef STRESS_THROWING
    // Bit 1: std::runtime_error, bit 2: the exception that is no std::exception.
    bool top = item && item->kind() == taxonomy::COLLECTION && !item->instance.expired();
    int id = top ? static_cast<int>(item->instance.id()) : 0;
    if ((STRESS_THROWING & 1) && id % 7 == 3) throw std::runtime_error("refused #" + std::to_string(id));
    if ((STRESS_THROWING & 2) && id % 7 == 5) throw refusal{id};
#endif
    return poly_kernel::convert(item, results);
  }

#if defined(STRESS_OPENINGS_FAIL) || defined(STRESS_OPENINGS_THROW)
  bool convert_openings(express::base const&, opening_list const&,
                        std::vector<conversion_result> const&, taxonomy::matrix4 const&,
                        std::vector<conversion_result>& results) override {
    results.clear();
#ifdef STRESS_OPENINGS_THROW
    throw refusal{0};
#endif
    return false;
  }
#endif

  kernels::abstract_kernel* clone(logger& log) const override {
#ifdef STRESS_CLONE_THROWS
    throw std::runtime_error("clone refused");
#endif
    auto* k = new stress_kernel(name_, settings_, log);
    k->propagate_errors_ = propagate_errors_;
    k->last_resort_ = last_resort_;
    return k;
  }
};

void register_kernels(kernels::kernel_registry& registry, plugin::module const& module) {
  registry.bind(kernels::kernel_info{STRESS_KERNEL_NAME, false},
                [](file*, geom::settings& s, logger& log) -> kernels::abstract_kernel* {
                  return new stress_kernel(STRESS_KERNEL_NAME, s, log);
                },
                module);
}

plugin::abi_info abi() { return plugin::host_abi(true); }

plugin::metadata meta() { return kernels::kernel_plugin_metadata(STRESS_KERNEL_NAME); }

}  // namespace

extern "C" {
QUORVANE_PLUGIN_API plugin::abi_function quorvane_plugin_abi_v2 = &abi;
QUORVANE_PLUGIN_API plugin::metadata_function quorvane_plugin_metadata_v1 = &meta;
QUORVANE_PLUGIN_API kernels::kernel_registry::registration_function
    quorvane_register_kernel_plugin_v1 = &register_kernels;
}
