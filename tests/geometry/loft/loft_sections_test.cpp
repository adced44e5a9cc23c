/*
 * Tests for preparing loft sections. make_compatible_sections returns a new loft that shares the
 * source axis and holds copies of each face or loop, leaving the source objects unchanged.
 * Straight edges keep their ids and point objects and get one segment each. Curved edges are
 * either counted or cut into straight pieces, depending on what they face in the other sections.
 * Mismatched section types, boundaries, seams or orientations throw errors whose texts the tests
 * pin exactly. make_polygonal_sections builds on this and rebuilds reversed or curved loops as
 * forward polylines.
 */
#include <quorvane/geometry/conversion/settings.h>
#include <quorvane/geometry/loft/loft_sections.h>
#include <quorvane/geometry/loft/profile_helpers.h>
#include <quorvane/geometry/taxonomy/curve.h>
#include <quorvane/geometry/taxonomy/matrix4.h>
#include <quorvane/geometry/taxonomy/surface.h>

#include <gtest/gtest.h>

#include "geometry/geometry_test_support.h"

#include <functional>
#include <stdexcept>

namespace {

using namespace quorvane::geom;
using namespace quorvane::geom::taxonomy;
using namespace geometry_test_support;
using Eigen::Vector3d;

// Four quarter arcs of one circle.
std::shared_ptr<loop> quarters(double radius = 1) {
  // The four arcs span 0 to pi/2, pi/2 to pi, pi to 3pi/2 and 3pi/2 to 2pi, so they join end to
  // end around one circle.
  auto c = circle_of(radius);
  auto l = std::make_shared<loop>();
  l->external = true;
  for (int i = 0; i < 4; ++i) l->children.push_back(arc(c, i * pi / 2, (i + 1) * pi / 2));
  return l;
}

// A single arc covering the whole circle, with its seam at t0. With t0 = 0.5 the seam is not where
// it is for t0 = 0, which the seam tests rely on; sense stays unset unless given.
std::shared_ptr<loop> full_circle(double t0, std::optional<bool> sense = {}) {
  auto l = std::make_shared<loop>();
  auto e = arc(circle_of(1), t0, t0 + 2 * pi);
  e->curve_sense = sense;
  l->children.push_back(e);
  return l;
}

TEST(LoftSections, IsPolygonal) {
  // A loft with no sections is not polygonal.
  EXPECT_FALSE(is_polygonal_loft(*loft_of({})));
  auto straight = loft_of({square(), square()});
  EXPECT_TRUE(straight->is_polygonal());
  straight->axis = quarters()->children[0];
  EXPECT_FALSE(is_polygonal_loft(*straight));
  straight->axis = std::make_shared<edge>(pt(0, 0), pt(0, 0, 1));
  EXPECT_TRUE(is_polygonal_loft(*straight));
  // A section made of arcs makes the loft non-polygonal even when the other section is straight.
  EXPECT_FALSE(is_polygonal_loft(*loft_of({square(), quarters()})));
}

TEST(LoftSections, StraightSquaresKeepTheirEdges) {
  settings s;
  auto const a = square();
  auto const source = loft_of({a, square(1, 1)});
  source->axis = std::make_shared<edge>(pt(0, 0), pt(0, 0, 1));
  auto const result = make_compatible_sections(*source, s);
  // The result is a new loft with its own id, but the axis pointer is the same one, not a copy.
  EXPECT_NE(result->id, source->id);
  EXPECT_EQ(result->axis, source->axis);
  ASSERT_EQ(result->children.size(), 2u);
  auto const l = std::dynamic_pointer_cast<loop>(result->children[0]);
  ASSERT_TRUE(l);
  // Each loop and edge is a fresh object. The edge keeps the source id and shares the same start
  // point object.
  EXPECT_NE(l, a);
  ASSERT_EQ(l->children.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NE(l->children[i], a->children[i]);
    EXPECT_EQ(l->children[i]->id, a->children[i]->id);
    EXPECT_EQ(l->children[i]->segment_count, 1);
    EXPECT_EQ(std::get<1>(l->children[i]->start), std::get<1>(a->children[i]->start));
  }
  // The source is untouched.
  EXPECT_EQ(a->children[0]->segment_count, 0);
}

// A square of four straight edges faces four quarter arcs. Both sections are expected to come out
// as 4 × 3 = 12 straight pieces, each with no basis and a single segment.
TEST(LoftSections, CurvedAgainstStraightIsResampled) {
  settings s;
  auto const result = make_compatible_sections(*loft_of({square(2), quarters()}), s);
  for (auto const& section : result->children) {
    auto const l = std::dynamic_pointer_cast<loop>(section);
    ASSERT_EQ(l->children.size(), 12u);
    for (auto const& e : l->children) {
      EXPECT_FALSE(e->basis);
      EXPECT_EQ(e->segment_count, 1);
    }
    // Pieces of one source edge share their points; neighbouring source edges meet.
    for (std::size_t i = 1; i < 12; ++i) {
      auto const a = std::get<1>(l->children[i]->start);
      auto const b = std::get<1>(l->children[i - 1]->end);
      // For i = 1 and 2 both pieces come from the same source edge and must share one point
      // object. At i = 3, 6 and 9 a new source edge starts, so the points only need to agree in
      // value.
      if (i % 3 != 0) {
        EXPECT_EQ(a, b);
      } else {
        EXPECT_TRUE(a->ccomponents().isApprox(b->ccomponents(), 1e-12));
      }
    }
  }
  // The arc's thirds land on the circle.
  auto const curved = std::dynamic_pointer_cast<loop>(result->children[1]);
  // children[1] starts one third of the way along the first quarter arc, at angle pi/6. On a unit
  // circle that point has norm 1.
  EXPECT_NEAR(std::get<1>(curved->children[1]->start)->ccomponents().norm(), 1, 1e-12);
}

TEST(LoftSections, IdenticalCurvedEdgesAreOnlyCounted) {
  settings s;
  auto const q = quarters();
  auto const result = make_compatible_sections(*loft_of({q, quarters()}), s);
  // For two identical arc loops, each edge keeps its circle basis and only gets a count. The count
  // is the tessellated point count minus one. Requiring more than 3 makes sure the count is not
  // trivially small.
  int const expected = static_cast<int>(q->children[0]->to_polygon(s).size()) - 1;
  ASSERT_GT(expected, 3);
  for (auto const& section : result->children) {
    auto const l = std::dynamic_pointer_cast<loop>(section);
    ASSERT_EQ(l->children.size(), 4u);
    for (auto const& e : l->children) {
      EXPECT_TRUE(e->basis);
      EXPECT_EQ(e->segment_count, expected);
    }
  }
}

TEST(LoftSections, FaceBoundariesComeExteriorFirst) {
  settings s;
  auto outer = square(4);
  auto hole = square(1);
  outer->external = true;
  hole->external = false;
  // The hole is listed first and the outer loop second. The external flags should put the outer
  // loop first in the result.
  auto const f = face_of({hole, outer});
  f->basis = std::make_shared<plane>();
  auto const g = face_of({square(4), square(1)});
  g->children[0]->external = true;
  g->children[1]->external = false;
  auto const result = make_compatible_sections(*loft_of({f, g}), s);
  auto const rf = std::dynamic_pointer_cast<face>(result->children[0]);
  ASSERT_TRUE(rf);
  EXPECT_EQ(rf->basis, f->basis);
  ASSERT_EQ(rf->children.size(), 2u);
  EXPECT_EQ(rf->children[0]->external, true);
  // The outer loop is square(4), so its second edge starts at (4, 0, 0). That identifies it as the
  // first boundary.
  EXPECT_EQ(std::get<1>(rf->children[0]->children[1]->start)->ccomponents(), Vector3d(4, 0, 0));

  // Without flags neither of two loops is exterior: face order is kept.
  auto const h = face_of({square(1), square(4)});
  auto const k = face_of({square(1), square(4)});
  auto const unflagged = make_compatible_sections(*loft_of({h, k}), s);
  auto const ru = std::dynamic_pointer_cast<face>(unflagged->children[0]);
  // Here square(1) is still first, because its second edge starts at (1, 0, 0).
  EXPECT_EQ(std::get<1>(ru->children[0]->children[1]->start)->ccomponents(), Vector3d(1, 0, 0));
}

TEST(LoftSections, FullCircleSeams) {
  settings s;
  // A seam at 2pi lands where a seam at 0 does, and a sense of true is accepted against an unset
  // sense. A seam moved by 0.5 or a sense of false must throw.
  EXPECT_NO_THROW(make_compatible_sections(*loft_of({full_circle(0), full_circle(2 * pi)}), s));
  EXPECT_NO_THROW(
      make_compatible_sections(*loft_of({full_circle(0), full_circle(0, true)}), s));
  expect_error([&] { make_compatible_sections(*loft_of({full_circle(0), full_circle(0.5)}), s); },
               "Loft closed-edge seams or sweep directions do not correspond");
  expect_error(
      [&] { make_compatible_sections(*loft_of({full_circle(0), full_circle(0, false)}), s); },
      "Loft closed-edge seams or sweep directions do not correspond");
}

TEST(LoftSections, Refusals) {
  settings s;
  auto const curved_face = face_of({square()});
  curved_face->basis = std::make_shared<cylinder>();
  auto const unflagged_face = face_of({square()});
  auto const false_face = face_of({square()});
  false_face->children[0]->external = false;
  auto const three = ring({pt(0, 0), pt(1, 0), pt(0, 1)});
  auto const closed = square();
  closed->closed = true;
  auto const tagged = square();
  tagged->tags = std::vector<std::string>{"a", "b", "c", "d", "e"};
  auto const tagged_curve = quarters();
  tagged_curve->tags = std::vector<std::string>{"a", "b", "c", "d", "e"};
  auto const reversed_edge = square();
  // Edge 2 is copied before it is reversed, so the shared source edge of square() is not changed.
  // The error counts edges from 1, so it names edge 3.
  reversed_edge->children[2] = std::make_shared<edge>(*reversed_edge->children[2]);
  reversed_edge->children[2]->orientation = false;
  auto const unflagged_loop = square();
  auto const false_loop = square();
  false_loop->external = false;
  unflagged_loop->external.reset();

  struct row {
    char const* name;
    std::vector<std::shared_ptr<geom_item>> sections;
    std::string message;
  } const rows[] = {
      {"no sections", {}, "Loft has no sections"},
      {"curved face", {curved_face, face_of({square()})}, "Loft sections must be planar"},
      {"face then loop", {face_of({square()}), square()},
       "Incompatible loft section types: expected corresponding faces or loops"},
      {"loop then face", {square(), face_of({square()})},
       "Incompatible loft section types: expected corresponding faces or loops"},
      {"face without loops", {face_of({})}, "Loft profile boundary counts differ"},
      {"different loop counts", {face_of({square()}), face_of({square(), square()})},
       "Loft profile boundary counts differ"},
      {"exterior unset against false in a face loft", {unflagged_face, false_face},
       "Incompatible loft boundary 1: tags, closure, exterior or orientation differ"},
      {"closure differs", {square(), closed},
       "Incompatible loft boundary 1: tags, closure, exterior or orientation differ"},
      {"tags on one side", {square(), tagged},
       "Incompatible loft boundary 1: tags, closure, exterior or orientation differ"},
      {"tagged curve", {tagged, tagged_curve},
       "Curved loft boundaries with vertex tags are not supported"},
      {"edge counts", {square(), three}, "Loft boundary 1 edge counts differ without corresponding tags"},
      {"edge orientation", {square(), reversed_edge}, "Loft boundary 1 edge 3 orientations differ"},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    // SCOPED_TRACE adds the row name to any failure from expect_error.
    expect_error([&] { make_compatible_sections(*loft_of(r.sections), s); }, r.message);
  }
  // In a loop loft unset and false both read as not exterior.
  EXPECT_NO_THROW(make_compatible_sections(*loft_of({unflagged_loop, false_loop}), s));
}

TEST(LoftSections, PolygonalSections) {
  settings s;
  auto const a = square();
  auto const b = square(1, 1);
  auto const shared = make_polygonal_sections(*loft_of({a, b}), s);
  // Straight, unplaced, forward loops come through as the compatible copies themselves.
  auto const compatible = std::dynamic_pointer_cast<loop>(shared->children[0]);
  EXPECT_EQ(compatible->children.size(), 4u);
  EXPECT_EQ(compatible->children[0]->id, a->children[0]->id);

  auto const reversed = square();
  reversed->orientation = false;
  auto const other = square(1, 1);
  other->orientation = false;
  // Both loops are reversed, so they cannot pass through as copies. The rebuilt loop is forward,
  // closed and has no placement. Its first edge now runs from (0,0,0) to (0,1,0), opposite to the
  // square's own first edge.
  auto const rebuilt = make_polygonal_sections(*loft_of({reversed, other}), s);
  auto const r = std::dynamic_pointer_cast<loop>(rebuilt->children[0]);
  EXPECT_EQ(r->orientation, true);
  EXPECT_EQ(r->closed, true);
  EXPECT_FALSE(r->matrix);
  ASSERT_EQ(r->children.size(), 4u);
  EXPECT_EQ(std::get<1>(r->children[0]->start)->ccomponents(), Vector3d(0, 0, 0));
  EXPECT_EQ(std::get<1>(r->children[0]->end)->ccomponents(), Vector3d(0, 1, 0));
  // The closing edge ends on the same point object the first edge starts from.
  EXPECT_EQ(std::get<1>(r->children[3]->end), std::get<1>(r->children[0]->start));

  // Curved loops are tessellated; closure follows the points unless the flag is set.
  auto const curved = make_polygonal_sections(*loft_of({quarters(), quarters()}), s);
  auto const c = std::dynamic_pointer_cast<loop>(curved->children[0]);
  // The tessellated quarter circle ends where it began, so it comes out closed and the last edge
  // ends on the first start point.
  EXPECT_EQ(c->closed, true);
  EXPECT_EQ(std::get<1>(c->children.back()->end), std::get<1>(c->children.front()->start));
  auto const open_a = quarters();
  auto const open_b = quarters();
  open_a->closed = false;
  open_b->closed = false;
  auto const open = make_polygonal_sections(*loft_of({open_a, open_b}), s);
  auto const o = std::dynamic_pointer_cast<loop>(open->children[0]);
  // With closed set to false on both sources, the result stays open and the two end point objects
  // differ.
  EXPECT_EQ(o->closed, false);
  EXPECT_NE(std::get<1>(o->children.back()->end), std::get<1>(o->children.front()->start));

  auto const with_axis = loft_of({square(), square(1, 1)});
  // A curved axis makes make_polygonal_sections refuse the loft.
  with_axis->axis = quarters()->children[0];
  expect_error([&] { make_polygonal_sections(*with_axis, s); },
               "Polygonal loft sections require a polygonal or interpolated directrix");
}

}  // namespace
