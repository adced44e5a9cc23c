// The geometry iterator's throughput and overhead, on generated models of the iterator
// tests' geometry schema (support/geometry_model.h) converted through its test mapping:
//   BM_iterator_scaling   20,000 products in 5,000 tasks through the "busy" test kernel
//                         (about 200 us of processor time per conversion) with 1, 2, 4
//                         and 8 threads: products/s, speed-up over one thread,
//                         processor time / (wall time x threads), time to the first
//                         element and the process's peak memory.
//   BM_iterator_overhead  100,000 tasks of one triangle each through the plain "poly"
//                         kernel: microseconds per task, kernel and mapping included, in
//                         the single-thread mode and on the pool.
// The plugins are taken from the test plugin directory of the build.
#include "support/geometry_model.h"

#include <quorvane/geometry/conversion/element.h>
#include <quorvane/geometry/conversion/iterator.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/model/file.h>
#include <quorvane/plugin/search_paths.h>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace {

using clock_type = std::chrono::steady_clock;

double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double peak_megabytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// One model per shape, parsed once and kept for the whole program.
quorvane::file& model(int tasks, int products_per_task) {
  static std::map<std::pair<int, int>, std::unique_ptr<quorvane::file>> models;
  static quorvane::logger log;
  auto& m = models[{tasks, products_per_task}];
  if (!m) {
    quorvane::plugin::set_search_paths({QUORVANE_TEST_PLUGIN_DIR});
    quorvane::test::geometry_model_options options;
    options.tasks = tasks;
    options.products_per_task = products_per_task;
    options.triangles = products_per_task == 1;
    std::string text = quorvane::test::geometry_model(options);
    m = std::make_unique<quorvane::file>(text.data(), static_cast<int>(text.size()), log);
  }
  return *m;
}

struct run_figures {
  double wall = 0;
  double cpu = 0;
  double first = 0;
  std::size_t products = 0;
};

run_figures run(quorvane::file& f, std::string const& kernel, int threads) {
  quorvane::logger log;
  log.output_format(quorvane::logger::records);
  log.verbosity(quorvane::logger::error);
  quorvane::geom::settings s;
  run_figures out;
  double cpu0 = process_cpu_seconds();
  auto t0 = clock_type::now();
  quorvane::geom::iterator it(kernel, s, &f, {}, threads, log);
  if (it.initialize()) {
    out.first = std::chrono::duration<double>(clock_type::now() - t0).count();
    do {
      benchmark::DoNotOptimize(it.get());
      ++out.products;
    } while (!it.next().expired());
  }
  out.wall = std::chrono::duration<double>(clock_type::now() - t0).count();
  out.cpu = process_cpu_seconds() - cpu0;
  return out;
}

// One run per benchmark iteration, each timed by its own wall time; the figures summed.
run_figures run_each(benchmark::State& state, quorvane::file& f, std::string const& kernel,
                     int threads) {
  run_figures total;
  for (auto _ : state) {
    auto const r = run(f, kernel, threads);
    total.wall += r.wall;
    total.cpu += r.cpu;
    total.first += r.first;
    total.products += r.products;
    state.SetIterationTime(r.wall);
  }
  return total;
}

double single_thread_rate = 0;

void BM_iterator_scaling(benchmark::State& state) {
  int const threads = static_cast<int>(state.range(0));
  auto& f = model(5000, 4);
  run_figures const total = run_each(state, f, "busy", threads);
  double const runs = static_cast<double>(state.iterations());
  double const rate = static_cast<double>(total.products) / total.wall;
  if (threads == 1) single_thread_rate = rate;
  state.counters["products_per_s"] = rate;
  state.counters["speed_up"] = single_thread_rate > 0 ? rate / single_thread_rate : 0;
  state.counters["cpu_per_wall_thread"] = total.cpu / (total.wall * threads);
  state.counters["first_element_ms"] = 1000.0 * total.first / runs;
  state.counters["peak_MB"] = peak_megabytes();
  state.counters["products"] = static_cast<double>(total.products) / runs;
}
BENCHMARK(BM_iterator_scaling)
    ->Arg(1)->Arg(2)->Arg(4)->Arg(8)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_iterator_overhead(benchmark::State& state) {
  int const threads = static_cast<int>(state.range(0));
  auto& f = model(100000, 1);
  run_figures const total = run_each(state, f, "poly", threads);
  state.counters["us_per_task"] = 1e6 * total.wall / static_cast<double>(total.products);
  state.counters["tasks"] = static_cast<double>(total.products) /
                            static_cast<double>(state.iterations());
}
BENCHMARK(BM_iterator_overhead)
    ->Arg(1)->Arg(4)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
