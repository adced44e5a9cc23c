// A generated building model copied into a model store, then used from the reopened
// store: the copy's instances per second (with the length rescaling a copy does by
// default, and without), the time to close (flush and compaction), the store's size
// against the step file's and the process's peak memory against the step file's (the
// opened model alone, and with the copy and close) and what the copy and close add to it
// per instance; after reopening, cold instance_by_id
// with four attribute reads per instance, instance_by_guid, and instances_by_type of the
// largest type. Then stores filled through the write interface, points only, with
// automatic and with explicit ids, at several sizes: instances per second over the whole
// fill and over its last fifth, so that a fill slowing down with its size shows.
//
// Flags (before the benchmark library's own): --instances=N (default 1,000,000) sets the
// generated model's size; --write_step=PATH also writes the generated step text there, so
// that tools such as wc -l can be timed on the same model for scale; --fill_seconds=S
// (default 600) ends a fill that takes longer, reporting how far it came;
// --store_budget_mb=M sets the stores' memory budget.
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/model/file.h>

#include "support/step_generator.h"
#include "support/test_schema.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

struct subject_model {
  std::uint64_t instances = 1000000;
  std::string step_text;
  std::filesystem::path store_path;
  std::vector<std::uint32_t> ids;
  std::vector<std::string> guids;
  std::string largest_type;
  double fill_seconds = 600;
};

subject_model subject;
quorvane::logger quiet;

std::uint64_t directory_size(std::filesystem::path const& dir) {
  std::uint64_t total = 0;
  for (auto const& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) total += entry.file_size();
  }
  return total;
}

// The process's peak resident memory in bytes (VmHWM), and its reset to what is resident
// now, so that each measurement sees only its own peak.
std::uint64_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  }
  return 0;
}
void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

void copy_into_store(benchmark::State& state) {
  bool const rescale = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    reset_peak_resident();
    auto memory = std::make_unique<quorvane::file>(subject.step_text.data(), static_cast<int>(subject.step_text.size()),
                                                   quiet);
    std::filesystem::remove_all(subject.store_path);
    subject.ids.clear();
    for (auto it = memory->instance_map.begin(); it != memory->instance_map.end(); ++it) subject.ids.push_back((*it).first);
    std::sort(subject.ids.begin(), subject.ids.end());
    // The project and its unit first, as a copy of a whole model meets them early.
    std::rotate(subject.ids.begin(), subject.ids.end() - 3, subject.ids.end());
    std::uint64_t const model_peak = peak_resident_bytes();
    state.ResumeTiming();

    auto const start = std::chrono::steady_clock::now();
    auto stored = std::make_unique<quorvane::file>(&quorvane::test::test_schema(), quorvane::filetype::rocks_db,
                                                   subject.store_path.string(), quiet);
    stored->rescale_length_measures = rescale;
    for (std::uint32_t id : subject.ids) {
      stored->add_entity(memory->instance_by_id(static_cast<int>(id)), static_cast<int>(id));
    }
    auto const copied = std::chrono::steady_clock::now();
    stored.reset();
    auto const closed = std::chrono::steady_clock::now();

    state.counters["instances_per_s"] =
        static_cast<double>(subject.ids.size()) / std::chrono::duration<double>(copied - start).count();
    state.counters["close_ms"] = std::chrono::duration<double, std::milli>(closed - copied).count();
    auto const step_size = static_cast<double>(subject.step_text.size());
    state.counters["store_to_step_size"] = static_cast<double>(directory_size(subject.store_path)) / step_size;
    state.counters["model_peak_to_step_size"] = static_cast<double>(model_peak) / step_size;
    std::uint64_t const peak = peak_resident_bytes();
    state.counters["peak_to_step_size"] = static_cast<double>(peak) / step_size;
    // What the copy and close added to the opened model's peak, per instance copied: the
    // part of the peak that grows with the model.
    state.counters["added_bytes_per_instance"] =
        (static_cast<double>(peak) - static_cast<double>(model_peak)) / static_cast<double>(subject.ids.size());

    state.PauseTiming();
    std::size_t largest = 0;
    for (auto it = memory->types_begin(); it != memory->types_end(); ++it) {
      std::size_t const n = memory->instances_by_type_excl_subtypes(*it).size();
      if (n > largest) {
        largest = n;
        subject.largest_type = (*it)->name();
      }
    }
    subject.guids.clear();
    for (auto const& wall : memory->instances_by_type("IfcWall")) {
      subject.guids.push_back(wall.get_attribute_value(0));
    }
    memory.reset();
    state.ResumeTiming();
  }
}

void cold_instance_reads(benchmark::State& state) {
  std::mt19937_64 random(7);
  std::vector<std::uint32_t> sample(100000);
  for (auto& id : sample) id = subject.ids[random() % subject.ids.size()];
  for (auto _ : state) {
    quorvane::file model(subject.store_path.string(), quorvane::filetype::rocks_db, true, quiet);
    auto const start = std::chrono::steady_clock::now();
    for (std::uint32_t id : sample) {
      express::base const instance = model.instance_by_id(static_cast<int>(id));
      quorvane::entity const* ent = instance.declaration()->as_entity();
      std::size_t const count = std::min<std::size_t>(4, ent != nullptr ? ent->attribute_count() : 1);
      for (std::size_t i = 0; i < count; ++i) benchmark::DoNotOptimize(instance.get_attribute_value(i).type());
    }
    state.counters["instances_per_s"] =
        static_cast<double>(sample.size()) /
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
}

void guid_lookups(benchmark::State& state) {
  for (auto _ : state) {
    quorvane::file model(subject.store_path.string(), quorvane::filetype::rocks_db, true, quiet);
    auto const start = std::chrono::steady_clock::now();
    for (auto const& guid : subject.guids) benchmark::DoNotOptimize(model.instance_by_guid(guid).id());
    state.counters["lookups_per_s"] =
        static_cast<double>(subject.guids.size()) /
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
}

void largest_type(benchmark::State& state) {
  for (auto _ : state) {
    quorvane::file model(subject.store_path.string(), quorvane::filetype::rocks_db, true, quiet);
    auto const start = std::chrono::steady_clock::now();
    auto const instances = model.instances_by_type_excl_subtypes(subject.largest_type);
    state.counters["ms"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    state.counters["instances"] = static_cast<double>(instances.size());
  }
}

// A new store filled with points through create and the setter, ids automatic (0) or
// given in ascending order (1).
void fill_by_create(benchmark::State& state) {
  auto const target = static_cast<std::uint64_t>(state.range(0));
  bool const explicit_ids = state.range(1) != 0;
  std::filesystem::path const path = subject.store_path.string() + "_fill";
  for (auto _ : state) {
    std::filesystem::remove_all(path);
    auto stored = std::make_unique<quorvane::file>(&quorvane::test::test_schema(), quorvane::filetype::rocks_db,
                                                   path.string(), quiet);
    quorvane::declaration const* point = stored->schema()->declaration_by_name("IfcCartesianPoint");
    std::uint64_t const fifth = std::max<std::uint64_t>(1, target / 5);
    auto const start = std::chrono::steady_clock::now();
    auto last_fifth_start = start;
    std::uint64_t made = 0;
    bool cut_short = false;
    while (made < target) {
      int const id = explicit_ids ? static_cast<int>(made + 1) : -1;
      express::base instance = stored->create(point, id);
      double const x = static_cast<double>(made);
      instance.set_attribute_value(0, std::vector<double>{x, x + 0.5, 1.0});
      ++made;
      if (made == target - fifth) last_fifth_start = std::chrono::steady_clock::now();
      if (made % 1024 == 0 && std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >
                                  subject.fill_seconds) {
        cut_short = true;
        break;
      }
    }
    auto const filled = std::chrono::steady_clock::now();
    stored.reset();
    auto const closed = std::chrono::steady_clock::now();
    state.counters["instances"] = static_cast<double>(made);
    state.counters["instances_per_s"] =
        static_cast<double>(made) / std::chrono::duration<double>(filled - start).count();
    state.counters["last_fifth_per_s"] =
        cut_short ? 0.0
                  : static_cast<double>(fifth) / std::chrono::duration<double>(filled - last_fifth_start).count();
    state.counters["close_ms"] = std::chrono::duration<double, std::milli>(closed - filled).count();
    if (cut_short) state.SetLabel("cut short after " + std::to_string(static_cast<int>(subject.fill_seconds)) + " s");
  }
  std::filesystem::remove_all(path);
}

BENCHMARK(copy_into_store)
    ->ArgName("rescale")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(cold_instance_reads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(guid_lookups)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(largest_type)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(fill_by_create)
    ->ArgNames({"instances", "explicit_ids"})
    ->ArgsProduct({{100000, 1000000, 5000000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  std::string step_path;
  for (int i = 1; i < argc;) {
    if (std::strncmp(argv[i], "--instances=", 12) == 0) {
      subject.instances = std::strtoull(argv[i] + 12, nullptr, 10);
    } else if (std::strncmp(argv[i], "--write_step=", 13) == 0) {
      step_path = argv[i] + 13;
    } else if (std::strncmp(argv[i], "--store_budget_mb=", 18) == 0) {
      quorvane::impl::rocks_db_file_storage::set_memory_budget(std::strtoull(argv[i] + 18, nullptr, 10) << 20);
    } else if (std::strncmp(argv[i], "--fill_seconds=", 15) == 0) {
      subject.fill_seconds = std::strtod(argv[i] + 15, nullptr);
    } else {
      ++i;
      continue;
    }
    for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
    --argc;
  }
  benchmark::Initialize(&argc, argv);
  quorvane::test::test_schema();
  quorvane::test::step_generator_options options;
  options.target_instances = subject.instances;
  quorvane::test::step_generator(options).write(subject.step_text);
  // A project with a length unit in millimetres, as real models have: a copy's length
  // rescaling then reads both models' units. Its ids sort last; the copy takes it first.
  std::string const data = "DATA;\n";
  subject.step_text.insert(subject.step_text.find(data) + data.size(),
                           "#2000000001=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);\n"
                           "#2000000002=IFCUNITASSIGNMENT((#2000000001));\n"
                           "#2000000003=IFCPROJECT('0YvctVUKr0kugbFTf53O9L',$,'Project',$,$,$,$,$,#2000000002);\n");
  if (!step_path.empty()) {
    std::FILE* out = std::fopen(step_path.c_str(), "wb");
    bool const written = out != nullptr &&
                         std::fwrite(subject.step_text.data(), 1, subject.step_text.size(), out) == subject.step_text.size();
    if (out != nullptr) std::fclose(out);
    if (!written) {
      std::fprintf(stderr, "Unable to write %s\n", step_path.c_str());
      return 1;
    }
  }
  // Unique per process: several runs may share the machine.
  subject.store_path =
      std::filesystem::temp_directory_path() / ("quorvane_store_bench_" + std::to_string(::getpid()));
  benchmark::RunSpecifiedBenchmarks();
  std::filesystem::remove_all(subject.store_path);
  return 0;
}
