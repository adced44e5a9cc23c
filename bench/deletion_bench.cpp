// Deleting every instance of a model in one batch, in memory and in a model store:
// generated models (points, loops, curves, walls with GlobalIds, property sets,
// relationships) of 1k to 1M instances. The time covers batch(), one remove_entity per
// instance in ascending id and unbatch(); what comes before (reading the model, filling
// and reopening the store) is not timed. Reported as instances deleted per second and
// microseconds per deletion, with the process's peak memory; a cost that grows faster
// than the model shows as a falling rate. The store road also reports the close that
// follows (flush and compaction of what the deletions wrote), which a user pays too.
//
// Also: deleting the members of one list (a relationship naming every wall), and
// looking up deleted ids in a store whose deletions are still tombstones.
//
// Run each benchmark in a fresh process (--benchmark_filter) for its peak memory.
// growth_MB is what the deletion itself adds at its peak: the process's peak is reset
// before it (Linux's clear_refs) and measured against the memory held then.
#include <quorvane/parse/core/exception.h>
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
#include <fstream>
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

// The memory the deletion adds at its peak, over what the process holds when it starts.
class deletion_peak {
 public:
  // Resets the process's peak to what it holds now.
  void start() {
    std::ofstream("/proc/self/clear_refs") << "5";
    before_kb_ = quorvane_bench::status_kb("VmRSS:");
  }
  void stop() { grown_kb_ = std::max(grown_kb_, quorvane_bench::status_kb("VmHWM:") - before_kb_); }
  double megabytes() const { return static_cast<double>(grown_kb_) / 1024.0; }

 private:
  long before_kb_ = 0;
  long grown_kb_ = 0;
};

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
                double& seconds, deletion_peak& peak) {
  std::vector<express::base> const instances = all_instances(model);
  peak.start();
  state.ResumeTiming();
  auto const start = std::chrono::steady_clock::now();
  if (batched) model.batch();
  for (auto const& instance : instances) model.remove_entity(instance);
  if (batched) model.unbatch();
  seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.PauseTiming();
  peak.stop();
  if (model.instance_map.begin() != model.instance_map.end()) {
    state.SkipWithError("instances left after deleting");
    return false;
  }
  deleted += static_cast<std::int64_t>(instances.size());
  return true;
}

void report(benchmark::State& state, std::int64_t deleted, double seconds, deletion_peak const& peak) {
  state.counters["growth_MB"] = peak.megabytes();
  state.counters["instances/s"] = benchmark::Counter(static_cast<double>(deleted), benchmark::Counter::kIsRate);
  state.counters["us_per_deletion"] = deleted > 0 ? seconds * 1e6 / static_cast<double>(deleted) : 0.0;
  state.counters["peak_MB"] = static_cast<double>(quorvane_bench::status_kb("VmHWM:")) / 1024.0;
}

void delete_all_in_a_batch(benchmark::State& state) {
  auto const count = static_cast<std::uint64_t>(state.range(0));
  std::int64_t deleted = 0;
  double seconds = 0;
  deletion_peak peak;
  for (auto _ : state) {
    state.PauseTiming();
    auto model = read_generated(count);
    if (model->status != 0) {
      state.SkipWithError("the generated model could not be read");
      break;
    }
    if (!delete_all(state, *model, true, deleted, seconds, peak)) break;
    model.reset();
    state.ResumeTiming();
  }
  report(state, deleted, seconds, peak);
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
  deletion_peak peak;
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
    if (!delete_all(state, *model, batched, deleted, seconds, peak)) break;
    auto const closing = std::chrono::steady_clock::now();
    model.reset();
    close_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - closing).count();
    state.ResumeTiming();
  }
  report(state, deleted, seconds, peak);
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

// The usual shape of an IFC model: one relationship listing every wall of a storey.
// Every wall is deleted in one batch, in ascending id, from memory (second argument 0)
// or from a store filled with the model, closed and opened again (1); the relationship
// stays, its list emptied. A cost per deletion that grows with the list shows a list
// rewritten once per member. The store road reports the close that follows.
// A GlobalId of its own for each number: the number in the 64 GlobalId characters.
std::string global_id(std::int64_t n) {
  static char const digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_$";
  std::string text(22, '0');
  for (std::size_t i = text.size(); i-- > 0 && n != 0; n /= 64) text[i] = digits[n % 64];
  return text;
}

std::string walls_of_one_relationship(std::int64_t walls) {
  std::string data;
  std::string members;
  for (std::int64_t id = 1; id <= walls; ++id) {
    data += "#" + std::to_string(id) + "=IFCWALL('" + global_id(id) +
            "',$,'w',$,$,$,$,$,$);\n";
    members += (id == 1 ? "#" : ",#") + std::to_string(id);
  }
  data += "#" + std::to_string(walls + 1) + "=IFCRELDEFINESBYPROPERTIES('" +
          global_id(walls + 1) + "',$,$,$,(" + members + "),$);\n";
  return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('','',(''),(''),'','','');\n"
         "FILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n" +
         data + "ENDSEC;\nEND-ISO-10303-21;\n";
}

// A store at path holding the model of text, closed; false when either failed.
bool fill_store(std::string const& text, std::string const& path) {
  std::filesystem::remove_all(path);
  quorvane::file memory(const_cast<char*>(text.data()), static_cast<int>(text.size()), quiet);
  if (memory.status != 0) return false;
  quorvane::file filled(&quorvane::test::test_schema(), quorvane::filetype::rocks_db, path, quiet);
  filled.rescale_length_measures = false;
  for (auto const& instance : all_instances(memory)) filled.add_entity(instance, static_cast<int>(instance.id()));
  return filled.status == 0;
}

void delete_members_of_one_list(benchmark::State& state) {
  std::int64_t const walls = state.range(0);
  bool const in_store = state.range(1) != 0;
  std::string const text = walls_of_one_relationship(walls);
  quorvane::test::temporary_directory scratch("quorvane-deletion-bench");
  std::string const path = (scratch.path() / "store").string();
  std::int64_t deleted = 0;
  double seconds = 0;
  double close_seconds = 0;
  deletion_peak peak;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<quorvane::file> model;
    if (in_store) {
      if (!fill_store(text, path)) {
        state.SkipWithError("the store could not be filled");
        break;
      }
      model = std::make_unique<quorvane::file>(path, quorvane::filetype::rocks_db, false, quiet);
    } else {
      model = std::make_unique<quorvane::file>(const_cast<char*>(text.data()), static_cast<int>(text.size()), quiet);
    }
    if (model->status != 0) {
      state.SkipWithError("the model could not be opened");
      break;
    }
    std::vector<express::base> members = all_instances(*model);
    members.pop_back();
    peak.start();
    state.ResumeTiming();
    auto const start = std::chrono::steady_clock::now();
    model->batch();
    for (auto const& member : members) model->remove_entity(member);
    model->unbatch();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    peak.stop();
    express::base const relationship = model->instance_by_id(static_cast<int>(walls + 1));
    if (relationship.get_attribute_value(4).size() != 0) {
      state.SkipWithError("members left in the list");
      break;
    }
    deleted += static_cast<std::int64_t>(members.size());
    auto const closing = std::chrono::steady_clock::now();
    model.reset();
    close_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - closing).count();
    state.ResumeTiming();
  }
  report(state, deleted, seconds, peak);
  state.counters["close_ms"] = close_seconds * 1e3 / static_cast<double>(state.iterations());
}
BENCHMARK(delete_members_of_one_list)
    ->ArgNames({"members", "store"})
    ->Args({1000, 0})
    ->Args({4000, 0})
    ->Args({8000, 0})
    ->Args({30000, 0})
    ->Args({128000, 0})
    ->Args({1000, 1})
    ->Args({4000, 1})
    ->Args({8000, 1})
    ->Args({30000, 1})
    ->Args({128000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// Lookups of deleted ids in a store before it is closed: the keys of the deleted walls
// are tombstones until a compaction. First argument: the walls deleted (every wall but
// the last 10, in one batch); 2,000 lookups of deleted ids are timed, spread over them.
void look_up_deleted_ids(benchmark::State& state) {
  std::int64_t const walls = state.range(0);
  std::string const text = walls_of_one_relationship(walls + 10);
  quorvane::test::temporary_directory scratch("quorvane-deletion-bench");
  std::string const path = (scratch.path() / "store").string();
  constexpr std::int64_t lookups = 2000;
  std::int64_t looked_up = 0;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!fill_store(text, path)) {
      state.SkipWithError("the store could not be filled");
      break;
    }
    quorvane::file model(path, quorvane::filetype::rocks_db, false, quiet);
    model.batch();
    for (std::int64_t id = 1; id <= walls; ++id) model.remove_entity(model.instance_by_id(static_cast<int>(id)));
    model.unbatch();
    std::int64_t missed = 0;
    state.ResumeTiming();
    auto const start = std::chrono::steady_clock::now();
    for (std::int64_t i = 0; i < lookups; ++i) {
      int const id = static_cast<int>(1 + i * walls / lookups);
      try {
        model.instance_by_id(id);
      } catch (quorvane::exception const&) {
        ++missed;
      }
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    if (missed != lookups) {
      state.SkipWithError("a deleted id was found");
      break;
    }
    looked_up += lookups;
    state.ResumeTiming();
  }
  state.counters["us_per_lookup"] = looked_up > 0 ? seconds * 1e6 / static_cast<double>(looked_up) : 0.0;
}
BENCHMARK(look_up_deleted_ids)
    ->ArgName("deleted")
    ->Arg(2490)
    ->Arg(10000)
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
