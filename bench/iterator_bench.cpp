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
//   The scaling rows also report the processor time per product, of the process and of
//   the consumer's thread alone (which hands every element out and frees it, so that at
//   many threads it is what the pool waits for).
//   BM_iterator_lazy_one_product
//                         a lazily opened model of 20,000 walls, each its own task
//                         (560,012 instances, about 24 MB), of which a filter keeps one,
//                         with 1 and 2 threads: the time from opening the model to the end
//                         of the iteration (iterate_ms for the iteration alone), the
//                         instances parsed by then, and the process's peak memory. The
//                         model file is written on first use; for a peak of the reading
//                         alone, write it beforehand (--write_lazy_model=PATH, then exit)
//                         and name it (--lazy_model=PATH), one thread count per process.
// The plugins are taken from the test plugin directory of the build.
#include "bench_support.h"
#include "support/geometry_model.h"

#include <quorvane/geometry/conversion/element.h>
#include <quorvane/geometry/conversion/iterator.h>
#include <quorvane/parse/core/instance_data.h>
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

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct run_figures {
  double wall = 0;
  double cpu = 0;
  // Processor time of the consumer's thread: initialize, get and next.
  double consumer_cpu = 0;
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
  double const consumer0 = thread_cpu_seconds();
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
  out.consumer_cpu = thread_cpu_seconds() - consumer0;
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
    total.consumer_cpu += r.consumer_cpu;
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
  state.counters["cpu_us_per_product"] = 1e6 * total.cpu / static_cast<double>(total.products);
  state.counters["consumer_cpu_us_per_product"] =
      1e6 * total.consumer_cpu / static_cast<double>(total.products);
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
    total.consumer_cpu += r.consumer_cpu;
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

constexpr int lazy_walls = 20000;
// The wall the filter keeps: in the middle of the file.
std::string const kept_wall = "Wall " + std::to_string(lazy_walls / 2);

std::string write_lazy_model(std::string const& path) {
  quorvane::test::geometry_model_options options;
  options.tasks = lazy_walls;
  options.products_per_task = 1;
  std::string const text = quorvane::test::geometry_model(options);
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return out.good() ? path : std::string();
}

// --lazy_model, else a file written on first use and removed at exit.
std::string lazy_model_path;

std::string const& lazy_model() {
  static struct written {
    std::string path;
    written() {
      if (!lazy_model_path.empty()) {
        path = lazy_model_path;
        return;
      }
      auto const file = std::filesystem::temp_directory_path() /
                        ("quorvane-iterator-bench-" + std::to_string(getpid()) + ".ifc");
      path = write_lazy_model(file.string());
    }
    ~written() {
      if (lazy_model_path.empty() && !path.empty()) std::filesystem::remove(path);
    }
  } model;
  return model.path;
}

void BM_iterator_lazy_one_product(benchmark::State& state) {
  int const threads = static_cast<int>(state.range(0));
  quorvane::plugin::set_search_paths({QUORVANE_TEST_PLUGIN_DIR});
  std::string const& path = lazy_model();
  if (path.empty()) {
    state.SkipWithError("the model file could not be written");
    return;
  }
  std::vector<quorvane::geom::filter_function> const filters = {[](express::base const& product) {
    return product.as<express::entity>().get_value<std::string>("Name") == kept_wall;
  }};
  double iterate = 0;
  std::size_t parsed = 0, instances = 0, products = 0;
  for (auto _ : state) {
    quorvane::logger log;
    log.output_format(quorvane::logger::records);
    log.verbosity(quorvane::logger::error);
    auto const t0 = clock_type::now();
    quorvane::file model(quorvane::uninitialized_tag{}, log);
    model.load_lazily = true;
    if (!model.initialize(path, quorvane::filetype::spf, false) || !model.load_lazily) {
      state.SkipWithError("the model did not open lazily");
      return;
    }
    auto const t1 = clock_type::now();
    quorvane::geom::iterator it("poly", quorvane::geom::settings(), &model, filters, threads, log);
    products = 0;
    if (it.initialize()) {
      do {
        benchmark::DoNotOptimize(it.get());
        ++products;
      } while (!it.next().expired());
    }
    auto const t2 = clock_type::now();
    iterate += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
    parsed = instances = 0;
    for (auto i = model.instance_map.begin(); i != model.instance_map.end(); ++i) {
      ++instances;
      if ((*i).second.data()->attributes()) ++parsed;
    }
  }
  state.counters["iterate_ms"] = 1000.0 * iterate / static_cast<double>(state.iterations());
  state.counters["instances_parsed"] = static_cast<double>(parsed);
  state.counters["instances"] = static_cast<double>(instances);
  state.counters["products"] = static_cast<double>(products);
  state.counters["peak_MB"] = peak_megabytes();
}
BENCHMARK(BM_iterator_lazy_one_product)
    ->Arg(1)->Arg(2)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  std::string const write_to = quorvane_bench::take_flag(argc, argv, "write_lazy_model");
  if (!write_to.empty()) return write_lazy_model(write_to).empty() ? 1 : 0;
  lazy_model_path = quorvane_bench::take_flag(argc, argv, "lazy_model");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
