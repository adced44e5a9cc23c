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
//   "failingimpl" fails inside its own shell conversion, where the kernel's guard catches:
//              a std::runtime_error for shells (faceted breps) whose id leaves 3 divided by
//              7, an exception that is no std::exception for 5, a plain false for 6.
//   "meshthrows" makes shapes whose triangulation throws for shells whose id leaves 3;
//   "meshlogs" makes shapes that log "TST002 triangulated" on the logger their
//              triangulation is given, then triangulate.
// Each plugin file offers one of them, chosen when it is built.
#include "test_kernel/poly_kernel.h"

#include <quorvane/geometry/conversion/kernel_registry.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/plugin/abi.h>
#include <quorvane/plugin/export.h>
#include <quorvane/plugin/metadata.h>
#include <quorvane/plugin/module.h>

#include <chrono>
#include <ctime>
#include <memory>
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

#ifdef STRESS_MESH
// Triangulates as the shape it wraps; bit 1 of STRESS_MESH logs first, bit 2 throws for
// the shells picked out above.
class mesh_shape : public conversion_result_shape {
 public:
  mesh_shape(std::shared_ptr<conversion_result_shape> inner, int id)
      : inner_(std::move(inner)), id_(id) {}

  std::string_view kernel_name() const override { return inner_->kernel_name(); }
  void triangulate(geom::settings s, taxonomy::matrix4 const& placement, triangulation* out,
                   int item_id, int material_index, logger& log) const override {
    if ((STRESS_MESH & 2) && id_ % 7 == 3) {
      throw std::runtime_error("mesh refused #" + std::to_string(id_));
    }
    if (STRESS_MESH & 1) log.message(logger::notice, "TST", 2, "triangulated", express::base());
    inner_->triangulate(std::move(s), placement, out, item_id, material_index, log);
  }
  void serialize(taxonomy::matrix4 const& placement, std::string& out) const override {
    inner_->serialize(placement, out);
  }
  bool is_closed() const override { return inner_->is_closed(); }
  opaque_number area() const override { return inner_->area(); }
  opaque_number volume() const override { return inner_->volume(); }
  conversion_result_shape* to_compound() const override { return inner_->to_compound(); }
  conversion_result_shape* add(conversion_result_shape const* other) override {
    return inner_->add(other);
  }
  conversion_result_shape* moved(std::shared_ptr<taxonomy::matrix4> placement) const override {
    return inner_->moved(std::move(placement));
  }
  bool calculate_projected_surface_area(std::shared_ptr<taxonomy::matrix4> const& placement,
                                        double& x, double& y, double& z,
                                        double tolerance) const override {
    return inner_->calculate_projected_surface_area(placement, x, y, z, tolerance);
  }

 private:
  std::shared_ptr<conversion_result_shape> inner_;
  int id_;
};
#endif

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

#if defined(STRESS_FAILING_IMPL) || defined(STRESS_MESH)
  using poly_kernel::convert_impl;
  bool convert_impl(std::shared_ptr<taxonomy::shell> s,
                    std::vector<conversion_result>& results) override {
    int const id = s->instance.expired() ? 0 : static_cast<int>(s->instance.id());
#ifdef STRESS_FAILING_IMPL
    if (id % 7 == 3) throw std::runtime_error("shell refused #" + std::to_string(id));
    if (id % 7 == 5) throw refusal{id};
    if (id % 7 == 6) return false;
#endif
    std::size_t const start = results.size();
    if (!poly_kernel::convert_impl(s, results)) return false;
#ifdef STRESS_MESH
    for (std::size_t i = start; i < results.size(); ++i) {
      results[i].shape = std::make_shared<mesh_shape>(results[i].shape, id);
    }
#else
    (void)start;
#endif
    return true;
  }
#endif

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
