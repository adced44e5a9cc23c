// The geometry iterator's throughput and overhead, on generated models of the iterator
// tests' geometry schema (support/geometry_model.h) converted through its test mapping:
//   BM_iterator_scaling   4,000 products in 1,000 tasks through the "heavy" test kernel
//                         (about 1 ms of processor time per conversion, about 500 us per
//                         product) with 1, 2, 4 and 8 threads: products/s, speed-up
//                         over one thread, processor time / (wall time x threads), the
//                         spin's cores beside it (as for BM_iterator_light, the spin
//                         capped at 2 s), time to the first element and the process's
//                         peak memory.
//   BM_iterator_overhead  100,000 tasks of one triangle each through the plain "poly"
//                         kernel: microseconds per task, kernel and mapping included, in
//                         the single-thread mode and on the pool.
//   BM_iterator_light     12,000 products in 3,000 tasks through the plain "poly" kernel
//                         (little work per product, so the pool's own costs show) with 1,
//                         2, 4 and 8 threads: products/s, speed-up over one thread, and
//                         beside it the cores that the same number of threads doing nothing
//                         but spinning got in the same run (spin_cores), time to the first
//                         element and the process's peak memory. Run each thread count in
//                         a fresh process (--benchmark_filter) for its own peak.
// The plugins are taken from the test plugin directory of the build.
#include "support/geometry_model.h"

#include <quorvane/geometry/conversion/element.h>
#include <quorvane/geometry/conversion/iterator.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/model/file.h>
#include <quorvane/plugin/search_paths.h>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

// The counters of a thread-scaling run; the single-thread rate is taken from a run of one
// thread. Returns the speed-up over that rate (0 while it is unknown).
double report_scaling(benchmark::State& state, run_figures const& total, int threads,
                      double& single_rate) {
  double const runs = static_cast<double>(state.iterations());
  double const rate = static_cast<double>(total.products) / total.wall;
  if (threads == 1) single_rate = rate;
  double const speed_up = single_rate > 0 ? rate / single_rate : 0;
  state.counters["products_per_s"] = rate;
  state.counters["speed_up"] = speed_up;
  state.counters["cpu_per_wall_thread"] = total.cpu / (total.wall * threads);
  state.counters["first_element_ms"] = 1000.0 * total.first / runs;
  state.counters["peak_MB"] = peak_megabytes();
  state.counters["products"] = static_cast<double>(total.products) / runs;
  return speed_up;
}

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

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The cores that `threads` threads spinning for `seconds` of wall time get: their processor
// time over the wall time. On a loaded machine fewer than `threads`.
double spin_cores(int threads, double seconds) {
  std::atomic<bool> go{false};
  std::vector<double> cpu(static_cast<std::size_t>(threads), 0.0);
  std::vector<std::thread> spinners;
  for (int i = 0; i < threads; ++i) {
    spinners.emplace_back([&, i] {
      while (!go) {
      }
      double const c0 = thread_cpu_seconds();
      auto const until = clock_type::now() + std::chrono::duration<double>(seconds);
      volatile double sink = 1.0;
      while (clock_type::now() < until) {
        for (int k = 0; k < 256; ++k) sink = sink * 1.0000001 + 1e-9;
      }
      cpu[static_cast<std::size_t>(i)] = thread_cpu_seconds() - c0;
    });
  }
  go = true;
  for (auto& t : spinners) t.join();
  double total = 0;
  for (double c : cpu) total += c;
  return total / seconds;
}

// Runs of one thread count, each followed by a spin of as many threads for about as long
// (at most spin_limit seconds), so that the speed-up can be set beside the cores the
// machine gave in the same minute. single_rate is this process's one-thread rate, taken by
// an extra one-thread run first when the benchmark itself runs more threads.
void run_beside_spin(benchmark::State& state, quorvane::file& f, std::string const& kernel,
                     double& single_rate, double spin_limit) {
  int const threads = static_cast<int>(state.range(0));
  if (single_rate == 0 && threads != 1) {
    auto const r = run(f, kernel, 1);
    single_rate = static_cast<double>(r.products) / r.wall;
  }
  run_figures total;
  double spin = 0;
  for (auto _ : state) {
    auto const r = run(f, kernel, threads);
    spin += spin_cores(threads, std::min(spin_limit, std::max(0.2, r.wall)));
    total.wall += r.wall;
    total.cpu += r.cpu;
    total.first += r.first;
    total.products += r.products;
    state.SetIterationTime(r.wall);
  }
  double const runs = static_cast<double>(state.iterations());
  double const speed_up = report_scaling(state, total, threads, single_rate);
  state.counters["spin_cores"] = spin / runs;
  state.counters["speed_up_per_spin_core"] = speed_up / (spin / runs);
}

void BM_iterator_scaling(benchmark::State& state) {
  run_beside_spin(state, model(1000, 4), "heavy", single_thread_rate, 2.0);
}
BENCHMARK(BM_iterator_scaling)
    ->Arg(1)->Arg(2)->Arg(4)->Arg(8)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

double light_single_thread_rate = 0;

void BM_iterator_light(benchmark::State& state) {
  run_beside_spin(state, model(3000, 4), "poly", light_single_thread_rate, 1e9);
}
BENCHMARK(BM_iterator_light)
    ->Arg(1)->Arg(2)->Arg(4)->Arg(8)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
