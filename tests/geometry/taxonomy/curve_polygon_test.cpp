/*
 * Tests how circles, lines, edges and loops become point lists through to_polygon. The tests cover
 * how the segment count comes from settings or from an explicit count, where points land after a
 * placement matrix, which inputs are refused and with what message, and how loops join, close and
 * reverse the polygons of their edges. Table-driven tests run each row under SCOPED_TRACE so that
 * a failing row reports its name. Positions are read through ccomponents() and compared with tight
 * tolerances.
 */
#include "support/expect_throw.h"

#include <quorvane/geometry/conversion/settings.h>
#include <quorvane/geometry/taxonomy/collection.h>
#include <quorvane/geometry/taxonomy/curve.h>
#include <quorvane/geometry/taxonomy/matrix4.h>

#include <gtest/gtest.h>

#include "geometry/geometry_test_support.h"

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

namespace {

using namespace quorvane::geom;
using namespace quorvane::geom::taxonomy;
using Eigen::Vector3d;
using quorvane::test::error_text;

using geometry_test_support::pi;
// Infinite trims on both sides ask for the whole parameter range. The circle rows read this as one
// full turn, while a line refuses it.
double const inf = std::numeric_limits<double>::infinity();

using geometry_test_support::pt;

// Circles made here have no placement, so each of their points should lie at exactly the radius
// from the origin, which is what the segment-count loop checks.
std::shared_ptr<circle> make_circle(double r) {
  auto c = std::make_shared<circle>();
  c->radius = r;
  return c;
}

// A full turn of n segments yields n + 1 points, because the last point repeats the first. An
// explicit count of 5 gives 6 points. A fixed count of 2 still gives 4 points, so counts below
// three are raised to three. A fixed 16 per turn over a quarter turn gives 4 segments and 5
// points.
TEST(CurvePolygon, CircleSegmentCounts) {
  settings defaults;
  settings fixed2, fixed16;
  fixed2.get<settings_detail::CircleSegments>() = 2;
  fixed16.get<settings_detail::CircleSegments>() = 16;
  struct row {
    char const* name;
    settings const* s;
    double radius, t0, t1;
    int n;
    std::size_t points;
  } const rows[] = {
      {"unit circle by linear deflection", &defaults, 1, -inf, inf, 0, 72},
      {"tiny circle by angular deflection", &defaults, 0.001, -inf, inf, 0, 14},
      {"smaller circle", &defaults, 0.0001, -inf, inf, 0, 14},
      {"fixed count below three", &fixed2, 1, -inf, inf, 0, 4},
      {"fixed count on a quarter", &fixed16, 1, 0, pi / 2, 0, 5},
      {"explicit count wins", &fixed16, 1, -inf, inf, 5, 6},
      {"more than one turn", &defaults, 0.001, -1.9 * pi, 1.9 * pi, 0, 25},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    // An n of 0 leaves the count to the settings; a nonzero n overrides even a fixed
    // CircleSegments setting.
    auto const points = make_circle(r.radius)->to_polygon(*r.s, r.t0, r.t1, r.n);
    ASSERT_EQ(points.size(), r.points);
    for (auto const& p : points) EXPECT_NEAR(p.ccomponents().norm(), r.radius, 1e-12);
  }
}

TEST(CurvePolygon, FullCirclePointsLieOnTheCircleAndClose) {
  settings s;
  auto c = make_circle(1);
  c->matrix = std::make_shared<matrix4>(Vector3d(3, 0, 0), Vector3d::UnitZ(), Vector3d::UnitX());
  // The item counter is read before and after, so the test proves that exactly one item is created
  // per returned point and no temporaries are left behind.
  int const before = item::counter_.load();
  auto const points = c->to_polygon(s, -inf, inf, 0);
  EXPECT_EQ(item::counter_.load() - before, 72);
  ASSERT_EQ(points.size(), 72u);
  for (std::size_t i = 0; i < points.size(); ++i) {
    // The 72 points span 71 equal steps of a full turn, so point i sits at angle i times 2 pi over
    // 71, and the first and last points share angle 0.
    double const a = i * 6.283185307179586 / 71;
    Vector3d const expected(3 + std::cos(a), std::sin(a), 0);
    EXPECT_LT((points[i].ccomponents() - expected).norm(), 1e-12);
  }
  EXPECT_LT((points.front().ccomponents() - points.back().ccomponents()).norm(), 1e-12);
}

TEST(CurvePolygon, HalfCircleRunsCounterClockwiseFromStart) {
  settings s;
  // Trims from pi to 0 with 2 segments run counterclockwise through 3 pi / 2 to 2 pi, so the
  // middle point is (0, -1, 0) and not (0, 1, 0).
  auto const points = make_circle(1)->to_polygon(s, pi, 0, 2);
  ASSERT_EQ(points.size(), 3u);
  EXPECT_LT((points[1].ccomponents() - Vector3d(0, -1, 0)).norm(), 1e-12);
}

TEST(CurvePolygon, LinesAndRefusals) {
  settings s;
  line l;
  // The default line runs along z, so parameter 3 lands at (0, 0, 3). A count of 0 gives just the
  // two trim points, and a count of 4 gives 5 points.
  auto const two = l.to_polygon(s, 1, 3, 0);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].ccomponents(), Vector3d(0, 0, 3));
  EXPECT_EQ(l.to_polygon(s, 0, 4, 4).size(), 5u);
  EXPECT_THROW(l.to_polygon(s, -inf, inf, 0), std::runtime_error);
  EXPECT_EQ(error_text<std::runtime_error>([&] { make_circle(1)->to_polygon(s, 0, inf, 0); }),
            "Cannot represent infinite curve segment");
  EXPECT_EQ(error_text<std::runtime_error>([&] { bspline_curve().to_polygon(s, 0, 1, 0); }),
            "Polygonal approximation not implemented on this curve type");
}

// Counts that would need absurd memory, or whose arithmetic would overflow an int, are
// refused before anything is allocated; so are points that overflow.
TEST(CurvePolygon, UnboundedCountsAndOverflowAreRefused) {
  settings defaults;
  settings fine;
  fine.get<settings_detail::AngularDeflection>() = 1e-12;
  settings many;
  many.get<settings_detail::CircleSegments>() = std::numeric_limits<int>::max();
  // The placement puts the origin at 1e308, so adding a radius or a parameter of 1e308 overflows
  // to infinity. That is what the non-finite rows rely on.
  auto const far = std::make_shared<matrix4>(Vector3d(1e308, 0, 0), Vector3d::UnitZ(),
                                             Vector3d::UnitX());
  auto const far_circle = [&] {
    auto c = make_circle(1e308);
    c->matrix = far;
    return c;
  };
  int const int_max = std::numeric_limits<int>::max();
  char const* const too_many = "Curve polygon exceeds the maximum segment count";
  char const* const non_finite = "Curve polygon has non-finite coordinates";
  struct row {
    char const* name;
    std::function<void()> call;
    char const* message;
  } const rows[] = {
      {"circle of radius 2e12", [&] { make_circle(2e12)->to_polygon(defaults, -inf, inf, 0); },
       too_many},
      {"angular deflection 1e-12", [&] { make_circle(1)->to_polygon(fine, -inf, inf, 0); },
       too_many},
      {"circle segments setting at the int limit",
       [&] { make_circle(1)->to_polygon(many, -inf, inf, 0); }, too_many},
      {"line of INT_MAX segments", [&] { line().to_polygon(defaults, 0, 1, int_max); }, too_many},
      {"circle of one segment past the limit",
       [&] { make_circle(1)->to_polygon(defaults, 0, 1, max_polygon_segments + 1); }, too_many},
      {"straight edge of INT_MAX segments",
       [&] {
         edge e(pt(0, 0, 0), pt(1, 0, 0));
         // A straight edge takes its count from segment_count, and this count goes through the
         // same limit as explicit counts.
         e.segment_count = int_max;
         e.to_polygon(defaults);
       },
       too_many},
      {"trimmed circle of radius 2e12",
       [&] {
         edge e;
         // An edge with only a basis and no trims is refused like the untrimmed circle of the same
         // radius.
         e.basis = make_circle(2e12);
         e.to_polygon(defaults);
       },
       too_many},
      {"circle placed beyond the largest double",
       [&] { far_circle()->to_polygon(defaults, -inf, inf, 4); }, non_finite},
      {"line placed beyond the largest double",
       [&] {
         line l;
         l.matrix = std::make_shared<matrix4>(Vector3d(1e308, 0, 0), Vector3d::UnitX(),
                                              Vector3d::UnitY());
         l.to_polygon(defaults, 0, 1e308, 1);
       },
       non_finite},
      {"edge placed beyond the largest double",
       [&] {
         edge e(pt(1e308, 0, 0), pt(1e308, 1, 0));
         e.matrix = far;
         e.to_polygon(defaults);
       },
       non_finite},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    // error_text catches the runtime_error thrown by the call and returns its message, so each row
    // is checked against the exact text.
    EXPECT_EQ(error_text<std::runtime_error>(r.call), r.message);
  }
  // The limit itself is still served.
  EXPECT_EQ(line().to_polygon(defaults, 0, 1, 1000).size(), 1001u);
}

// Trims that meet up to the precision bound a full turn whatever the sense, as equal
// trims do; trims farther apart bound an arc.
TEST(CurvePolygon, TrimsCoincidingUpToPrecisionAreAFullTurn) {
  settings defaults;
  settings coarse;
  coarse.get<settings_detail::Precision>() = 0.01;
  // Builds a trim point on the unit circle at angle a. The edge has to map each point back to a
  // parameter, so 2 pi and 0 give the same position.
  auto const at = [](double a) { return pt(std::cos(a), std::sin(a), 0); };
  struct row {
    char const* name;
    settings const* s;
    trim start, end;
    bool sense;
    std::size_t points;
  } const rows[] = {
      {"equal points, with the sense", &defaults, at(0), at(0), true, 72},
      {"equal points, against the sense", &defaults, at(0), at(0), false, 72},
      {"end evaluated at 2 pi, with the sense", &defaults, at(0), at(2 * pi), true, 72},
      {"end evaluated at 2 pi, against the sense", &defaults, at(0), at(2 * pi), false, 72},
      {"start evaluated at 2 pi, with the sense", &defaults, at(2 * pi), at(0), true, 72},
      {"start evaluated at 2 pi, against the sense", &defaults, at(2 * pi), at(0), false, 72},
      {"a thousandth apart, with the sense", &defaults, at(0), at(-0.001), true, 72},
      {"a thousandth apart, against the sense", &defaults, at(0), at(-0.001), false, 2},
      {"a thousandth apart within a coarse precision", &coarse, at(0), at(-0.001), false, 72},
  };
  // Trims a thousandth apart run almost a full turn with the sense, giving 72 points, but only a
  // short arc against it, giving 2 points. Under a precision of 0.01 the same trims count as
  // equal, so they give a full turn.
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    edge e;
    e.basis = make_circle(1);
    e.start = r.start;
    e.end = r.end;
    e.curve_sense = r.sense;
    auto const points = e.to_polygon(*r.s);
    ASSERT_EQ(points.size(), r.points);
    // Each case starts at (1, 0, 0) whatever the sense. The looser tolerance allows for trims
    // given as points rather than parameters.
    EXPECT_LT((points.front().ccomponents() - Vector3d(1, 0, 0)).norm(), 1e-9);
  }
}

TEST(CurvePolygon, StraightEdgesBySegmentCount) {
  settings s;
  edge e(pt(0, 0, 0), pt(4, 0, 0));
  // Counts of 0 and 1 both give just the two end points.
  for (int count : {0, 1}) {
    e.segment_count = count;
    EXPECT_EQ(e.to_polygon(s).size(), 2u);
  }
  e.segment_count = 4;
  auto const points = e.to_polygon(s);
  ASSERT_EQ(points.size(), 5u);
  // Four segments over a length of 4 put points at whole numbers, so exact equality holds here.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(points[i].ccomponents(), Vector3d(i, 0, 0));
  e.reverse();
  EXPECT_EQ(e.to_polygon(s).front().ccomponents(), Vector3d(4, 0, 0));
}

TEST(CurvePolygon, ClockwiseTrimmedArc) {
  settings s;
  edge e;
  e.basis = make_circle(1);
  e.start = 0.0;
  e.end = pi / 2;
  e.curve_sense = false;
  // Against the sense, the arc from 0 to pi / 2 runs clockwise the long way, three quarter turns.
  // Three segments step by -pi / 2 through (0, -1, 0) and (-1, 0, 0) before ending at (0, 1, 0).
  e.segment_count = 3;
  auto const points = e.to_polygon(s);
  ASSERT_EQ(points.size(), 4u);
  EXPECT_LT((points[0].ccomponents() - Vector3d(1, 0, 0)).norm(), 1e-12);
  EXPECT_LT((points[1].ccomponents() - Vector3d(0, -1, 0)).norm(), 1e-12);
  EXPECT_LT((points[3].ccomponents() - Vector3d(0, 1, 0)).norm(), 1e-12);

  edge unsupported;
  unsupported.basis = std::make_shared<bspline_curve>();
  EXPECT_THROW(unsupported.to_polygon(s), std::runtime_error);
}

TEST(CurvePolygon, LoopJoinsEdgesAndClosesOnRequest) {
  settings s;
  auto a = pt(0, 0, 0), b = pt(1, 0, 0), c = pt(1, 1, 0);
  loop l;
  // The second edge starts 1e-6 from the end of the first, so the two points merge and the loop
  // has 3 points. Closing appends the first point again as the same item, which the id check
  // shows.
  l.children = {std::make_shared<edge>(a, b), std::make_shared<edge>(pt(1, 0, 0.000001), c)};
  auto points = l.to_polygon(s);
  EXPECT_EQ(points.size(), 3u);
  l.closed = true;
  points = l.to_polygon(s);
  ASSERT_EQ(points.size(), 4u);
  EXPECT_EQ(points.back().id, points.front().id);

  loop gap;
  // A gap of 1 is too wide to merge, so both points stay: 2 + 2 = 4.
  gap.children = {std::make_shared<edge>(a, b), std::make_shared<edge>(pt(2, 0, 0), c)};
  EXPECT_EQ(gap.to_polygon(s).size(), 4u);

  loop returns;
  returns.closed = true;
  // The last point lies within 1e-6 of the first, so closing adds nothing and 3 points remain.
  returns.children = {std::make_shared<edge>(a, b), std::make_shared<edge>(b, pt(0, 0, 1e-6))};
  EXPECT_EQ(returns.to_polygon(s).size(), 3u);

  EXPECT_TRUE(loop().to_polygon(s).empty());
}

TEST(CurvePolygon, ZeroLengthEdgeKeepsSecondPoint) {
  settings s;
  auto a = pt(0, 0, 0), b = pt(1, 0, 0);
  loop l;
  // The zero-length edge contributes b twice. Joining merges only its start with the previous end,
  // so its own end point stays as a second b.
  l.children = {std::make_shared<edge>(a, b), std::make_shared<edge>(b, b)};
  auto const points = l.to_polygon(s);
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[1].ccomponents(), points[2].ccomponents());
}

TEST(CurvePolygon, LoopOrientationAndPlacement) {
  settings s;
  loop l;
  l.children = {std::make_shared<edge>(pt(0, 0, 0), pt(1, 0, 0))};
  // Orientation false reverses the point order. The placement then lifts both points by 2 along z,
  // so (1, 0, 0) comes first as (1, 0, 2).
  l.orientation = false;
  l.matrix = std::make_shared<matrix4>(Vector3d(0, 0, 2), Vector3d::UnitZ(), Vector3d::UnitX());
  auto const points = l.to_polygon(s);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].ccomponents(), Vector3d(1, 0, 2));
  EXPECT_EQ(points[1].ccomponents(), Vector3d(0, 0, 2));
}

}  // namespace
