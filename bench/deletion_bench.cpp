// Deleting every instance of a model in one batch, in memory and in a model store:
// generated models (points, loops, curves, walls with GlobalIds, property sets,
// relationships) of 1k to 1M instances. The time covers batch(), one remove_entity per
// instance in ascending id and unbatch(); what comes before (reading the model, filling
// and reopening the store) is not timed. Reported as instances deleted per second and
// microseconds per deletion, with the process's peak memory; a cost that grows faster
// than the model shows as a falling rate. The store road also reports the close that
// follows (flush and compaction of what the deletions wrote), which a user pays too.
//
// Run each benchmark in a fresh process (--benchmark_filter) for its peak memory.
#include <quorvane/parse/core/express.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/model/file.h>

#include "bench_support.h"
#include "support/step_generator.h"
#include "support/temporary_directory.h"
#include "support/test_schema.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

quorvane::logger quiet;

// The generated step text of each size, made once.
std::string const& step_text(std::uint64_t instances) {
  static std::map<std::uint64_t, std::string> texts;
  auto& text = texts[instances];
  if (text.empty()) {
    quorvane::test::step_generator_options options;
    options.target_instances = instances;
    quorvane::test::step_generator(options).write(text);
  }
  return text;
}

std::unique_ptr<quorvane::file> read_generated(std::uint64_t instances) {
  std::string const& text = step_text(instances);
  return std::make_unique<quorvane::file>(const_cast<char*>(text.data()), static_cast<int>(text.size()), quiet);
}

// In ascending id: a copy then meets every referenced instance before its referrers.
std::vector<express::base> all_instances(quorvane::file& model) {
  std::vector<express::base> instances;
  for (auto it = model.instance_map.begin(); it != model.instance_map.end(); ++it) instances.push_back((*it).second);
  std::sort(instances.begin(), instances.end(),
            [](express::base const& a, express::base const& b) { return a.id() < b.id(); });
  return instances;
}

// Deletes every instance of the model, in one batch or one at a time, timing only that;
// called and returns with the timing paused. False, with the benchmark's error set, when
// an instance is left.
bool delete_all(benchmark::State& state, quorvane::file& model, bool batched, std::int64_t& deleted,
                double& seconds) {
  std::vector<express::base> const instances = all_instances(model);
  state.ResumeTiming();
  auto const start = std::chrono::steady_clock::now();
  if (batched) model.batch();
  for (auto const& instance : instances) model.remove_entity(instance);
  if (batched) model.unbatch();
  seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.PauseTiming();
  if (model.instance_map.begin() != model.instance_map.end()) {
    state.SkipWithError("instances left after deleting");
    return false;
  }
  deleted += static_cast<std::int64_t>(instances.size());
  return true;
}

void report(benchmark::State& state, std::int64_t deleted, double seconds) {
  state.counters["instances/s"] = benchmark::Counter(static_cast<double>(deleted), benchmark::Counter::kIsRate);
  state.counters["us_per_deletion"] = deleted > 0 ? seconds * 1e6 / static_cast<double>(deleted) : 0.0;
  state.counters["peak_MB"] = static_cast<double>(quorvane_bench::status_kb("VmHWM:")) / 1024.0;
}

void delete_all_in_a_batch(benchmark::State& state) {
  auto const count = static_cast<std::uint64_t>(state.range(0));
  std::int64_t deleted = 0;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto model = read_generated(count);
    if (model->status != 0) {
      state.SkipWithError("the generated model could not be read");
      break;
    }
    if (!delete_all(state, *model, true, deleted, seconds)) break;
    model.reset();
    state.ResumeTiming();
  }
  report(state, deleted, seconds);
}
BENCHMARK(delete_all_in_a_batch)
    ->Arg(1000)
    ->Arg(3000)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Arg(300000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// The same deletions in a store the generated model was copied into, closed and opened
// again, as a store a user opens to delete from: in one batch (second argument 1), or one
// at a time (0).
void delete_all_from_a_store(benchmark::State& state) {
  auto const count = static_cast<std::uint64_t>(state.range(0));
  bool const batched = state.range(1) != 0;
  quorvane::test::temporary_directory scratch("quorvane-deletion-bench");
  std::string const path = (scratch.path() / "store").string();
  std::int64_t deleted = 0;
  double seconds = 0;
  double close_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(path);
    {
      auto memory = read_generated(count);
      if (memory->status != 0) {
        state.SkipWithError("the generated model could not be read");
        break;
      }
      quorvane::file filled(&quorvane::test::test_schema(), quorvane::filetype::rocks_db, path, quiet);
      filled.rescale_length_measures = false;
      for (auto const& instance : all_instances(*memory)) filled.add_entity(instance, static_cast<int>(instance.id()));
    }
    auto model = std::make_unique<quorvane::file>(path, quorvane::filetype::rocks_db, false, quiet);
    if (model->status != 0) {
      state.SkipWithError("the filled store could not be opened");
      break;
    }
    if (!delete_all(state, *model, batched, deleted, seconds)) break;
    auto const closing = std::chrono::steady_clock::now();
    model.reset();
    close_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - closing).count();
    state.ResumeTiming();
  }
  report(state, deleted, seconds);
  state.counters["close_ms"] = close_seconds * 1e3 / static_cast<double>(state.iterations());
}
// One at a time, each deletion rewrites the type list of its instance: that road stays
// quadratic in the instances of one type, and is measured up to 10k.
BENCHMARK(delete_all_from_a_store)
    ->ArgNames({"instances", "batched"})
    ->Args({1000, 1})
    ->Args({3000, 1})
    ->Args({10000, 1})
    ->Args({30000, 1})
    ->Args({100000, 1})
    ->Args({1000, 0})
    ->Args({3000, 0})
    ->Args({10000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  quorvane::test::test_schema();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
