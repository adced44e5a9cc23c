/*
 * Tests for interpolating cross sections along a straight directrix. In these tests the world x
 * coordinate equals the position along the directrix. A fixture builds an interpolation_context
 * from sections: their positions with an infinite sentinel after the last, and a frame evaluated
 * at each position. interpolate_section returns a new face or loop blended at a position. Profile
 * x maps to the world side axis and profile y maps up. Offsets and orientations are blended along
 * the way. Mismatched sections give a null result with one logged warning. interpolate_loop and
 * section_frame are also tested directly.
 */
#include <quorvane/geometry/loft/profile_helpers.h>
#include <quorvane/geometry/loft/section_interpolation.h>
#include <quorvane/geometry/taxonomy/curve.h>
#include <quorvane/geometry/taxonomy/matrix4.h>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "geometry/geometry_test_support.h"

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

namespace {

using namespace quorvane::geom;
using namespace quorvane::geom::taxonomy;
using namespace geometry_test_support;
using quorvane::logger;
using Eigen::Matrix3d;
using Eigen::Matrix4d;
using Eigen::Vector3d;

// Serves both as the sentinel after the last position and as the next-position argument.
double const inf = std::numeric_limits<double>::infinity();

std::shared_ptr<function_item> straight_directrix() {
  return line_span(Vector3d(0, 0, 0), Vector3d(1, 0, 0), 100);
}

// The world points of a placed loop, or of the first loop of a placed face: edge
// starts under the edge's, the loop's and the face's placements.
std::vector<Vector3d> world_points(geom_item const& g) {
  // The first loop of a face is used. Each edge start is mapped through the edge's matrix, then
  // the loop's, then the face's.
  auto const* f = dynamic_cast<face const*>(&g);
  auto const& l = f ? *f->children.at(0) : dynamic_cast<loop const&>(g);
  std::vector<Vector3d> out;
  for (auto const& e : l.children) {
    Vector3d p = std::get<1>(e->start)->ccomponents();
    p = transform_point(l.matrix, transform_point(e->matrix, p));
    out.push_back(f ? transform_point(f->matrix, p) : p);
  }
  return out;
}

std::shared_ptr<matrix4> shifted(double x, double y) {
  return std::make_shared<matrix4>(Matrix4d(Eigen::Affine3d(Eigen::Translation3d(x, y, 0)).matrix()));
}

class SectionInterpolation : public ::testing::Test {
 protected:
  SectionInterpolation() : evaluator_(settings(), straight_directrix(), logger::root()) {}

  void SetUp() override { log_.output_format(logger::records); }

  interpolation_context context(std::vector<cross_section> sections) {
    interpolation_context c;
    // The positions are read before sections is moved into the context, and the infinite sentinel
    // closes the list.
    for (auto const& s : sections) c.positions.push_back(s.position);
    c.positions.push_back(inf);
    c.sections = std::move(sections);
    c.log = &log_;
    c.evaluator = &evaluator_;
    // One frame is evaluated for each section position, in section order.
    for (auto const& s : c.sections) c.frames.push_back(evaluator_.evaluate(s.position));
    return c;
  }

  static cross_section section(double position, std::shared_ptr<geom_item> profile) {
    cross_section s;
    s.position = position;
    s.profile = std::move(profile);
    return s;
  }

  logger log_;
  function_item_evaluator evaluator_;
};

TEST_F(SectionInterpolation, FirstPositionKeepsTheProfile) {
  auto const a = std::make_shared<face>();
  a->children.push_back(square(1));
  a->matrix = shifted(0.5, 0.25);
  auto const b = std::make_shared<face>();
  b->children.push_back(square(1));
  b->matrix = shifted(0.5, 0.25);
  auto const c = context({section(0, a), section(10, b)});
  // At the first position the face is a new object but reuses the source loop pointers.
  auto const at_start = interpolate_section(c, 0, inf);
  ASSERT_TRUE(at_start);
  EXPECT_NE(at_start, a);
  EXPECT_EQ(static_cast<face&>(*at_start).children, a->children);  // no loop rebuilt
  // The face's placement applies here as it does just after the start; the source
  // placement is not changed.
  auto const p0 = world_points(*at_start);
  auto const p1 = world_points(*interpolate_section(c, 1e-7, inf));
  ASSERT_EQ(p0.size(), p1.size());
  for (std::size_t i = 0; i < p0.size(); ++i) EXPECT_TRUE(p0[i].isApprox(p1[i], 1e-6));
  // Profile x runs along the directrix's side axis, y up, the normal along travel.
  EXPECT_TRUE(p0[1].isApprox(Vector3d(0, 1.5, 0.25), 1e-12));
  EXPECT_TRUE(p0[2].isApprox(Vector3d(0, 1.5, 1.25), 1e-12));
  EXPECT_EQ(a->matrix->ccomponents()(0, 3), 0.5);
}

TEST_F(SectionInterpolation, LoopPlacementCountsOnce) {
  auto const a = square(1);
  a->matrix = shifted(0.5, 0.25);
  auto const b = square(1);
  b->matrix = shifted(0.5, 0.25);
  auto const c = context({section(0, a), section(10, b)});
  // The loop's own shift is applied once. At position 5 the same vertex sits at (5,1.5,0.25).
  EXPECT_TRUE(world_points(*interpolate_section(c, 0, inf))[1].isApprox(Vector3d(0, 1.5, 0.25), 1e-12));
  EXPECT_TRUE(world_points(*interpolate_section(c, 5, inf))[1].isApprox(Vector3d(5, 1.5, 0.25), 1e-12));
}

TEST_F(SectionInterpolation, BlendsBetweenSections) {
  auto a = section(0, square(1));
  // Sizes 1 and 3 blend to 2 at position 5, and the offset of 0.5 becomes 0.25 there.
  a.offset = Vector3d(0.5, 0, 0);
  auto const c = context({a, section(10, square(3))});
  auto const mid = interpolate_section(c, 5, inf);
  auto const p = world_points(*mid);
  ASSERT_EQ(p.size(), 4u);
  // Size 2 at the middle, the offset halved, placed at x = 5 across the directrix.
  EXPECT_TRUE(p[0].isApprox(Vector3d(5, 0.25, 0), 1e-12));
  EXPECT_TRUE(p[2].isApprox(Vector3d(5, 2.25, 2), 1e-12));
  // With an offset the first position is blended too, shifted by it.
  auto const first = world_points(*interpolate_section(c, 0, inf));
  EXPECT_TRUE(first[1].isApprox(Vector3d(0, 1.5, 0), 1e-12));
}

TEST_F(SectionInterpolation, IdenticalLoopsCopyTheirEdges) {
  auto const a = square(1);
  auto const b = square(1);
  auto const c = context({section(0, a), section(10, b)});
  // Identical loops keep their edge ids and start point objects. The placement is carried by a
  // matrix set on each edge.
  auto const r = std::dynamic_pointer_cast<loop>(interpolate_section(c, 4, inf));
  ASSERT_EQ(r->children.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(r->children[i]->id, a->children[i]->id);
    ASSERT_TRUE(r->children[i]->matrix);
    EXPECT_EQ(std::get<1>(r->children[i]->start), std::get<1>(a->children[i]->start));
  }
}

TEST_F(SectionInterpolation, SectionsSharingTheLowestPosition) {
  // Two sections share position 0. Every point must still be finite. Vertex 2 equals square(2)'s
  // corner (2,2), so the later of the two sections is used.
  auto const c = context({section(0, square(1)), section(0, square(2)), section(10, square(3))});
  auto const r = interpolate_section(c, 0, inf);
  ASSERT_TRUE(r);
  for (auto const& p : world_points(*r)) EXPECT_TRUE(p.allFinite());
  EXPECT_TRUE(world_points(*r)[2].isApprox(Vector3d(0, 2, 2), 1e-12));
}

TEST_F(SectionInterpolation, CurvedAgainstStraightEdges) {
  auto const c1 = std::make_shared<circle>();
  c1->radius = 1;
  auto curved = std::make_shared<loop>();
  auto e = std::make_shared<edge>();
  e->basis = c1;
  e->start = 0.0;
  e->end = pi;
  e->segment_count = 4;
  curved->children.push_back(e);
  auto straight = polygon_from_points(
      {std::make_shared<point3>(1, 0, 0), std::make_shared<point3>(-1, 0, 0)}, true);
  straight->children[0]->segment_count = 4;
  settings s;
  // A half circle of radius 1 faces a straight edge from (1,0,0) to (-1,0,0), each with 4
  // segments. The end of piece 1 lies at angle pi/2, which is (0,1,0), against the chord midpoint
  // (0,0,0). At t = 0.5 they blend to (0,0.5,0).
  auto const r = interpolate_loop(curved, straight, Matrix3d::Identity(), Matrix3d::Identity(),
                                  Vector3d::Zero(), 0.5, s);
  ASSERT_EQ(r->children.size(), 4u);
  EXPECT_TRUE(std::get<1>(r->children[1]->end)->ccomponents().isApprox(Vector3d(0, 0.5, 0), 1e-12));
  EXPECT_EQ(std::get<1>(r->children[0]->end), std::get<1>(r->children[1]->start));

  // Two segments against four cannot be paired, so the call throws and names edge 1. A loop of 4
  // edges against 1 edge throws too.
  straight->children[0]->segment_count = 2;
  try {
    interpolate_loop(curved, straight, Matrix3d::Identity(), Matrix3d::Identity(), Vector3d::Zero(),
                     0.5, s);
    ADD_FAILURE() << "no exception";
  } catch (std::runtime_error const& x) {
    EXPECT_STREQ(x.what(), "Loft edge sampling counts differ at edge 1");
  }
  EXPECT_THROW(interpolate_loop(curved, square(1), Matrix3d::Identity(), Matrix3d::Identity(),
                                Vector3d::Zero(), 0.5, s),
               std::runtime_error);
}

TEST_F(SectionInterpolation, MismatchesAreWarnings) {
  auto const face_of = [](std::vector<std::shared_ptr<loop>> loops) {
    auto f = std::make_shared<face>();
    f->children = std::move(loops);
    return f;
  };
  auto const closed = square(1);
  closed->closed = true;
  auto const tagged = square(1);
  tagged->tags = std::vector<std::string>{"a", "b", "c", "d", "e"};
  struct row {
    char const* name;
    std::shared_ptr<geom_item> a, b;
    char const* code;
    std::string message;
  } const rows[] = {
      {"loop counts", face_of({square(2), square(1)}), face_of({square(2)}), "GEO041",
       "Mismatching number of face boundaries: 2 vs 1"},
      {"closed flags", square(1), closed, "GEO043", "Mismatching closed property on loops"},
      {"tags on one side", tagged, square(1), "GEO044", "Mismatching availability tags on loops"},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    log_.clear();
    auto const c = context({section(0, r.a), section(10, r.b)});
    // Each mismatch gives a null section and one warning with its own code.
    EXPECT_FALSE(interpolate_section(c, 5, inf));
    ASSERT_EQ(log_.messages().size(), 1u);
    EXPECT_STREQ(log_.messages()[0].code, r.code);
    EXPECT_EQ(log_.messages()[0].message, r.message);
  }
}

TEST_F(SectionInterpolation, Orientations) {
  // Up stays up; the reference direction turns the section by 45 degrees about it.
  Matrix3d const up = Matrix3d::Identity();
  // Rotating the side axis (0,1,0) by 45 degrees about up gives (-1,1,0) normalized. Vertex (1,0)
  // then lands at position + side.
  Vector3d const side = Vector3d(-1, 1, 0).normalized();
  auto a = section(0, square(1));
  auto b = section(10, square(1));
  a.orientation = b.orientation = up;
  a.reference_direction = Vector3d(1, 1, 0);
  auto const both = world_points(*interpolate_section(context({a, b}), 5, inf));
  EXPECT_TRUE(both[1].isApprox(Vector3d(5, 0, 0) + side, 1e-12));
  EXPECT_TRUE(both[2].isApprox(Vector3d(5, 0, 1) + side, 1e-12));

  // Only the upper section oriented: at its position its loop lies in the frame of its
  // reference direction.
  auto plain = section(0, square(1));
  b.reference_direction = Vector3d(1, 1, 0);
  auto const upper = world_points(*interpolate_section(context({plain, b}), 10, inf));
  EXPECT_TRUE(upper[1].isApprox(Vector3d(10, 0, 0) + side, 1e-12));
  // Halfway the two loops' rotations are blended, not the frames.
  auto const half = world_points(*interpolate_section(context({plain, b}), 5, inf));
  // At the midpoint, the unrotated side (0,1,0) and the turned side are averaged linearly, without
  // renormalizing.
  EXPECT_TRUE(half[1].isApprox(Vector3d(5, 0, 0) + (Vector3d(0, 1, 0) + side) / 2, 1e-12));
}

TEST(SectionFrame, Axes) {
  Matrix4d p = Matrix4d::Identity();
  // The placement's x axis is world y, which is the direction of travel.
  p.block<3, 3>(0, 0) << 0, -1, 0, 1, 0, 0, 0, 0, 1;  // travel along y
  Matrix3d const across = section_frame(std::nullopt, std::nullopt, p);
  // The default frame's columns are side, up and normal: the placement's y axis, then world z,
  // then the travel direction.
  EXPECT_TRUE(across.col(0).isApprox(Vector3d(-1, 0, 0)));
  EXPECT_TRUE(across.col(1).isApprox(Vector3d(0, 0, 1)));
  EXPECT_TRUE(across.col(2).isApprox(Vector3d(0, 1, 0)));

  Matrix3d o = Matrix3d::Identity();
  o.col(2) = Vector3d(0, 0, 2);  // a horizontal section
  Matrix3d const flat = section_frame(o, Vector3d(1, 0, 0), p);
  // Column 1 is o's third column normalized from length 2. Column 2 comes out along the reference
  // direction (1,0,0) as column 0 × column 1.
  EXPECT_TRUE(flat.col(1).isApprox(Vector3d(0, 0, 1)));
  EXPECT_TRUE(flat.col(0).isApprox(Vector3d(0, 1, 0)));
  EXPECT_TRUE(flat.col(2).isApprox(flat.col(0).cross(flat.col(1))));
  // A reference direction along the normal falls back to the placement's y axis.
  Matrix3d const fallback = section_frame(o, Vector3d(0, 0, 1), p);
  EXPECT_TRUE(fallback.col(0).isApprox(Vector3d(-1, 0, 0)));
}

}  // namespace
