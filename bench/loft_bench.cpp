// Loft and swept-disk triangulation at the scale of a road model.
// (a) A 2 km alignment (20 straight spans of 30 m alternating with 20 left arcs of
//     radius 300 m and 70 m length; 10 grade lines of 200 m) carrying 12 cross sections,
//     each a 16-edge outer boundary (12 corners, 4 of them filleted) with one
//     rectangular hole: make_loft, then polygonal sections, then the polyhedron.
// (b) 200 helical polylines of 250 vertices swept as hollow disks with 24 segments.
// Counters: samples (loft sections), triangles, peak resident memory of the process.
#include <quorvane/geometry/conversion/settings.h>
#include <quorvane/geometry/loft/loft_construction.h>
#include <quorvane/geometry/loft/loft_polyhedron.h>
#include <quorvane/geometry/loft/loft_sections.h>
#include <quorvane/geometry/loft/profile_helpers.h>
#include <quorvane/geometry/loft/sweep_disk.h>
#include <quorvane/geometry/taxonomy/curve.h>
#include <quorvane/geometry/taxonomy/function_item.h>
#include <quorvane/geometry/taxonomy/matrix4.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace quorvane::geom;
using namespace quorvane::geom::taxonomy;
using Eigen::Vector3d;

// VmHWM of /proc/self/status, in MiB.
double peak_memory_mib() {
  // Scans the status lines for the one that starts with VmHWM:, whose value is in kB; stod skips
  // the spaces after the colon and stops at the unit. Returns 0 when no such line is found, as
  // where /proc is absent.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// Pairs a span function with the length it covers along the alignment, as one entry of a piecewise
// function.
std::shared_ptr<functor_item> span(std::shared_ptr<span_function> fn, double length) {
  auto f = std::make_shared<functor_item>();
  f->fn = std::move(fn);
  f->length_ = length;
  return f;
}

// Builds a 2000 m directrix: 20 pairs of a 30 m straight and a 70 m arc in plan (20 × 100 m), and
// in profile 10 lines of 200 m, joined by a gradient function.
std::shared_ptr<function_item> alignment() {
  double const radius = 300, arc = 70, straight = 30;
  piecewise_function::spans_t horizontal;
  Vector3d p(0, 0, 0);
  double heading = 0;
  for (int k = 0; k < 20; ++k) {
    Vector3d const d(std::cos(heading), std::sin(heading), 0);
    horizontal.push_back(span(std::make_shared<line_edge_function>(p, d), straight));
    p += straight * d;
    // The centre lies one radius to the left of the heading, so every arc turns left.
    Vector3d const centre = p + radius * Vector3d(-std::sin(heading), std::cos(heading), 0);
    auto c = std::make_shared<circle>();
    c->radius = radius;
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.block<3, 1>(0, 3) = centre;
    c->matrix = std::make_shared<matrix4>(m);
    // The angle of p as seen from the centre, where the arc starts.
    double const a0 = heading - M_PI / 2;
    horizontal.push_back(span(std::make_shared<circle_edge_function>(c, a0), arc));
    heading += arc / radius;
    // Each arc turns by 70 / 300 ≈ 0.233 rad, about 4.67 rad over all 20. p is put on the circle
    // at the new angle, so the next straight starts where the arc ends.
    p = centre + radius * Vector3d(std::cos(heading - M_PI / 2), std::sin(heading - M_PI / 2), 0);
  }
  piecewise_function::spans_t vertical;
  double z = 10;
  // Profile lines are given in (distance, height) coordinates. Grades alternate between +2 % and
  // −1.5 %, so the height goes 10, 14, 11, 15 … and ends at 15 m.
  for (int k = 0; k < 10; ++k) {
    double const grade = k % 2 == 0 ? 0.02 : -0.015;
    vertical.push_back(span(std::make_shared<line_edge_function>(Vector3d(200.0 * k, z, 0),
                                                                 Vector3d(1, grade, 0)),
                            200));
    z += 200 * grade;
  }
  return std::make_shared<gradient_function>(
      std::make_shared<piecewise_function>(0, horizontal),
      std::make_shared<piecewise_function>(0, vertical));
}

// A cross section whose width varies with k, so that consecutive fillets differ.
std::shared_ptr<face> cross_section_profile(int k) {
  // The half-width w runs from 6.0 at k = 0 to 7.1 at k = 11.
  double const w = 6 + 0.1 * k;
  std::vector<profile_point> outer;
  // Twelve corners, symmetric about x = 0, listed in order around the section.
  for (auto const& xy : std::vector<std::pair<double, double>>{
           {-w, 0}, {-1, -0.5}, {1, -0.5}, {w, 0}, {w, 1}, {w - 0.5, 1.2},
           {w - 0.5, 3}, {0.5, 3.5}, {-0.5, 3.5}, {-w + 0.5, 3}, {-w + 0.5, 1.2}, {-w, 1}}) {
    outer.push_back({Eigen::Vector2d(xy.first, xy.second), std::nullopt});
  }
  // Fillets on the corners at (w, 1), (w − 0.5, 3), (−w + 0.5, 3) and (−w, 1). With the 12 corners
  // this gives the 16 edges of the outer boundary.
  for (int i : {4, 6, 9, 11}) outer[i].radius = 0.25;
  auto f = std::make_shared<face>();
  f->children.push_back(profile_helper(nullptr, outer));
  f->children[0]->external = true;
  // A 4 m × 1.5 m rectangle that lies inside the outer boundary for every k.
  std::vector<profile_point> hole{{Eigen::Vector2d(-2, 1), {}}, {Eigen::Vector2d(2, 1), {}},
                                  {Eigen::Vector2d(2, 2.5), {}}, {Eigen::Vector2d(-2, 2.5), {}}};
  f->children.push_back(profile_helper(nullptr, hole));
  f->children[1]->external = false;
  return f;
}

void BM_AlignmentLoft(benchmark::State& state) {
  settings s;
  auto const directrix = alignment();
  quorvane::logger log;
  std::size_t samples = 0, triangles = 0;
  for (auto _ : state) {
    std::vector<cross_section> sections;
    for (int k = 0; k < 12; ++k) {
      cross_section c;
      // Positions 0, 181.8, … 2000: twelve evenly spaced sections, the first at the start of the
      // alignment and the last at its end.
      c.position = 2000.0 * k / 11;
      c.profile = cross_section_profile(k);
      sections.push_back(c);
    }
    auto const l = make_loft(s, express::base(), directrix, sections, log);
    // make_loft returns null when it fails, and the loft's children are read below.
    if (!l) {
      state.SkipWithError("loft failed");
      return;
    }
    auto const sh = loft_to_polyhedron(*make_polygonal_sections(*l, s));
    samples = l->children.size();
    triangles = sh->children.size() - 2;
    benchmark::DoNotOptimize(sh);
  }
  state.counters["samples"] = samples;
  state.counters["triangles"] = triangles;
  // VmHWM covers the whole process, so this figure includes anything that ran earlier in it.
  state.counters["peak_MiB"] = peak_memory_mib();
}
BENCHMARK(BM_AlignmentLoft)->Unit(benchmark::kMillisecond);

std::shared_ptr<face> hollow_disk() {
  auto f = std::make_shared<face>();
  // Two full circles, radii 0.1 and 0.08, each a single closed edge in its own loop, give a ring
  // 0.02 thick.
  for (double r : {0.1, 0.08}) {
    auto c = std::make_shared<circle>();
    c->radius = r;
    auto e = std::make_shared<edge>();
    e->basis = c;
    e->start = 0.0;
    e->end = 2 * M_PI;
    auto l = std::make_shared<loop>();
    l->children.push_back(e);
    f->children.push_back(l);
  }
  return f;
}

// The 200 sweeps are built before the timed loop, so only triangulation is timed.
void BM_HelicalDiskSweeps(benchmark::State& state) {
  settings s;
  s.get<settings_detail::CircleSegments>() = 24;
  std::vector<std::shared_ptr<sweep_along_curve>> sweeps;
  auto const profile = hollow_disk();
  // Helices are 5 apart in x and each has a diameter of 4, so no two overlap. 250 steps of 0.2 rad
  // make about 7.9 turns, rising 0.05 per step to about 12.45.
  for (int h = 0; h < 200; ++h) {
    std::vector<std::shared_ptr<point3>> points;
    for (int i = 0; i < 250; ++i) {
      double const a = 0.2 * i;
      points.push_back(std::make_shared<point3>(h * 5 + 2 * std::cos(a), 2 * std::sin(a), 0.05 * i));
    }
    auto sw = std::make_shared<sweep_along_curve>();
    sw->basis = profile;
    sw->directrix = polygon_from_points(points, true);
    sweeps.push_back(sw);
  }
  std::size_t triangles = 0;
  for (auto _ : state) {
    // Reset each pass, so the counter reports one pass over all 200 sweeps.
    triangles = 0;
    for (auto const& sw : sweeps) {
      auto const sh = sweep_disk_to_polyhedron(*sw, s);
      triangles += sh->children.size();
    }
  }
  state.counters["triangles"] = triangles;
  state.counters["peak_MiB"] = peak_memory_mib();
}
BENCHMARK(BM_HelicalDiskSweeps)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs both benchmarks in the order they were registered.
BENCHMARK_MAIN();
