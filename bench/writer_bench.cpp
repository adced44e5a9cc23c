// Writing a model of one million instances as a step file.
#include "support/test_schema.h"

#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/model/file.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Of these, 500000 are points, 250000 directions, 249000 polylines and 1000 walls.
constexpr int instance_count = 1000000;

// Half points with three coordinates, a quarter directions, a quarter polylines over
// two earlier points, named walls every thousandth instance: the mix of a geometry-heavy
// building model.
quorvane::file& million_instance_model() {
  // Static like the model, so it lasts as long as the model it is passed to.
  static quorvane::logger log;
  // Built once on the first call, so the benchmark iterations share the model and building it is
  // never timed.
  static std::unique_ptr<quorvane::file> model = [] {
    auto const& schema = quorvane::test::test_schema();
    auto m = std::make_unique<quorvane::file>(&schema, quorvane::filetype::spf, "", log);
    auto const* point_type = schema.declaration_by_name("IfcCartesianPoint");
    auto const* direction_type = schema.declaration_by_name("IfcDirection");
    auto const* polyline_type = schema.declaration_by_name("IfcPolyline");
    auto const* wall_type = schema.declaration_by_name("IfcWall");
    std::vector<express::base> points;
    // Exactly the number of points the loop creates: the instances with i % 4 of 0 or 1.
    points.reserve(instance_count / 2);
    for (int i = 0; i < instance_count; ++i) {
      // Multiples of 0.125 are exact in binary; for example, i = 8 gives x = 1.0.
      double x = i * 0.125;
      // Walls fall on i = 999, 1999, and so on. Since 1000 is divisible by 4, each has i % 4 == 3,
      // so they take polyline slots.
      if (i % 1000 == 999) {
        auto wall = m->create(wall_type);
        // The name is set by attribute position, not by name.
        wall.set_attribute_value(2, std::string("Wall ") + std::to_string(i));
      } else if (i % 4 < 2 || points.size() < 2) {
        auto p = m->create(point_type);
        p.set_attribute_value(0, std::vector<double>{x, -x / 3, 1e-6 * i});
        points.push_back(p);
      } else if (i % 4 == 2) {
        m->create(direction_type).set_attribute_value(0, std::vector<double>{1.0, 0.0, x});
      } else {
        auto line = m->create(polyline_type);
        // Refers to the two most recently created points; the points.size() guard above keeps both
        // indexes valid.
        line.set_attribute_value(0, std::vector<express::base>{points[points.size() - 2], points.back()});
      }
    }
    return m;
  }();
  return *model;
}

void write_million_instances(benchmark::State& state) {
  auto& model = million_instance_model();
  auto path = std::filesystem::temp_directory_path() / "quorvane_writer_bench.ifc";
  std::uintmax_t bytes = 0;
  for (auto _ : state) {
    {
      // The inner scope closes the stream, so the file is flushed before its size is read below.
      std::ofstream out(path, std::ios::binary);
      out << model;
    }
    // Every iteration writes the same model, so the size from the last one stands for all of them.
    bytes = std::filesystem::file_size(path);
  }
  std::filesystem::remove(path);
  // Each of the 3 iterations writes `bytes`, so the total is bytes × 3.
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  // kIsRate divides by the elapsed time, so with 1e6 bytes to a MB this reads as MB/s.
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) * state.iterations() / 1e6,
                                              benchmark::Counter::kIsRate);
  state.counters["instances"] = instance_count;
}

BENCHMARK(write_million_instances)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
