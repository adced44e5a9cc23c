/*
 * Tests that sweeping a full circular disk, or a ring of two concentric circles, along a polyline
 * or circle directrix gives a closed manifold polyhedron with the expected face count and volume.
 * It also checks that unsupported profiles, directrices and sizes are refused with specific
 * messages. The helpers build the input: disk makes a face with one full-turn loop per radius,
 * swept pairs that face with a directrix, and polygon_area gives the cross-section once each
 * circle becomes a regular polygon. The fixture fixes the segment count so polygons and face
 * counts are predictable, and directrix_end_tangent is checked on its own.
 */
#include <quorvane/geometry/conversion/settings.h>
#include <quorvane/geometry/loft/profile_helpers.h>
#include <quorvane/geometry/loft/sweep_disk.h>
#include <quorvane/geometry/taxonomy/curve.h>
#include <quorvane/geometry/taxonomy/matrix4.h>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "geometry/geometry_test_support.h"

#include <cmath>
#include <functional>
#include <stdexcept>

namespace {

using namespace quorvane::geom;
using namespace quorvane::geom::taxonomy;
using namespace geometry_test_support;
using Eigen::Vector3d;

// An empty radii list gives a face with no loops, which Refusals uses; the sweep accepts at most
// two radii, outer then strictly smaller inner.
std::shared_ptr<face> disk(std::vector<double> const& radii) {
  auto f = std::make_shared<face>();
  for (double r : radii) {
    auto l = std::make_shared<loop>();
    l->children.push_back(arc(circle_of(r), 0, 2 * pi));
    f->children.push_back(l);
  }
  return f;
}

std::shared_ptr<sweep_along_curve> swept(std::shared_ptr<geom_item> profile,
                                         std::shared_ptr<geom_item> directrix) {
  auto s = std::make_shared<sweep_along_curve>();
  s->basis = std::move(profile);
  s->directrix = std::move(directrix);
  return s;
}

// Area of a regular n-gon inscribed in a circle of radius r, built from n triangles with apex
// angle 2 pi / n; for r = 1 and n = 8 it is 4 sin(pi / 4), about 2.83, below the circle's pi.
double polygon_area(double r, int n) { return n / 2.0 * r * r * std::sin(2 * pi / n); }

class SweepDisk : public ::testing::Test {
 protected:
  // Eight segments make every ring an octagon, which the face counts and polygon_area(…, 8) below
  // rely on.
  void SetUp() override { s_.get<settings_detail::CircleSegments>() = 8; }
  settings s_;
};

// The directrix runs from z 3 to z 10, so each expected volume is the octagon area times 7. Face
// counts are written as walls plus caps: the full disk has 16 wall faces and 8 per cap, and the
// hollow disk has 16 for each of its two walls and 16 per annular cap.
TEST_F(SweepDisk, StraightTubes) {
  struct row {
    char const* name;
    std::vector<double> radii;
    std::size_t faces;
    double area;
  } const rows[] = {
      {"full disk", {1.5}, 16 + 2 * 8, polygon_area(1.5, 8)},
      {"hollow disk", {2, 1}, 2 * 16 + 2 * 16, polygon_area(2, 8) - polygon_area(1, 8)},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    auto const sw = swept(disk(r.radii), polyline({{1, 2, 3}, {1, 2, 10}}));
    auto const sh = sw->to_polyhedron(s_);
    EXPECT_EQ(sh->closed, true);
    EXPECT_EQ(sh->children.size(), r.faces);
    EXPECT_NEAR(signed_volume(*sh), r.area * 7, 1e-9);
    EXPECT_TRUE(sh->is_manifold());
    // Rings lie across the directrix: every point is at z 3 or 10.
    for (auto const& f : sh->children) {
      for (auto const& p : corners(*f->children[0])) {
        EXPECT_TRUE(std::abs(p.z() - 3) < 1e-12 || std::abs(p.z() - 10) < 1e-12);
      }
    }
  }
}

// Each row sweeps a unit disk. Volume is checked exactly only where mitred joints keep it equal to
// area times centre-line length: 10 + 5 = 15 for the L and 4 × 10 = 40 for the square. The
// circle's sampled directrix is shorter than 2 pi × 10, and the saddle's length is left at 0
// because it is never used.
TEST_F(SweepDisk, BentAndClosedDirectrices) {
  auto const c = circle_of(10);
  struct row {
    char const* name;
    std::shared_ptr<geom_item> directrix;
    double length;  // of the centre line; mitred joints keep volume = area * length
    bool exact;
  } const rows[] = {
      {"L shape", polyline({{0, 0, 0}, {10, 0, 0}, {10, 5, 0}}), 15, true},
      {"L shape with repeated points",
       polyline({{0, 0, 0}, {10, 0, 0}, {10, 0, 0}, {10, 0.000001, 0}, {10, 5, 0}}), 15, true},
      {"closed square", polyline({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}}), 40,
       true},
      {"full circle", c, 2 * pi * 10, false},
      {"closed saddle",
       polyline({{0, 0, 0}, {10, 0, 5}, {10, 10, 0}, {0, 10, 5}, {0, 0, 0}}), 0, false},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    auto const sh = sweep_disk_to_polyhedron(*swept(disk({1}), r.directrix), s_);
    EXPECT_TRUE(sh->is_manifold());
    EXPECT_GT(signed_volume(*sh), 0);
    if (r.exact) {
      EXPECT_NEAR(signed_volume(*sh), polygon_area(1, 8) * r.length, 1e-9);
    }
  }
  // The corner ring of the L lies in the mitre plane.
  auto const sh = sweep_disk_to_polyhedron(*swept(disk({1}), rows[0].directrix), s_);
  // The mitre plane at the corner (10, 0, 0) bisects the turn from +x to +y, so its normal is the
  // sum of the two unit tangents, (1, 1, 0) normalised.
  Vector3d const m = Vector3d(1, 1, 0).normalized();
  int on_corner = 0;
  for (auto const& f : sh->children) {
    for (auto const& p : corners(*f->children[0])) {
      // Distance 2 picks out only the corner ring: a mitred unit ring reaches at most sqrt(2) from
      // the corner, while the end rings at (0, 0, 0) and (10, 5, 0) stay at least 9 and 4 away.
      if ((p - Vector3d(10, 0, 0)).norm() < 2) {
        EXPECT_NEAR((p - Vector3d(10, 0, 0)).dot(m), 0, 1e-12);
        ++on_corner;
      }
    }
  }
  // Guards against a pass with no point selected at all.
  EXPECT_GT(on_corner, 0);
}

// The rows show what is accepted: a face of full unplaced circles, at most two and the second
// strictly smaller, with no fixed_reference, on a bounded directrix with at least two distinct
// vertices that never turns back. Vertices 1e-6 apart count as one.
TEST_F(SweepDisk, Refusals) {
  auto const placed = disk({1});
  // A placement located at (1, 0, 0) is refused as non-concentric, even on the only circle.
  std::static_pointer_cast<circle>(placed->children[0]->children[0]->basis)->matrix = std::make_shared<matrix4>(
      Vector3d(1, 0, 0), Vector3d(0, 0, 1), Vector3d(1, 0, 0));
  auto const partial = std::make_shared<face>();
  partial->children.push_back(std::make_shared<loop>());
  partial->children[0]->children.push_back(arc(circle_of(1), 0, pi));
  auto const with_reference = swept(disk({1}), polyline({{0, 0, 0}, {0, 0, 1}}));
  with_reference->fixed_reference = std::make_shared<line>();
  auto const straight = polyline({{0, 0, 0}, {0, 0, 1}});
  struct row {
    char const* name;
    std::shared_ptr<sweep_along_curve> sweep;
    std::string message;
  } const rows[] = {
      {"no profile", swept(nullptr, straight), "Polygonal sweep requires a circular disk profile"},
      {"loop profile", swept(polyline({{0, 0, 0}, {1, 0, 0}}), straight),
       "Polygonal sweep requires a circular disk profile"},
      {"face without loops", swept(disk({}), straight),
       "Polygonal sweep requires a circular disk profile"},
      {"extra items", with_reference, "Polygonal sweep requires a circular disk profile"},
      {"placed circle", swept(placed, straight), "Polygonal sweep requires concentric full circles"},
      {"half circle", swept(partial, straight), "Polygonal sweep requires concentric full circles"},
      {"equal radii", swept(disk({1, 1}), straight), "Invalid swept disk radii"},
      {"inner first", swept(disk({1, 2}), straight), "Invalid swept disk radii"},
      {"three circles", swept(disk({3, 2, 1}), straight), "Invalid swept disk radii"},
      {"no directrix", swept(disk({1}), nullptr), "Unsupported swept disk directrix"},
      {"face directrix", swept(disk({1}), disk({1})), "Unsupported swept disk directrix"},
      {"line directrix", swept(disk({1}), std::make_shared<line>()),
       "Swept disk directrix must be bounded"},
      {"single point", swept(disk({1}), polyline({{0, 0, 0}, {0, 0, 0.000001}})),
       "Not enough swept disk directrix vertices"},
      {"u-turn", swept(disk({1}), polyline({{0, 0, 0}, {10, 0, 0}, {5, 0, 0}})),
       "Swept disk directrix reverses at a vertex"},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    expect_error([&] { sweep_disk_to_polyhedron(*r.sweep, s_); }, r.message);
  }
}

// Sizes that would exhaust memory and coordinates whose arithmetic overflows are
// refused with a clear error instead of a huge or non-finite shell.
TEST(SweepDiskLimits, UnboundedSizesAndOverflowAreRefused) {
  // With 100000 segments per circle the eleven rings of the third row pass the vertex limit. A
  // radius of 2e12 at default settings already exceeds the per-curve segment limit.
  settings defaults;
  settings dense;
  dense.get<settings_detail::CircleSegments>() = 100000;
  auto huge_circle = std::make_shared<edge>();
  huge_circle->basis = circle_of(2e12);
  huge_circle->start = 0.0;
  huge_circle->end = pi;
  struct row {
    char const* name;
    settings const* s;
    std::shared_ptr<sweep_along_curve> sweep;
    std::string message;
  } const rows[] = {
      {"disk of radius 2e12", &defaults, swept(disk({2e12}), polyline({{0, 0, 0}, {0, 0, 1}})),
       "Curve polygon exceeds the maximum segment count"},
      {"directrix arc of radius 2e12", &defaults, swept(disk({1}), huge_circle),
       "Curve polygon exceeds the maximum segment count"},
      {"rings past the vertex limit", &dense,
       swept(disk({1}), polyline({{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}, {0, 0, 4}, {0, 0, 5},
                                  {0, 0, 6}, {0, 0, 7}, {0, 0, 8}, {0, 0, 9}, {0, 0, 10}})),
       "Swept disk exceeds the maximum vertex count"},
      {"directrix across the whole double range", &defaults,
       swept(disk({1}), polyline({{-1e308, 0, 0}, {1e308, 0, 0}})),
       "Swept disk has non-finite coordinates"},
      {"disk too large for the directrix position", &defaults,
       swept(disk({1e308}), polyline({{0, 1.7e308, 0}, {0, 1.7e308, 1}})),
       "Swept disk has non-finite coordinates"},
      {"first edge of zero length gives no end tangent", &defaults,
       swept(disk({1}), polyline({{0, 0, 0}, {0, 0, 0}, {0, 0, 1}})),
       "Swept disk directrix has a degenerate tangent"},
  };
  // The span from -1e308 to 1e308 is 2e308, above the largest double near 1.8e308. A disk of
  // radius 1e308 centred at y 1.7e308 overflows the same way.
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    expect_error([&] { sweep_disk_to_polyhedron(*r.sweep, *r.s); }, r.message);
  }
}

// On the radius-3 arc from 0 to pi/2, curve_sense false runs clockwise the long way round and
// orientation false walks the arc backwards. Both together start at pi/2 heading towards pi. The
// expected tangents are unit vectors whatever the radius.
TEST(DirectrixEndTangent, QuarterArc) {
  struct row {
    char const* name;
    std::optional<bool> sense, orientation;
    Vector3d start, end;
  } const rows[] = {
      {"forward", {}, {}, {0, 1, 0}, {-1, 0, 0}},
      {"sense true", true, true, {0, 1, 0}, {-1, 0, 0}},
      // Clockwise from angle 0 round to pi/2.
      {"sense false", false, {}, {0, -1, 0}, {1, 0, 0}},
      {"orientation false", {}, false, {1, 0, 0}, {0, -1, 0}},
      {"both false", false, false, {-1, 0, 0}, {0, 1, 0}},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    auto e = arc(circle_of(3), 0, pi / 2);
    e->curve_sense = r.sense;
    e->orientation = r.orientation;
    EXPECT_TRUE(directrix_end_tangent(e, false).isApprox(r.start, 1e-12));
    EXPECT_TRUE(directrix_end_tangent(e, true).isApprox(r.end, 1e-12));
    // Agrees with the edge's own polygon.
    settings s;
    // The 0.99 bound allows the first and last polygon chords to lag the true tangent by a few
    // degrees.
    auto const points = e->to_polygon(s);
    Vector3d const first = points[1].ccomponents() - points[0].ccomponents();
    Vector3d const last = points.back().ccomponents() - points[points.size() - 2].ccomponents();
    EXPECT_GT(first.normalized().dot(r.start), 0.99);
    EXPECT_GT(last.normalized().dot(r.end), 0.99);
  }
}

// On (0,0,0)-(2,0,0)-(2,0,3) the start tangent follows the first edge and the end tangent the
// last, and reversing the loop swaps and negates them. The placement's location (5, 5, 5) leaves
// tangents unchanged while its rotation takes local x to y, turning (-1, 0, 0) into (0, -1, 0).
TEST(DirectrixEndTangent, LoopsPlacementsAndStraightEdges) {
  auto const l = polyline({{0, 0, 0}, {2, 0, 0}, {2, 0, 3}});
  EXPECT_TRUE(directrix_end_tangent(l, false).isApprox(Vector3d(1, 0, 0)));
  EXPECT_TRUE(directrix_end_tangent(l, true).isApprox(Vector3d(0, 0, 1)));
  l->orientation = false;
  EXPECT_TRUE(directrix_end_tangent(l, false).isApprox(Vector3d(0, 0, -1)));
  EXPECT_TRUE(directrix_end_tangent(l, true).isApprox(Vector3d(-1, 0, 0)));
  l->matrix = std::make_shared<matrix4>(Vector3d(5, 5, 5), Vector3d(0, 0, 1), Vector3d(0, 1, 0));
  EXPECT_TRUE(directrix_end_tangent(l, true).isApprox(Vector3d(0, -1, 0)));

  // A single child edge of the polyline, reversed, gives the negated direction; an unbounded line
  // and a null item are both refused.
  auto const straight = l->children[0];
  straight->orientation = false;
  EXPECT_TRUE(directrix_end_tangent(straight, false).isApprox(Vector3d(-1, 0, 0)));
  expect_error([] { directrix_end_tangent(std::make_shared<line>(), false); },
               "Unsupported swept disk tangent");
  expect_error([] { directrix_end_tangent(nullptr, false); }, "Unsupported swept disk tangent");
}

}  // namespace
