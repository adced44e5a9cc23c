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
// Each plugin file offers one of them, chosen when it is built (stress_plugin.cpp).
#include "iterator/stress_kernel.h"
#include "test_kernel/poly_kernel.h"

#include <quorvane/geometry/conversion/kernel_registry.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/plugin/metadata.h>
#include <quorvane/plugin/module.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>

namespace stress {

// The plugin files name the registration symbol's type without the registry's header.
static_assert(std::is_same_v<quorvane::geom::kernels::kernel_registry::registration_function,
                             void (*)(quorvane::geom::kernels::kernel_registry&,
                                      quorvane::plugin::module const&)>);

namespace {

using namespace quorvane;
using namespace quorvane::geom;

double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Not derived from std::exception on purpose.
struct refusal {
  int id;
};

// Triangulates as the shape it wraps; bit 1 of the variant's mesh logs first, bit 2 throws
// for the shells picked out above.
class mesh_shape : public conversion_result_shape {
 public:
  mesh_shape(std::shared_ptr<conversion_result_shape> inner, int id)
      : inner_(std::move(inner)), id_(id) {}

  std::string_view kernel_name() const override { return inner_->kernel_name(); }
  void triangulate(geom::settings s, taxonomy::matrix4 const& placement, triangulation* out,
                   int item_id, int material_index, logger& log) const override {
    if ((chosen().mesh & 2) && id_ % 7 == 3) {
      throw std::runtime_error("mesh refused #" + std::to_string(id_));
    }
    if (chosen().mesh & 1) log.message(logger::notice, "TST", 2, "triangulated", express::base());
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

class stress_kernel : public poly_test::poly_kernel {
 public:
  stress_kernel(std::string const& name, geom::settings const& s, logger& log)
      : poly_kernel(name, s, log, true, false) {}

  bool convert(std::shared_ptr<taxonomy::item> item,
               std::vector<conversion_result>& results) override {
    variant const& v = chosen();
    if (v.busy_microseconds != 0) {
      double until = thread_seconds() + v.busy_microseconds * 1e-6;
      volatile double sink = 1.0;
      while (thread_seconds() < until) {
        for (int i = 0; i < 64; ++i) sink = sink * 1.0000001 + 1e-9;
      }
    }
    if (v.sleep_microseconds != 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(v.sleep_microseconds));
    }
    if (v.throwing != 0) {
      // Bit 1: std::runtime_error, bit 2: the exception that is no std::exception.
      bool top = item && item->kind() == taxonomy::COLLECTION && !item->instance.expired();
      int id = top ? static_cast<int>(item->instance.id()) : 0;
      if ((v.throwing & 1) && id % 7 == 3) throw std::runtime_error("refused #" + std::to_string(id));
      if ((v.throwing & 2) && id % 7 == 5) throw refusal{id};
    }
    return poly_kernel::convert(item, results);
  }

  using poly_kernel::convert_impl;
  bool convert_impl(std::shared_ptr<taxonomy::shell> s,
                    std::vector<conversion_result>& results) override {
    variant const& v = chosen();
    if (!v.failing_impl && v.mesh == 0) return poly_kernel::convert_impl(s, results);
    int const id = s->instance.expired() ? 0 : static_cast<int>(s->instance.id());
    if (v.failing_impl) {
      if (id % 7 == 3) throw std::runtime_error("shell refused #" + std::to_string(id));
      if (id % 7 == 5) throw refusal{id};
      if (id % 7 == 6) return false;
    }
    std::size_t const start = results.size();
    if (!poly_kernel::convert_impl(s, results)) return false;
    if (v.mesh != 0) {
      for (std::size_t i = start; i < results.size(); ++i) {
        results[i].shape = std::make_shared<mesh_shape>(results[i].shape, id);
      }
    }
    return true;
  }

  bool convert_openings(express::base const& product, opening_list const& openings,
                        std::vector<conversion_result> const& shapes, taxonomy::matrix4 const& placement,
                        std::vector<conversion_result>& results) override {
    if (!chosen().openings_fail && !chosen().openings_throw) {
      return poly_kernel::convert_openings(product, openings, shapes, placement, results);
    }
    results.clear();
    if (chosen().openings_throw) throw refusal{0};
    return false;
  }

  kernels::abstract_kernel* clone(logger& log) const override {
    if (chosen().clone_throws) throw std::runtime_error("clone refused");
    auto* k = new stress_kernel(name_, settings_, log);
    k->propagate_errors_ = propagate_errors_;
    k->last_resort_ = last_resort_;
    return k;
  }
};

}  // namespace

void register_kernels(kernels::kernel_registry& registry, plugin::module const& module) {
  registry.bind(kernels::kernel_info{chosen().name, false},
                [](file*, geom::settings& s, logger& log) -> kernels::abstract_kernel* {
                  return new stress_kernel(chosen().name, s, log);
                },
                module);
}

plugin::abi_info abi() { return plugin::host_abi(true); }

plugin::metadata meta() { return kernels::kernel_plugin_metadata(chosen().name); }

}  // namespace stress
