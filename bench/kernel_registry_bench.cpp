// Kernel construction by name once the name is known: a plain kernel name, and a hybrid
// name whose split into parts is remembered after its first resolution. The hybrid
// kernel's own cost (its parts and the model's mapping) is part of every construction.
#include "support/inert_mapping.h"
#include "support/test_schema.h"

#include <quorvane/geometry/conversion/abstract_kernel.h>
#include <quorvane/geometry/conversion/kernel_registry.h>
#include <quorvane/geometry/conversion/mapping_registry.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/model/file.h>
#include <quorvane/plugin/search_paths.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace quorvane;
using namespace quorvane::geom;

class idle_kernel : public kernels::abstract_kernel {
 public:
  using abstract_kernel::abstract_kernel;
  bool supports_boolean_operations() const override { return false; }
  bool convert_openings(express::base const&, opening_list const&, std::vector<conversion_result> const&,
                        taxonomy::matrix4 const&, std::vector<conversion_result>&) override {
    return false;
  }
  abstract_kernel* clone(logger& log) const override { return new idle_kernel(name_, settings_, log); }
};

using idle_mapping = quorvane::test::inert_mapping;

struct fixture {
  fixture() {
    // Nothing is found on disk: every name here is bound in the program.
    plugin::set_search_paths({"/nonexistent/quorvane-bench-plugins"});
    for (char const* name : {"alpha", "beta", "gamma"}) {
      std::string const n = name;
      kernels::kernel_registry_instance().bind(
          {n, false}, [n](file*, settings& s, logger& log) { return new idle_kernel(n, s, log); },
          plugin::module());
    }
    geom::impl::mapping_implementations().bind(
        "QVBENCH", [](file* m, settings& s, logger&) { return new idle_mapping(m, s); });
    schema = test::build_test_schema("QVBENCH");
    model = std::make_unique<file>(schema.get(), filetype::spf, "", log);
  }

  logger log;
  settings s;
  std::unique_ptr<schema_definition> schema;
  std::unique_ptr<file> model;
};

fixture& shared() {
  static fixture f;
  return f;
}

void construct_by_name(benchmark::State& state, std::string const& name) {
  fixture& f = shared();
  kernels::construct(f.model.get(), name, f.s, f.log);  // resolves and remembers the name
  for (auto _ : state) {
    auto k = kernels::construct(f.model.get(), name, f.s, f.log);
    benchmark::DoNotOptimize(k.get());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_construct_plain(benchmark::State& state) { construct_by_name(state, "Beta"); }
void BM_construct_hybrid_cached(benchmark::State& state) {
  construct_by_name(state, "Hybrid-Alpha-Beta-Gamma");
}

BENCHMARK(BM_construct_plain);
BENCHMARK(BM_construct_hybrid_cached);

}  // namespace

BENCHMARK_MAIN();
