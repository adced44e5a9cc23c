// Deleting every instance of a model in one batch: generated models of 100k, 300k and 1M
// instances (points, loops, curves, walls with GlobalIds, property sets, relationships),
// read into memory untimed; the time covers batch(), one remove_entity per instance in
// ascending id and unbatch(). Reported as instances deleted per second; a cost that
// grows faster than the model shows as a falling rate.
#include <quorvane/parse/core/express.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/model/file.h>

#include "support/step_generator.h"
#include "support/test_schema.h"

#include <benchmark/benchmark.h>

#include <cstdint>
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

void delete_all_in_a_batch(benchmark::State& state) {
  std::string const& text = step_text(static_cast<std::uint64_t>(state.range(0)));
  std::int64_t deleted = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto model = std::make_unique<quorvane::file>(const_cast<char*>(text.data()), static_cast<int>(text.size()), quiet);
    if (model->status != 0) {
      state.SkipWithError("the generated model could not be read");
      break;
    }
    std::vector<express::base> instances;
    for (auto it = model->instance_map.begin(); it != model->instance_map.end(); ++it) instances.push_back((*it).second);
    state.ResumeTiming();

    model->batch();
    for (auto const& instance : instances) model->remove_entity(instance);
    model->unbatch();

    state.PauseTiming();
    if (model->instance_map.begin() != model->instance_map.end()) {
      state.SkipWithError("instances left after the batch");
      break;
    }
    deleted += static_cast<std::int64_t>(instances.size());
    instances.clear();
    model.reset();
    state.ResumeTiming();
  }
  state.counters["instances/s"] = benchmark::Counter(static_cast<double>(deleted), benchmark::Counter::kIsRate);
}
BENCHMARK(delete_all_in_a_batch)
    ->Arg(100000)
    ->Arg(300000)
    ->Arg(1000000)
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
