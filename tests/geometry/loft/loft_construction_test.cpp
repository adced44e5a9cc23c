/*
 * Exercises make_loft, which places cross sections along a directrix and returns a loft of placed
 * profiles, or null with a logged warning. The tests cover sorting sections by position, clipping
 * to the directrix length, empty ranges, a null directrix, too few or mixed sections, adaptive
 * sampling of a curved directrix and failed tag interpolation. Solid lofts are carried through
 * make_polygonal_sections and loft_to_polyhedron to check the resulting shell. section_points,
 * which extracts the point lists of a face or loop, is checked last.
 */
#include <quorvane/geometry/loft/loft_construction.h>
#include <quorvane/geometry/loft/loft_polyhedron.h>
#include <quorvane/geometry/loft/loft_sections.h>
#include <quorvane/geometry/loft/profile_helpers.h>
#include <quorvane/geometry/taxonomy/curve.h>
#include <quorvane/geometry/taxonomy/matrix4.h>

#include <gtest/gtest.h>

#include "geometry/geometry_test_support.h"

#include <cmath>
#include <stdexcept>

namespace {

using namespace quorvane::geom;
using namespace quorvane::geom::taxonomy;
using namespace geometry_test_support;
using quorvane::logger;
using Eigen::Vector3d;

// A solid profile: a face with one unit-square boundary, as opposed to a bare loop, which gives a
// surface loft.
std::shared_ptr<face> square_face(double size = 1) {
  auto f = std::make_shared<face>();
  f->children.push_back(square(size));
  return f;
}

// The line runs from the origin along +x, so a section at position p lands at x = p, which
// section_x reads back.
std::shared_ptr<function_item> line_directrix(double length) {
  return line_span(Vector3d(0, 0, 0), Vector3d(1, 0, 0), length);
}

// A circular directrix of the given radius and length; the test uses a quarter turn, length
// 10·π/2.
std::shared_ptr<function_item> arc_directrix(double radius, double length) {
  auto f = std::make_shared<functor_item>();
  f->length_ = length;
  f->fn = std::make_shared<circle_edge_function>(circle_of(radius), 0);
  return f;
}

cross_section section(double position, std::shared_ptr<geom_item> profile) {
  cross_section s;
  s.position = position;
  s.profile = std::move(profile);
  return s;
}

// x of the first point of the first point list, i.e. where along a line directrix the section
// sits.
double section_x(std::shared_ptr<geom_item> const& g) { return section_points(g).at(0).at(0).x(); }

class MakeLoft : public ::testing::Test {
 protected:
  // Record format keeps messages retrievable through messages() and count() instead of printing
  // them.
  void SetUp() override { log_.output_format(logger::records); }
  logger log_;
  settings s_;
};

// Sections arrive at positions 10, 0 and come out sorted 0, 10; a straight directrix leaves axis
// unset.
TEST_F(MakeLoft, StraightDirectrix) {
  std::vector<cross_section> sections{section(10, square()), section(0, square())};
  auto const l = make_loft(s_, express::base(), line_directrix(20), sections, log_);
  ASSERT_TRUE(l);
  ASSERT_EQ(l->children.size(), 2u);
  EXPECT_EQ(section_x(l->children[0]), 0);
  EXPECT_EQ(section_x(l->children[1]), 10);
  EXPECT_FALSE(l->axis);
  EXPECT_EQ(sections[0].position, 10);  // the caller's list is not reordered
  EXPECT_TRUE(log_.messages().empty());
}

// Positions -5 and 20 on a directrix of length 15 are clipped to 0 and 15.
TEST_F(MakeLoft, RangeIsClippedToTheDirectrix) {
  std::vector<cross_section> sections{section(-5, square()), section(20, square())};
  auto const l = make_loft(s_, express::base(), line_directrix(15), sections, log_);
  ASSERT_TRUE(l);
  ASSERT_EQ(l->children.size(), 2u);
  EXPECT_NEAR(section_x(l->children[0]), 0, 1e-12);
  EXPECT_NEAR(section_x(l->children[1]), 15, 1e-12);
}

// Both rows leave nothing to sweep: 20..30 lies wholly past the end at 15, and 5..5 has zero
// width. make_loft then returns null and logs one GEO040 warning giving start, end and curve
// length with six decimals.
TEST_F(MakeLoft, EmptySweptRange) {
  struct row {
    char const* name;
    double a, b;
    std::string message;
  } const rows[] = {
      {"beyond the directrix", 20, 30,
       "Empty sweep domain with start at 20.000000 end at 30.000000 and curve domain length "
       "15.000000"},
      {"one position", 5, 5,
       "Empty sweep domain with start at 5.000000 end at 5.000000 and curve domain length "
       "15.000000"},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    // The logger belongs to the fixture, so clearing it keeps each row's one-message check
    // independent.
    log_.clear();
    std::vector<cross_section> sections{section(r.a, square()), section(r.b, square())};
    EXPECT_FALSE(make_loft(s_, express::base(), line_directrix(15), sections, log_));
    ASSERT_EQ(log_.messages().size(), 1u);
    EXPECT_STREQ(log_.messages()[0].code, "GEO040");
    EXPECT_EQ(log_.messages()[0].severity, logger::warning);
    EXPECT_EQ(log_.messages()[0].message, r.message);
  }
}

TEST_F(MakeLoft, NullDirectrixAndTooFewSections) {
  std::vector<cross_section> sections{section(0, square()), section(5, square())};
  // Without a directrix the loft is still returned but holds no sections.
  auto const l = make_loft(s_, express::base(), nullptr, sections, log_);
  ASSERT_TRUE(l);
  EXPECT_TRUE(l->children.empty());
  // The profiles are still checked.
  std::vector<cross_section> mixed{section(0, square()), section(5, square_face())};
  EXPECT_THROW(make_loft(s_, express::base(), nullptr, mixed, log_), std::runtime_error);
  std::vector<cross_section> one{section(0, square())};
  try {
    make_loft(s_, express::base(), line_directrix(5), one, log_);
    // Reached only if make_loft returned instead of throwing.
    ADD_FAILURE() << "no exception";
  } catch (std::runtime_error const& e) {
    EXPECT_STREQ(e.what(), "Loft requires at least two cross sections");
  }
}

TEST_F(MakeLoft, CurvedDirectrixIsSampledAdaptively) {
  std::vector<cross_section> sections{section(0, square()), section(10 * pi / 2, square())};
  // Sections sit at both ends of a quarter arc of radius 10; the curve is split into at least 65
  // placed sections.
  auto const l = make_loft(s_, express::base(), arc_directrix(10, 10 * pi / 2), sections, log_);
  ASSERT_TRUE(l);
  EXPECT_GE(l->children.size(), 65u);
  // Every section stands across the arc: its points keep the angle of their origin.
  for (auto const& child : l->children) {
    auto const pts = section_points(child).at(0);
    double const angle = std::atan2(pts[0].y(), pts[0].x());
    for (auto const& p : pts) EXPECT_NEAR(std::atan2(p.y(), p.x()), angle, 1e-9);
  }
}

// Profile a has three points tagged a, b, c and b has two tagged a, c, so a's middle vertex finds
// no partner; make_loft returns null and logs GEO047 once.
TEST_F(MakeLoft, FailedInterpolationAbandonsTheLoft) {
  auto const a = polygon_from_points(
      {std::make_shared<point3>(0, 0, 0), std::make_shared<point3>(1, 0, 0),
       std::make_shared<point3>(2, 0, 0)},
      true);
  a->tags = std::vector<std::string>{"a", "b", "c"};
  auto const b = polygon_from_points(
      {std::make_shared<point3>(0, 0, 0), std::make_shared<point3>(2, 0, 0)}, true);
  b->tags = std::vector<std::string>{"a", "c"};
  std::vector<cross_section> sections{section(0, a), section(10, b)};
  EXPECT_FALSE(make_loft(s_, express::base(), line_directrix(10), sections, log_));
  EXPECT_EQ(log_.count("GEO047"), 1u);
}

TEST_F(MakeLoft, SolidBetweenTwoUnitSquares) {
  std::vector<cross_section> sections{section(0, square_face()), section(1, square_face())};
  // Two unit squares one unit apart along x make a unit cube: closed, volume 1 and manifold.
  auto const l = make_loft(s_, express::base(), line_directrix(1), sections, log_);
  ASSERT_TRUE(l);
  // The loft is turned into polygonal sections first, and the polyhedron is built from those.
  auto const polygonal = make_polygonal_sections(*l, s_);
  auto const sh = loft_to_polyhedron(*polygonal);
  EXPECT_EQ(sh->closed, true);
  EXPECT_NEAR(signed_volume(*sh), 1, 1e-12);
  EXPECT_TRUE(sh->is_manifold());
}

// b doubles the point at x = 1 and gives the copy the extra tag b2, so each of a's vertices still
// has a tagged partner.
TEST_F(MakeLoft, TaggedProfilesOfDifferentVertexCounts) {
  auto const pt = [](double x) { return std::make_shared<point3>(x, 0, 0); };
  auto const a = polygon_from_points({pt(0), pt(1), pt(2)}, true);
  a->tags = std::vector<std::string>{"a", "b", "c"};
  auto const b = polygon_from_points({pt(0), pt(1), pt(1), pt(2)}, true);
  b->tags = std::vector<std::string>{"a", "b", "b2", "c"};
  std::vector<cross_section> sections{section(0, a), section(10, b)};
  auto const l = make_loft(s_, express::base(), line_directrix(10), sections, log_);
  ASSERT_TRUE(l);
  ASSERT_GE(l->children.size(), 2u);
  EXPECT_EQ(std::static_pointer_cast<loop>(l->children.front())->tags, a->tags);
  // The last section takes every tag of B's coinciding vertices.
  EXPECT_EQ(std::static_pointer_cast<loop>(l->children.back())->tags,
            (std::vector<std::string>{"a", "b", "b2", "c"}));
  // Consecutive sections of different vertex counts are stitched through their tags:
  // two triangles between each pair, the degenerate ones at the doubled vertex left out.
  auto const sh = loft_to_polyhedron(*l);
  // Open profiles give an open shell with no caps.
  EXPECT_EQ(sh->closed, false);
  EXPECT_EQ(sh->children.size(), 4 * (l->children.size() - 1));
}

TEST(SectionPoints, FacesAndLoops) {
  auto const open = polygon_from_points(
      {std::make_shared<point3>(0, 0, 0), std::make_shared<point3>(1, 0, 0),
       std::make_shared<point3>(1, 1, 0)},
      true);
  auto f = std::make_shared<face>();
  f->children.push_back(open);
  f->matrix = std::make_shared<matrix4>(Vector3d(0, 0, 2), Vector3d(0, 0, 1), Vector3d(1, 0, 0));
  auto const fp = section_points(f);
  ASSERT_EQ(fp.size(), 1u);
  ASSERT_EQ(fp[0].size(), 4u);
  EXPECT_EQ(fp[0][3], Vector3d(0, 0, 2));
  EXPECT_EQ(section_points(open).at(0).size(), 3u);
  open->closed = false;
  EXPECT_EQ(section_points(f).at(0).size(), 3u);
  EXPECT_TRUE(section_points(open->children[0]).empty());
  EXPECT_TRUE(section_points(std::make_shared<shell>()).empty());
  EXPECT_TRUE(section_points(nullptr).empty());
}

}  // namespace
