// Conversion results into meshes and the kernel's result cache, through the polyhedral
// test kernel loaded from the test plugin directory.
//   Triangulate/welded, Triangulate/unwelded: a native representation of 1,000 results,
//     each a shell of 1,000 triangles (placed apart), made into one mesh. Rates count the
//     vertices the shapes hand to the mesh (3 per triangle); the counters give the mesh's
//     vertices, the weld table's final size (it holds one result at most) and the
//     process's peak resident size (run one variant per process to read it alone).
//   Convert/cache_off, Convert/cache_on: 100,000 equal but distinct shells (one box's six
//     faces shared) converted by one kernel with CacheShapes off and on; items per second.
#include <quorvane/geometry/conversion/abstract_kernel.h>
#include <quorvane/geometry/conversion/kernel_registry.h>
#include <quorvane/geometry/conversion/triangulation.h>
#include <quorvane/geometry/loft/profile_helpers.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/plugin/search_paths.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace quorvane::geom;
using namespace quorvane::geom::taxonomy;

constexpr int results_per_mesh = 1000;
constexpr int grid_columns = 25;  // 25 x 20 quads, two triangles each: 1,000 triangles
constexpr int grid_rows = 20;
constexpr int equal_items = 100000;

long peak_resident_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 6, "VmHWM:") == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

std::unique_ptr<kernels::abstract_kernel> poly_kernel(settings s, quorvane::logger& log) {
  quorvane::plugin::set_search_paths({QUORVANE_TEST_PLUGIN_DIR});
  auto& registry = kernels::kernel_registry_instance();
  if (!registry.has("poly") && !kernels::load_kernel_plugin(registry, "poly")) {
    throw std::runtime_error("the test kernel plugin is not built");
  }
  return registry.create("poly", nullptr, s, log);
}

std::shared_ptr<face> triangle(std::shared_ptr<point3> const& a, std::shared_ptr<point3> const& b,
                               std::shared_ptr<point3> const& c) {
  auto f = std::make_shared<face>();
  f->children.push_back(polygon_from_points({a, b, c, a}, true));
  return f;
}

// A gently curved sheet of 1,000 triangles over shared grid points.
std::shared_ptr<shell> triangle_sheet() {
  std::vector<std::shared_ptr<point3>> p;
  for (int j = 0; j <= grid_rows; ++j) {
    for (int i = 0; i <= grid_columns; ++i) p.push_back(std::make_shared<point3>(i, j, 0.01 * i * j));
  }
  auto at = [&](int i, int j) { return p[static_cast<std::size_t>(j * (grid_columns + 1) + i)]; };
  auto s = std::make_shared<shell>();
  for (int j = 0; j < grid_rows; ++j) {
    for (int i = 0; i < grid_columns; ++i) {
      s->children.push_back(triangle(at(i, j), at(i + 1, j), at(i + 1, j + 1)));
      s->children.push_back(triangle(at(i, j), at(i + 1, j + 1), at(i, j + 1)));
    }
  }
  return s;
}

void Triangulate(benchmark::State& state) {
  bool const weld = state.range(0) != 0;
  settings s;
  s.get<settings_detail::WeldVertices>() = weld;
  quorvane::logger log;
  auto kernel = poly_kernel(s, log);
  std::vector<conversion_result> one;
  if (!kernel->convert(triangle_sheet(), one) || one.size() != 1) {
    state.SkipWithError("the sheet did not convert");
    return;
  }
  std::vector<conversion_result> results;
  for (int i = 0; i < results_per_mesh; ++i) {
    conversion_result r = one[0];
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m(0, 3) = 30.0 * (i % 40);
    m(1, 3) = 30.0 * (i / 40);
    r.placement = std::make_shared<matrix4>(m);
    r.item_id = i;
    results.push_back(r);
  }
  native const n(s, "IfcWall", "1", results);

  std::size_t vertices = 0, welds = 0;
  for (auto _ : state) {
    triangulation t(n);
    vertices = t.verts.size() / 3;
    welds = t.welds.size();
    benchmark::DoNotOptimize(t.faces.data());
  }
  double const handed = 3.0 * 1000 * results_per_mesh;
  state.counters["vertices/s"] =
      benchmark::Counter(handed * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["mesh_vertices"] = static_cast<double>(vertices);
  state.counters["weld_table"] = static_cast<double>(welds);
  state.counters["peak_MB"] = static_cast<double>(peak_resident_kb()) / 1024.0;
}
BENCHMARK(Triangulate)->ArgName("weld")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

std::shared_ptr<shell> box_shell(std::vector<std::shared_ptr<face>> const& faces) {
  auto s = std::make_shared<shell>();
  s->children = faces;
  return s;
}

std::vector<std::shared_ptr<face>> box_faces() {
  auto p = [](double x, double y, double z) { return std::make_shared<point3>(x, y, z); };
  auto quad = [](std::shared_ptr<point3> a, std::shared_ptr<point3> b, std::shared_ptr<point3> c,
                 std::shared_ptr<point3> d) {
    auto f = std::make_shared<face>();
    f->children.push_back(polygon_from_points({a, b, c, d, a}, true));
    return f;
  };
  auto a = p(0, 0, 0), b = p(1, 0, 0), c = p(1, 1, 0), d = p(0, 1, 0);
  auto e = p(0, 0, 1), f = p(1, 0, 1), g = p(1, 1, 1), h = p(0, 1, 1);
  return {quad(a, d, c, b), quad(e, f, g, h), quad(a, b, f, e),
          quad(b, c, g, f), quad(c, d, h, g), quad(d, a, e, h)};
}

void Convert(benchmark::State& state) {
  bool const cache = state.range(0) != 0;
  settings s;
  s.get<settings_detail::CacheShapes>() = cache;
  quorvane::logger log;
  log.verbosity(quorvane::logger::warning);  // cache hits are notices
  auto const faces = box_faces();
  std::vector<std::shared_ptr<item>> items;
  for (int i = 0; i < equal_items; ++i) items.push_back(box_shell(faces));

  for (auto _ : state) {
    auto kernel = poly_kernel(s, log);
    std::vector<conversion_result> results;
    results.reserve(items.size());
    for (auto const& i : items) {
      if (!kernel->convert(i, results)) state.SkipWithError("a box did not convert");
    }
    benchmark::DoNotOptimize(results.data());
  }
  state.counters["items/s"] = benchmark::Counter(
      static_cast<double>(equal_items) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(Convert)->ArgName("cache")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
