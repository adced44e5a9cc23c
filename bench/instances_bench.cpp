// Memory and read cost of instances held in memory: two million instances of an entity
// with a reference, a list of three reals, a string and an enumeration, created through
// the model; bytes per instance (resident memory growth / count) and the cost of one
// attribute read by position and by name.
#include <quorvane/parse/core/express.h>
#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/model/file.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace quorvane;

std::size_t const instance_count = 2000000;

// A schema of its own: the entity under test, its enumeration, and the IfcRoot that
// every model asks for.
schema_definition const& bench_schema() {
  static std::unique_ptr<schema_definition> const schema = [] {
    auto* kind = new enumeration_type("BenchKind", 1, {"ALPHA", "BETA", "GAMMA"});
    auto* item = new entity("BenchItem", false, 0, nullptr);
    auto* root = new entity("IfcRoot", true, 2, nullptr);
    item->set_attributes(
        {new attribute("Next", new named_type(item), true),
         new attribute("Coordinates",
                       new aggregation_type(aggregation_type::list_type, 3, 3,
                                            new simple_type(simple_type::real_type)),
                       false),
         new attribute("Label", new simple_type(simple_type::string_type), false),
         new attribute("Kind", new named_type(kind), false)},
        {false, false, false, false});
    root->set_attributes({new attribute("GlobalId", new simple_type(simple_type::string_type), false)},
                         {false});
    return std::make_unique<schema_definition>("BENCH_INSTANCES", std::vector<declaration const*>{item, kind, root});
  }();
  return *schema;
}

std::size_t resident_bytes() {
  long pages = 0;
  long resident = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

struct population {
  logger log;
  std::unique_ptr<file> model;
  std::vector<express::entity> items;
  double bytes_per_instance = 0;
};

void populate(population& result) {
  schema_definition const& schema = bench_schema();
  declaration const* item = schema.declaration_by_name("BenchItem");
  enumeration_reference const beta(schema.declaration_by_name("BenchKind")->as_enumeration_type(), 1);
  std::vector<double> const coordinates{1.5, -2.25, 3.0};
  std::string const label = "bench label";  // short enough for the small-string buffer
  result.model = std::make_unique<file>(&schema, filetype::spf, "", result.log);
  // The handle list kept for the read benchmarks is made resident before the count
  // starts and so is not part of the figure.
  result.items.resize(instance_count);
  std::size_t const before = resident_bytes();
  express::base previous;
  for (std::size_t i = 0; i < instance_count; ++i) {
    express::base made = result.model->create(item);
    // Each instance refers to the one made before it; the first to itself.
    made.set_attribute_value(0, previous.expired() ? made : previous);
    made.set_attribute_value(1, coordinates);
    made.set_attribute_value(2, label);
    made.set_attribute_value(3, beta);
    result.items[i] = made.as<express::entity>();
    previous = made;
  }
  std::size_t const after = resident_bytes();
  result.bytes_per_instance = static_cast<double>(after - before) / instance_count;
}

population& items() {
  static population p;
  static bool const filled = (populate(p), true);
  (void)filled;
  return p;
}

void create_instances(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(items().items.size());
  }
  state.counters["bytes_per_instance"] = items().bytes_per_instance;
  state.counters["instances"] = static_cast<double>(items().items.size());
}
BENCHMARK(create_instances)->Iterations(1)->Unit(benchmark::kMillisecond);

// The instances alone, without the model's indices: instance data with its control
// block, the attribute block and the heap copies of the list and the string.
void core_instances(benchmark::State& state) {
  schema_definition const& schema = bench_schema();
  declaration const* item = schema.declaration_by_name("BenchItem");
  enumeration_reference const beta(schema.declaration_by_name("BenchKind")->as_enumeration_type(), 1);
  std::vector<double> const coordinates{1.5, -2.25, 3.0};
  std::string const label = "bench label";
  double bytes = 0;
  for (auto _ : state) {
    std::vector<std::shared_ptr<instance_data>> owned(instance_count);
    std::size_t const before = resident_bytes();
    for (std::size_t i = 0; i < instance_count; ++i) {
      owned[i] = std::make_shared<instance_data>(nullptr, item, static_cast<std::uint32_t>(i + 1),
                                                 variant_array(4));
      variant_array& a = *owned[i]->attributes();
      a.set(0, express::base(owned[i == 0 ? 0 : i - 1]));
      a.set(1, coordinates);
      a.set(2, label);
      a.set(3, beta);
    }
    bytes = static_cast<double>(resident_bytes() - before) / instance_count;
  }
  state.counters["bytes_per_instance"] = bytes;
}
BENCHMARK(core_instances)->Iterations(1)->Unit(benchmark::kMillisecond);

template <typename T>
void read_by_position(benchmark::State& state) {
  auto const& all = items().items;
  auto const position = static_cast<std::size_t>(state.range(0));
  std::size_t i = 0;
  for (auto _ : state) {
    T value = all[i].get_attribute_value(position);
    benchmark::DoNotOptimize(value);
    if (++i == all.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
// The same reads over the first 1024 instances only, which stay in cache: the cost of
// the access path itself rather than of memory traffic.
void read_by_position_cached(benchmark::State& state) {
  auto const& all = items().items;
  std::size_t i = 0;
  for (auto _ : state) {
    enumeration_reference value = all[i].get_attribute_value(3);
    benchmark::DoNotOptimize(value);
    i = (i + 1) & 1023;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(read_by_position_cached);

BENCHMARK_TEMPLATE(read_by_position, express::base)->Arg(0);
BENCHMARK_TEMPLATE(read_by_position, std::vector<double>)->Arg(1);
BENCHMARK_TEMPLATE(read_by_position, std::string)->Arg(2);
BENCHMARK_TEMPLATE(read_by_position, enumeration_reference)->Arg(3);

void read_by_name(benchmark::State& state) {
  auto const& all = items().items;
  std::string const name = "Kind";
  std::size_t i = 0;
  for (auto _ : state) {
    enumeration_reference value = all[i].get_value<enumeration_reference>(name);
    benchmark::DoNotOptimize(value);
    if (++i == all.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(read_by_name);

}  // namespace

BENCHMARK_MAIN();
