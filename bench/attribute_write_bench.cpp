// Writes that replace an attribute value in memory: a wall's name by another name of
// the same length (short enough to live in the text object, or longer), and a point's
// coordinates by three other reals, through the model's setter as a user writes them.
// Each write replaces a value of its kind. Reported as nanoseconds per write.
//
// Arguments: the kind (0 a name of 30 characters, 1 coordinates, 2 a name of 8
// characters) and the writes per run. For an instruction count per write, run two
// write counts under cachegrind and divide the difference by the difference of writes:
// what comes before (reading the model) cancels out.
//
// Also: reading a generated model whole, where every value is written into a slot still
// null, for the cost per instance of those first writes (two sizes under cachegrind, as
// above).
#include <quorvane/parse/core/express.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/model/file.h>

#include "support/step_generator.h"
#include "support/test_schema.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

quorvane::logger quiet;

constexpr int instances_of_each = 1000;

// instances_of_each walls (#1...) and as many points (after them).
std::string walls_and_points() {
  std::string data;
  for (int id = 1; id <= instances_of_each; ++id) {
    std::string const n = std::to_string(id);
    data += "#" + n + "=IFCWALL('" + std::string(22 - n.size(), '0') + n + "',$,'wall',$,$,$,$,$,$);\n";
  }
  for (int id = instances_of_each + 1; id <= 2 * instances_of_each; ++id) {
    data += "#" + std::to_string(id) + "=IFCCARTESIANPOINT((1.,2.,3.));\n";
  }
  return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('','',(''),(''),'','','');\n"
         "FILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n" +
         data + "ENDSEC;\nEND-ISO-10303-21;\n";
}

void replace_values(benchmark::State& state) {
  int const kind = static_cast<int>(state.range(0));
  std::int64_t const writes = state.range(1);
  std::string text = walls_and_points();
  quorvane::file model(text.data(), static_cast<int>(text.size()), quiet);
  if (model.status != 0) {
    state.SkipWithError("the model could not be read");
    return;
  }
  int const first = kind == 1 ? instances_of_each + 1 : 1;
  std::size_t const attribute = kind == 1 ? 0 : 2;
  std::vector<express::base> instances;
  for (int id = first; id < first + instances_of_each; ++id) instances.push_back(model.instance_by_id(id));
  std::size_t const name_length = kind == 2 ? 8 : 30;
  std::string const names[2] = {std::string(name_length, 'a'), std::string(name_length, 'b')};
  std::vector<double> const coordinates[2] = {{4., 5., 6.}, {7., 8., 9.}};
  // Every instance takes a value of the kind first, so that each timed write replaces one.
  for (auto& instance : instances) {
    if (kind == 1) {
      instance.set_attribute_value(attribute, coordinates[1]);
    } else {
      instance.set_attribute_value(attribute, names[1]);
    }
  }
  double seconds = 0;
  for (auto _ : state) {
    auto const start = std::chrono::steady_clock::now();
    for (std::int64_t w = 0; w < writes; ++w) {
      auto& instance = instances[static_cast<std::size_t>(w % instances_of_each)];
      std::size_t const which = static_cast<std::size_t>(w / instances_of_each) % 2;
      if (kind == 1) {
        instance.set_attribute_value(attribute, coordinates[which]);
      } else {
        instance.set_attribute_value(attribute, names[which]);
      }
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["ns_per_write"] = seconds * 1e9 / static_cast<double>(writes * state.iterations());
}
BENCHMARK(replace_values)
    ->ArgNames({"kind", "writes"})
    ->Args({0, 0})
    ->Args({0, 100000})
    ->Args({0, 1000000})
    ->Args({1, 0})
    ->Args({1, 100000})
    ->Args({1, 1000000})
    ->Args({2, 0})
    ->Args({2, 100000})
    ->Args({2, 1000000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

void read_whole(benchmark::State& state) {
  quorvane::test::step_generator_options options;
  options.target_instances = static_cast<std::uint64_t>(state.range(0));
  std::string text;
  quorvane::test::step_generator(options).write(text);
  for (auto _ : state) {
    quorvane::file model(text.data(), static_cast<int>(text.size()), quiet);
    if (model.status != 0) {
      state.SkipWithError("the generated model could not be read");
      return;
    }
    state.PauseTiming();
    std::int64_t instances = 0;
    for (auto it = model.instance_map.begin(); it != model.instance_map.end(); ++it) ++instances;
    state.counters["instances"] = static_cast<double>(instances);
    state.ResumeTiming();
  }
}
BENCHMARK(read_whole)->ArgName("instances")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  quorvane::test::test_schema();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
