/*
 * Tests the shell analysis queries on boxes and on shells built here from polygon faces. The
 * queries covered are the polyhedral, manifold and coplanarity checks, edge end points in world
 * coordinates, the polygonal test, centroids and flattening. The helpers make each face one closed
 * loop whose consecutive edges share point objects, then wrap faces into shells. Each test varies
 * one input, such as orientation, placement, trims, tolerance or null children, to reach the edge
 * cases of one query.
 */
#include <quorvane/geometry/taxonomy/box.h>
#include <quorvane/geometry/taxonomy/curve.h>
#include <quorvane/geometry/taxonomy/matrix4.h>
#include <quorvane/geometry/taxonomy/shell_analysis.h>
#include <quorvane/geometry/taxonomy/surface.h>

#include <gtest/gtest.h>

#include "geometry/geometry_test_support.h"

#include <limits>

namespace {

using namespace quorvane::geom;
using namespace quorvane::geom::taxonomy;
using Eigen::Vector3d;

using geometry_test_support::pt;

// A closed polygon face from corner coordinates; consecutive edges share points.
std::shared_ptr<face> polygon_face(std::vector<Vector3d> const& corners) {
  std::vector<std::shared_ptr<point3>> points;
  for (auto const& c : corners) points.push_back(std::make_shared<point3>(c));
  auto l = std::make_shared<loop>();
  for (std::size_t i = 0; i < points.size(); ++i) {
    // The modulo closes the loop: with four corners the last edge runs from corner 3 back to
    // corner 0.
    l->children.push_back(std::make_shared<edge>(points[i], points[(i + 1) % points.size()]));
  }
  auto f = std::make_shared<face>();
  f->children.push_back(l);
  return f;
}

std::shared_ptr<face> unit_square(double z = 0) {
  // Corners run counter-clockwise seen from +z; z lifts the whole square so shells can hold two
  // levels.
  return polygon_face({{0, 0, z}, {1, 0, z}, {1, 1, z}, {0, 1, z}});
}

std::shared_ptr<shell> shell_of(std::vector<std::shared_ptr<face>> faces) {
  auto s = std::make_shared<shell>();
  s->children = std::move(faces);
  return s;
}

TEST(ShellAnalysis, BoxIsPolyhedralManifoldAndFlatOnlyWithinItsExtent) {
  auto const box = create_box(1, 2, 3);
  // The box's only shell is the one analysed.
  auto const& s = *box->children[0];
  EXPECT_TRUE(s.is_polyhedral());
  EXPECT_TRUE(s.is_manifold());
  // The reference face is the largest (x = 0, 2 x 3); the box extends 1 across it.
  EXPECT_FALSE(s.is_coplanar(0.999));
  // A tolerance equal to the box's depth of 1 passes while 0.999 fails, so equality counts as
  // flat.
  EXPECT_TRUE(s.is_coplanar(1.0));
}

TEST(ShellAnalysis, Coplanarity) {
  auto const flat = shell_of({unit_square()});
  // A single flat face is accepted even at zero tolerance.
  EXPECT_TRUE(flat->is_coplanar(0));
  struct row {
    char const* name;
    double tolerance;
  } const refused[] = {{"negative", -1e-9},
                       {"infinite", std::numeric_limits<double>::infinity()},
                       {"nan", std::numeric_limits<double>::quiet_NaN()}};
  // Negative, infinite and NaN tolerances each give false instead of acting as limits.
  for (auto const& r : refused) {
    SCOPED_TRACE(r.name);
    EXPECT_FALSE(flat->is_coplanar(r.tolerance));
  }
  // An empty shell gives false even at tolerance 1.
  EXPECT_FALSE(shell().is_coplanar(1));
  // A face whose corners are collinear gives false at tolerance 1.
  EXPECT_FALSE(shell_of({polygon_face({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}})})->is_coplanar(1));
  auto const two_levels = shell_of({unit_square(0), unit_square(0.5)});
  // Squares at z 0 and 0.5: the 0.5 gap fails at 0.49 and passes at exactly 0.5.
  EXPECT_FALSE(two_levels->is_coplanar(0.49));
  EXPECT_TRUE(two_levels->is_coplanar(0.5));
  auto const with_empty_face = shell_of({unit_square(), std::make_shared<face>()});
  // One face without loops makes the whole shell give false.
  EXPECT_FALSE(with_empty_face->is_coplanar(1));
}

TEST(ShellAnalysis, PlacementsApplyToWorldPoints) {
  auto f = unit_square();
  // Origin 0 0 5 with local x turned onto world y, as the end points checked below show; the two
  // faces then share no plane within 0.5.
  f->matrix = std::make_shared<matrix4>(Vector3d(0, 0, 5), Vector3d::UnitX(), Vector3d::UnitY());
  auto const s = shell_of({f, unit_square()});
  EXPECT_FALSE(s->is_coplanar(0.5));
  Vector3d a, b;
  auto const& l = *f->children[0];
  // The shell, face and loop are passed so their placements and orientations apply to the edge's
  // points.
  ASSERT_TRUE(edge_world_points(*s, *f, l, *l.children[0], a, b));
  EXPECT_LT((a - Vector3d(0, 0, 5)).norm(), 1e-12);
  EXPECT_LT((b - Vector3d(0, 1, 5)).norm(), 1e-12);
}

TEST(ShellAnalysis, EdgeWorldPointsFollowTheBoundaryDirection) {
  auto f = unit_square();
  auto const s = shell_of({f});
  auto const& l = *f->children[0];
  auto& e = *l.children[0];
  Vector3d a, b;
  // A reversed face flips the edge, so the first point returned is its end, 1 0 0.
  f->orientation = false;
  ASSERT_TRUE(edge_world_points(*s, *f, l, e, a, b));
  EXPECT_EQ(a, Vector3d(1, 0, 0));
  // This is the same edge as e, so reversing it cancels the face's flip and the start comes first
  // again.
  l.children[0]->orientation = false;
  ASSERT_TRUE(edge_world_points(*s, *f, l, e, a, b));
  EXPECT_EQ(a, Vector3d(0, 0, 0));
  e.end = 1.0;
  // A parameter trim instead of a point makes the call return false, and a point that is not
  // finite does too.
  EXPECT_FALSE(edge_world_points(*s, *f, l, e, a, b));
  e.end = pt(std::numeric_limits<double>::infinity(), 0, 0);
  EXPECT_FALSE(edge_world_points(*s, *f, l, e, a, b));
}

TEST(ShellAnalysis, Manifold) {
  // A lone open square has edges that no other face uses.
  EXPECT_FALSE(shell_of({unit_square()})->is_manifold());
  auto front = unit_square(), back = unit_square();
  back->orientation = false;
  // The reversed copy meets each directed edge of the front once in the opposite direction.
  EXPECT_TRUE(shell_of({front, back})->is_manifold());
  // The same directed edges twice.
  EXPECT_FALSE(shell_of({unit_square(), unit_square()})->is_manifold());
  // A third use of a matched edge.
  auto third = unit_square();
  third->orientation = false;
  EXPECT_FALSE(shell_of({front, back, third})->is_manifold());
  // Two equal corners make a zero-length edge, which fails the check.
  auto degenerate = polygon_face({{0, 0, 0}, {0, 0, 0}, {1, 1, 0}});
  EXPECT_FALSE(shell_of({degenerate})->is_manifold());
  // An empty shell and a shell of one loopless face are not manifold.
  EXPECT_FALSE(shell().is_manifold());
  EXPECT_FALSE(shell_of({std::make_shared<face>()})->is_manifold());
}

TEST(ShellAnalysis, ParameterTrimmedEdgesArePolyhedralButNotAnalysable) {
  // Edges with no basis and no points, trimmed by parameters only.
  auto e1 = std::make_shared<edge>(), e2 = std::make_shared<edge>(), e3 = std::make_shared<edge>();
  for (auto const& e : {e1, e2, e3}) {
    e->start = 0.0;
    e->end = 1.0;
  }
  auto l = std::make_shared<loop>();
  l->children = {e1, e2, e3};
  auto f = std::make_shared<face>();
  f->children = {l};
  auto const s = shell_of({f});
  // Polyhedral while no face basis is curved, as the cylinder below shows, yet coplanarity and
  // manifold checks give false without point trims.
  EXPECT_TRUE(s->is_polyhedral());
  EXPECT_FALSE(s->is_coplanar(1));
  EXPECT_FALSE(s->is_manifold());
  f->basis = std::make_shared<cylinder>();
  EXPECT_FALSE(s->is_polyhedral());
}

TEST(ShellAnalysis, Polygonal) {
  // A null item counts as polygonal, and so does a bare line.
  EXPECT_TRUE(is_polygonal(std::shared_ptr<item>()));
  EXPECT_TRUE(is_polygonal(std::shared_ptr<item>(std::make_shared<line>())));
  // A loop on its own is refused, while a face of straight edges passes with or without a plane
  // basis.
  EXPECT_FALSE(is_polygonal(std::make_shared<loop>()));
  auto f = unit_square();
  EXPECT_TRUE(is_polygonal(std::shared_ptr<geom_item>(f)));
  f->basis = std::make_shared<plane>();
  EXPECT_TRUE(is_polygonal(std::shared_ptr<geom_item>(f)));
  f->basis = std::make_shared<cylinder>();
  EXPECT_FALSE(is_polygonal(std::shared_ptr<geom_item>(f)));
  // A face without loops gives false.
  EXPECT_FALSE(is_polygonal(std::shared_ptr<geom_item>(std::make_shared<face>())));

  auto arc = std::make_shared<edge>(pt(0, 0, 0), pt(1, 0, 0));
  arc->basis = std::make_shared<circle>();
  // An edge over a circle is not polygonal.
  EXPECT_FALSE(is_polygonal(std::shared_ptr<item>(arc)));
  auto param = std::make_shared<edge>();
  param->start = 0.0;
  param->end = pt(1, 1, 1);
  // A parameter start with no basis gives false; a line basis then makes the edge polygonal.
  EXPECT_FALSE(is_polygonal(std::shared_ptr<item>(param)));
  param->basis = std::make_shared<line>();
  EXPECT_TRUE(is_polygonal(std::shared_ptr<item>(param)));
  EXPECT_FALSE(is_polygonal(std::shared_ptr<item>(std::make_shared<circle>())));
}

TEST(ShellAnalysis, CentroidIsTheMeanOfPointTrims) {
  // A 2 by 4 by 6 box placed at 2 2 2 has the mean of its point trims at 3 5 7.
  auto const box = create_box(2, 4, 6, 2, 2, 2);
  // The centroid's id equals the counter read just before, so it is the next item created.
  int const before = item::counter_.load();
  auto const c = box->children[0]->centroid();
  EXPECT_EQ(c->id, before);
  EXPECT_LT((c->ccomponents() - Vector3d(3, 5, 7)).norm(), 1e-12);
  // An empty shell gives the zero point.
  EXPECT_EQ(shell().centroid()->ccomponents(), Vector3d::Zero());
}

TEST(ShellAnalysis, FlattenYieldsLeavesInOrder) {
  auto const box = create_box(1, 1, 1);
  auto outer = std::make_shared<collection>();
  auto inner = std::make_shared<collection>();
  auto c = std::make_shared<circle>();
  inner->children = {box};
  outer->children = {inner, c};
  outer->matrix = std::make_shared<matrix4>();
  auto const flat = flatten(outer);
  // Six faces of four edges each, then the circle: collections, shells, faces and loops are opened
  // down to their leaves.
  ASSERT_EQ(flat->children.size(), 6u * 4u + 1u);
  auto const& first_loop = *box->children[0]->children[0]->children[0];
  // Leaves keep depth-first order and are the very objects of the input.
  EXPECT_EQ(flat->children[0], first_loop.children[0]);
  EXPECT_EQ(flat->children.back(), c);
  // The result has no matrix even though the input had one.
  EXPECT_FALSE(flat->matrix);

  auto const empty = std::make_shared<collection>();
  auto const flat_empty = flatten(empty);
  EXPECT_TRUE(flat_empty->children.empty());
  // Even an empty input yields a new collection with its own id.
  EXPECT_NE(flat_empty->id, empty->id);

  auto with_null = std::make_shared<collection>();
  with_null->children.push_back(nullptr);
  // A null child throws instead of being skipped.
  EXPECT_THROW(flatten(with_null), std::runtime_error);
}

}  // namespace
