/*
 * Tests for profile construction and cleanup. polygon_from_points chains shared point objects into
 * edges. profile_helper builds a loop from 2D points with optional corner radii and places it
 * under a matrix. fillet_loop replaces corners of a straight loop in place with circle arcs. It
 * skips corners that do not fit and logs one warning for all of them. The two overloads of
 * remove_duplicate_points_from_loop drop points that lie within a tolerance of a neighbour. The
 * tagged overload merges the tags of the points it drops.
 */
#include <quorvane/geometry/loft/profile_helpers.h>
#include <quorvane/geometry/taxonomy/curve.h>
#include <quorvane/parse/core/logger.h>

#include <gtest/gtest.h>

#include "geometry/geometry_test_support.h"

#include <cmath>

namespace {

using namespace quorvane::geom;
using namespace quorvane::geom::taxonomy;
using namespace geometry_test_support;
using quorvane::logger;
using Eigen::Vector3d;

// Both helpers read the point alternative of an edge's start or end variant. They throw if the
// edge holds a parameter instead.
std::shared_ptr<point3> const& start_point(edge const& e) { return std::get<1>(e.start); }
std::shared_ptr<point3> const& end_point(edge const& e) { return std::get<1>(e.end); }


// The fixture's tests check messages through logger::root().
class ProfileLog : public root_log_records {};

std::shared_ptr<loop> closed_unit_square() {
  auto a = pt(0, 0, 0), b = pt(1, 0, 0), c = pt(1, 1, 0), d = pt(0, 1, 0);
  // Point a is passed again at the end, so four edges close the square on one shared point object.
  return polygon_from_points({a, b, c, d, a}, true);
}

TEST(ProfileHelpers, PolygonFromPointsSharesPoints) {
  auto a = pt(0, 0, 0), b = pt(1, 0, 0), c = pt(1, 1, 0);
  // The false argument lands in external. The closed flag stays unset even though the last edge
  // returns to a.
  auto ring = polygon_from_points({a, b, c, a}, false);
  EXPECT_EQ(ring->external, false);
  EXPECT_FALSE(ring->closed);
  ASSERT_EQ(ring->children.size(), 3u);
  EXPECT_EQ(end_point(*ring->children[0]), start_point(*ring->children[1]));
  EXPECT_EQ(end_point(*ring->children[2]), a);
  EXPECT_EQ(polygon_from_points({a, b, c}, true)->children.size(), 2u);
  EXPECT_TRUE(polygon_from_points({a}, true)->children.empty());
  // Three entries with a null in the middle yield a single edge.
  EXPECT_EQ(polygon_from_points({a, nullptr, c}, true)->children.size(), 1u);
}

TEST(ProfileHelpers, SquareProfileWithoutRadii) {
  auto l = profile_helper(nullptr, {{{0, 0}, {}}, {{1, 0}, {}}, {{1, 1}, {}}, {{0, 1}, {}}});
  ASSERT_EQ(l->children.size(), 4u);
  EXPECT_EQ(l->external, true);
  EXPECT_FALSE(l->closed);
  for (std::size_t i = 0; i < 4; ++i) {
    auto const& e = *l->children[i];
    auto const& next = *l->children[(i + 1) % 4];
    EXPECT_FALSE(e.basis);
    // Consecutive edges end and start at equal coordinates but on distinct point objects. The loop
    // is external and not closed.
    EXPECT_NE(end_point(e), start_point(next));
    EXPECT_EQ(end_point(e)->ccomponents(), start_point(next)->ccomponents());
  }
  EXPECT_TRUE(profile_helper(nullptr, {})->children.empty());
}

TEST(ProfileHelpers, FilletedProfileCorners) {
  struct row {
    char const* name;
    std::vector<profile_point> points;
    std::size_t corner;  // index of the filleted point
    // Each row gives the filleted corner's index, where the previous straight edge must end, where
    // the next must start, the arc centre and the expected sense.
    Vector3d previous_end, next_start, centre;
    bool sense;
  } const rows[] = {
      {"counter-clockwise square",
       {{{0, 0}, {}}, {{1, 0}, 0.25}, {{1, 1}, {}}, {{0, 1}, {}}},
       1, {0.75, 0, 0}, {1, 0.25, 0}, {0.75, 0.25, 0}, true},
      {"clockwise square",
       {{{0, 0}, {}}, {{0, 1}, {}}, {{1, 1}, {}}, {{1, 0}, {}}},
       2, {0.75, 1, 0}, {1, 0.75, 0}, {0.75, 0.75, 0}, false},
  };
  for (auto r : rows) {
    SCOPED_TRACE(r.name);
    // rows is const, but r is a copy, so the radius can be set on it. Row 2 puts its 0.25 radius
    // on the corner at (1,1).
    if (r.corner == 2) r.points[2].radius = 0.25;
    auto l = profile_helper(nullptr, r.points);
    ASSERT_EQ(l->children.size(), 5u);
    auto const& before = *l->children[r.corner - 1];
    auto const& arc = *l->children[r.corner];
    auto const& after = *l->children[r.corner + 1];
    // For the counter-clockwise row, a 0.25 fillet at (1,0) trims the incoming edge back to
    // (0.75,0) and starts the outgoing edge at (1,0.25). The centre is at (0.75,0.25), and the
    // sense is true.
    expect_near(end_point(before)->ccomponents(), r.previous_end);
    expect_near(start_point(after)->ccomponents(), r.next_start);
    ASSERT_TRUE(arc.basis);
    auto const& c = static_cast<circle const&>(*arc.basis);
    EXPECT_EQ(c.radius, 0.25);
    EXPECT_EQ(c.matrix->tag, 4);
    expect_near(c.matrix->ccomponents().block<3, 1>(0, 3), r.centre);
    EXPECT_EQ(arc.curve_sense, r.sense);
    // The arc starts and ends on the very point objects of its neighbours, not on copies.
    EXPECT_EQ(start_point(arc), end_point(before));
    EXPECT_EQ(end_point(arc), start_point(after));
  }
}

TEST(ProfileHelpers, RadiusAtFirstPointStartsTheLoopWithTheArc) {
  // A radius at the first point puts the arc at index 0 and the first straight edge after it.
  auto l = profile_helper(nullptr, {{{0, 0}, 0.1}, {{1, 0}, {}}, {{1, 1}, {}}, {{0, 1}, {}}});
  ASSERT_EQ(l->children.size(), 5u);
  EXPECT_TRUE(l->children[0]->basis);
  EXPECT_FALSE(l->children[1]->basis);
}

TEST(ProfileHelpers, ProfilePlacementOnlyMovesInThePlane) {
  std::vector<profile_point> const square = {{{0.1, 0.2}, {}}, {{1, 0}, {}}, {{1, 1}, {}}};
  Eigen::Matrix4d near_identity = Eigen::Matrix4d::Identity();
  near_identity(0, 0) += 1e-14;
  auto l = profile_helper(std::make_shared<matrix4>(near_identity), square);
  EXPECT_EQ(start_point(*l->children[0])->ccomponents(), Vector3d(0.1, 0.2, 0));

  auto lifted = std::make_shared<matrix4>(Vector3d(5, 0, 7), Vector3d::UnitZ(), Vector3d::UnitY());
  auto m = profile_helper(lifted, square);
  expect_near(start_point(*m->children[0])->ccomponents(), Vector3d(4.8, 0.1, 0));
  for (auto const& e : m->children) EXPECT_EQ(end_point(*e)->ccomponents().z(), 0);
}

TEST_F(ProfileLog, FilletLoopOnClosedSquare) {
  auto l = closed_unit_square();
  // fillet_loop edits the loop in place and returns the same pointer. All four corners are
  // filleted, including the one where the last edge meets the first, which gives eight edges.
  EXPECT_EQ(fillet_loop(l, 0.25, 0), l);
  ASSERT_EQ(l->children.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    auto const& e = *l->children[i];
    if (i % 2 == 0) {
      ASSERT_TRUE(e.basis);
      EXPECT_EQ(static_cast<circle const&>(*e.basis).radius, 0.25);
      EXPECT_FALSE(e.curve_sense);
    } else {
      EXPECT_FALSE(e.basis);
      // Each side of length 1 loses 0.25 at both ends, leaving 0.5.
      EXPECT_NEAR((end_point(e)->ccomponents() - start_point(e)->ccomponents()).norm(), 0.5, 1e-12);
    }
  }
  // Index 0 holds the corner at a, so index 2 holds the corner at (1,0,0). That corner's circle is
  // centred at (0.75,0.25,0) with its axis along +z.
  auto const& first_arc = *l->children[2];
  auto const& c = static_cast<circle const&>(*first_arc.basis);
  expect_near(c.matrix->ccomponents().block<3, 1>(0, 3), Vector3d(0.75, 0.25, 0));
  expect_near(c.matrix->ccomponents().block<3, 1>(0, 2), Vector3d(0, 0, 1));
  EXPECT_TRUE(logger::root().messages().empty());
}

TEST_F(ProfileLog, FilletLoopSkipsOversizedCornersWithOneWarning) {
  auto l = closed_unit_square();
  l->closed = true;
  // Two fillets of 0.6 on a side of length 1 need 1.2, so every corner is skipped. Only one
  // warning is logged, and it counts the four skipped corners.
  fillet_loop(l, 0.6, 0);
  EXPECT_EQ(l->children.size(), 4u);
  ASSERT_EQ(logger::root().messages().size(), 1u);
  auto const& m = logger::root().messages()[0];
  EXPECT_STREQ(m.code, "GEO330");
  EXPECT_EQ(m.severity, logger::warning);
  EXPECT_EQ(m.message, "Skipped 4 fillets with a radius exceeding the segment length on:");
}

TEST_F(ProfileLog, OpenPolylineEndEdgesTakeTheWholeLength) {
  auto a = pt(0, 0, 0), b = pt(1, 0, 0), c = pt(1, 1, 0);
  auto open = polygon_from_points({a, b, c}, true);
  // On an open polyline, an end edge can give its whole length to the one corner. So the radius 1
  // fillet at b fits, making three edges. Once closed, each edge is shared by two corners, the
  // fillet is skipped and one warning is logged.
  fillet_loop(open, 1.0, 0);
  EXPECT_EQ(open->children.size(), 3u);
  auto closed = polygon_from_points({a, b, c}, true);
  closed->closed = true;
  fillet_loop(closed, 1.0, 0);
  EXPECT_EQ(closed->children.size(), 2u);
  EXPECT_EQ(logger::root().count("GEO330"), 1u);
}

TEST_F(ProfileLog, MinimumLengthKeepsCornersSharpSilently) {
  auto l = closed_unit_square();
  fillet_loop(l, 0.25, 0.4);  // the chord of each arc is 0.25 * sqrt(2) < 0.4
  EXPECT_EQ(l->children.size(), 4u);
  auto m = closed_unit_square();
  // An edge shorter than the minimum length is not filleted either, and no warning is logged.
  fillet_loop(m, 0.25, 1.5);  // longer than every edge
  EXPECT_EQ(m->children.size(), 4u);
  EXPECT_TRUE(logger::root().messages().empty());
}

TEST(ProfileHelpers, FilletLoopRefusesParameterTrims) {
  auto l = std::make_shared<loop>();
  auto e = std::make_shared<edge>();
  e->start = 0.0;
  e->end = pt(1, 0, 0);
  l->children = {e};
  // The start holds a parameter rather than a point, so reading it throws. The loop is left
  // unchanged.
  EXPECT_THROW(fillet_loop(l, 0.1, 0), std::bad_variant_access);
  EXPECT_EQ(std::get<2>(l->children[0]->start), 0.0);
}

TEST(ProfileHelpers, RemoveDuplicatePoints) {
  struct row {
    char const* name;
    std::vector<Vector3d> points;
    bool closed;
    std::vector<std::size_t> kept;
  } const rows[] = {
      {"closed keeps the first", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0.001, 0, 0}}, true, {0, 1, 2}},
      {"open removes the later", {{0, 0, 0}, {0.001, 0, 0}, {1, 0, 0}}, false, {0, 2}},
      {"open keeps the last", {{0, 0, 0}, {1, 0, 0}, {1.001, 0, 0}}, false, {0, 2}},
      {"closed all close", {{0, 0, 0}, {0.001, 0, 0}, {0, 0.001, 0}}, true, {}},
      {"open all close", {{0, 0, 0}, {0.001, 0, 0}, {0, 0.001, 0}}, false, {2}},
      {"nothing close", {{0, 0, 0}, {1, 0, 0}}, true, {0, 1}},
      {"empty", {}, true, {}},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::shared_ptr<point3>> points;
    for (auto const& p : r.points) points.push_back(std::make_shared<point3>(p));
    auto const original = points;
    // Rows are checked by identity: kept points must be the original objects in their original
    // order.
    remove_duplicate_points_from_loop(points, r.closed, 0.01);
    ASSERT_EQ(points.size(), r.kept.size());
    for (std::size_t i = 0; i < r.kept.size(); ++i) EXPECT_EQ(points[i], original[r.kept[i]]);
  }
  std::vector<std::shared_ptr<point3>> same = {pt(0, 0, 0), pt(0, 0, 0)};
  // With a tolerance of 0, two coincident points both stay.
  remove_duplicate_points_from_loop(same, true, 0);
  EXPECT_EQ(same.size(), 2u);
}

TEST(ProfileHelpers, TaggedDuplicatesMergeTheirTags) {
  auto a1 = pt(0, 0, 0), a2 = pt(0, 0, 0), b = pt(1, 0, 0), a3 = pt(0, 0, 0);
  // a1 and a2 coincide. The later object, a2, is kept and carries both tags x and y.
  auto const merged = remove_duplicate_points_from_loop({a1, a2, b}, {"x", "y", "z"});
  ASSERT_EQ(merged.first.size(), 2u);
  EXPECT_EQ(merged.first[0], a2);
  EXPECT_EQ(merged.second[0], (std::set<std::string>{"x", "y"}));
  EXPECT_EQ(merged.second[1], (std::set<std::string>{"z"}));

  // Four tags for three points: the extra tag w joins the first vertex's set, while a3 stays a
  // separate point.
  auto const ring = remove_duplicate_points_from_loop({a1, b, a3}, {"x", "y", "z", "w"});
  EXPECT_EQ(ring.first.size(), 3u);
  EXPECT_EQ(ring.second[0], (std::set<std::string>{"x", "w"}));

  // Points with NaN coordinates are never found close, so both stay. Empty points give empty
  // results whatever tags are passed.
  auto const nan = remove_duplicate_points_from_loop({pt(NAN, 0, 0), pt(NAN, 0, 0)}, {});
  EXPECT_EQ(nan.first.size(), 2u);
  auto const empty = remove_duplicate_points_from_loop({}, {"x"});
  EXPECT_TRUE(empty.first.empty());
  EXPECT_TRUE(empty.second.empty());
}

}  // namespace
