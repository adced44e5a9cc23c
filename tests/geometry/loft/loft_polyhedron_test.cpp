/*
 * Checks loft_to_polyhedron and its helpers. Solid lofts of face sections become closed shells
 * whose signed volume comes out positive whatever the winding or direction of the sections;
 * surface lofts of loops become open shells of triangles. stitch_profiles joins two profiles
 * triangle by triangle, pairing vertices through their tag sets, and loft_profile_from_loop turns
 * a loop into such a profile. Each refusal is checked by its exact error message through
 * expect_error.
 */
#include <quorvane/geometry/loft/loft_polyhedron.h>
#include <quorvane/geometry/loft/profile_helpers.h>
#include <quorvane/geometry/taxonomy/curve.h>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "geometry/geometry_test_support.h"

#include <algorithm>

#include <functional>
#include <stdexcept>

namespace {

using namespace quorvane::geom;
using namespace quorvane::geom::taxonomy;
using namespace geometry_test_support;
using Eigen::Vector3d;

// Side faces are two triangles per boundary edge, plus one cap per end section: two unit squares
// one apart give 4·2 = 8 sides and volume 1. The 4×4 square with a 1×1 hole, height 3, gives (16 −
// 1)·3 = 45 and 8 + 8 sides. In the three-section row the step within z = 0 still adds eight
// triangles, but only the step down to z = -2 encloses volume, 1·1·2 = 2.
TEST(LoftPolyhedron, SolidLoftsFaceOutwards) {
  struct row {
    char const* name;
    std::vector<std::shared_ptr<geom_item>> sections;
    double volume;
    std::size_t faces;
    bool manifold;
  } const rows[] = {
      {"counter-clockwise squares upwards", {face_of({square(1, 0)}), face_of({square(1, 1)})}, 1,
       2 + 8, true},
      {"clockwise squares upwards", {face_of({square(1, 0, true)}), face_of({square(1, 1, true)})},
       1, 2 + 8, true},
      {"squares downwards", {face_of({square(1, 1)}), face_of({square(1, 0)})}, 1, 2 + 8, true},
      {"a first step in the plane is skipped",
       {face_of({square(1, 0)}), face_of({square(1, 0, false, 0.5)}), face_of({square(1, -2, false, 0.5)})},
       2, 2 + 8 + 8, true},
      {"hole winding the other way", {face_of({square(4, 0), square(1, 0, true, 1)}),
                                      face_of({square(4, 3), square(1, 3, true, 1)})},
       45, 2 + 16, false},
      {"hole winding the same way", {face_of({square(4, 0), square(1, 0, false, 1)}),
                                     face_of({square(4, 3), square(1, 3, false, 1)})},
       45, 2 + 16, false},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    // A copy of the row's pointer list; the faces it points to are the row's own objects, so the
    // flags below are set on them.
    auto sections = r.sections;
    // Holes: the outer boundary is flagged exterior, the hole not.
    for (auto const& s : sections) {
      auto const f = std::static_pointer_cast<face>(s);
      // Only the hole rows have two loops, the first being the outer boundary.
      if (f->children.size() == 2) {
        f->children[0]->external = true;
        f->children[1]->external = false;
      }
    }
    auto const sh = loft_to_polyhedron(*loft_of(sections));
    EXPECT_EQ(sh->closed, true);
    EXPECT_EQ(sh->children.size(), r.faces);
    // Loops flagged not exterior count negatively, so the hole is subtracted.
    EXPECT_NEAR(signed_volume_with_holes(*sh), r.volume, 1e-12);
    // A cap's hole winds like its outer boundary, so its edges do not pair up.
    EXPECT_EQ(sh->is_manifold(), r.manifold);
  }
}

// Two bare squares give a surface loft: no caps, eight side triangles, each a closed loop of three
// edges.
TEST(LoftPolyhedron, SurfaceLoft) {
  auto const sh = loft_of({square(1, 0), square(1, 1)})->to_polyhedron();
  EXPECT_EQ(sh->closed, false);
  ASSERT_EQ(sh->children.size(), 8u);
  // Neighbouring triangles share their point objects.
  auto const& first = sh->children[0]->children[0];
  auto const& second = sh->children[1]->children[0];
  // Pointer comparison: the first triangle's first corner and the second triangle's third corner
  // are one point3 object, not equal copies.
  EXPECT_EQ(std::get<1>(first->children[0]->start), std::get<1>(second->children[2]->start));
  EXPECT_EQ(first->closed, true);
  EXPECT_EQ(first->children.size(), 3u);
}

TEST(LoftPolyhedron, OpenAndClosedUntaggedProfiles) {
  auto const open = [](double z) {
    return polygon_from_points({pt(0, 0, z), pt(1, 0, z), pt(1, 1, z)}, true);
  };
  // An open run of three points has two segments, so 2·2 = 4 triangles; the closed triangle has
  // three segments, so 6.
  EXPECT_EQ(loft_to_polyhedron(*loft_of({open(0), open(1)}))->children.size(), 4u);
  auto const closed = [](double z) {
    return closed_polyline({{0, 0, z}, {1, 0, z}, {1, 1, z}});
  };
  EXPECT_EQ(loft_to_polyhedron(*loft_of({closed(0), closed(1)}))->children.size(), 6u);
  // Sections that share an edge give no faces along it (nor where they share a vertex).
  auto const tilted = closed_polyline({{0, 0, 0}, {1, 0, 0}, {1, 1, 1}});
  // closed(0) and tilted share corners (0,0,0) and (1,0,0): the shared edge yields nothing, and
  // each other edge keeps one triangle, its partner being degenerate at the shared vertex, giving
  // 2.
  EXPECT_EQ(loft_to_polyhedron(*loft_of({closed(0), tilted}))->children.size(), 2u);
}

// An open, exterior profile; an empty tag list leaves it untagged.
loft_profile tagged_profile(std::vector<Vector3d> const& points, std::vector<tag_set> tags) {
  loft_profile p;
  for (auto const& v : points) p.points.push_back(std::make_shared<point3>(v));
  p.tag_sets = std::move(tags);
  p.closed = false;
  p.exterior = true;
  return p;
}

TEST(LoftPolyhedron, TagStitching) {
  auto const A2 = tagged_profile({{0, 0, 0}, {1, 0, 0}}, {{"a"}, {"b"}});
  auto const B2 = tagged_profile({{0, 0, 1}, {1, 0, 1}}, {{"a"}, {"b"}});
  shell s;
  stitch_profiles(s, A2, B2);
  ASSERT_EQ(s.children.size(), 2u);
  // Matching pairs a and b give triangles (a0, a1, b0) and (a1, b1, b0).
  EXPECT_EQ(corners(*s.children[0]->children[0]),
            (std::vector<Vector3d>{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}));
  EXPECT_EQ(corners(*s.children[1]->children[0]),
            (std::vector<Vector3d>{{1, 0, 0}, {1, 0, 1}, {0, 0, 1}}));

  auto const A3 = tagged_profile({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{"a"}, {"b"}, {"c"}});
  auto const Bbc = tagged_profile({{0, 0, 1}, {1, 0, 1}}, {{"a"}, {"b", "c"}});
  shell t;
  // B's second vertex carries tags b and c, so it partners both of A's last two vertices, and the
  // third triangle is (A1, A2, B1).
  stitch_profiles(t, A3, Bbc);
  ASSERT_EQ(t.children.size(), 3u);
  EXPECT_EQ(corners(*t.children[2]->children[0]),
            (std::vector<Vector3d>{{1, 0, 0}, {2, 0, 0}, {1, 0, 1}}));

  struct row {
    char const* name;
    loft_profile a, b;
    std::string message;
  } rows[] = {
      {"vertex without partner", A3, tagged_profile({{0, 0, 1}, {2, 0, 1}}, {{"a"}, {"c"}}),
       "Unable to construct surface from profile tags"},
      {"first vertices differ", A3, tagged_profile({{0, 0, 1}, {2, 0, 1}}, {{"x"}, {"c"}}),
       "Starting vertices do not have corresponding tags"},
      {"tags on one side", tagged_profile({{0, 0, 0}, {1, 0, 0}}, {}), B2,
       "Starting vertices do not have corresponding tags"},
      {"closed tagged profiles", A2, B2, "Starting vertices do not have corresponding tags"},
      {"exterior differs", A2, B2, "Incompatible loft profile boundaries"},
      {"untagged counts differ", tagged_profile({{0, 0, 0}, {1, 0, 0}}, {}),
       tagged_profile({{0, 0, 1}, {1, 0, 1}, {2, 0, 1}}, {}),
       "Loft profile vertex counts differ without corresponding tags"},
  };
  // rows is not const, so two rows are altered after construction: both profiles closed in one, B
  // not exterior in the other.
  rows[3].a.closed = rows[3].b.closed = true;
  rows[4].b.exterior = false;
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    shell u;
    expect_error([&] { stitch_profiles(u, r.a, r.b); }, r.message);
  }
}

TEST(LoftPolyhedron, ProfilesFromLoops) {
  // The repeated first point of a closed polygon is dropped, its tag joins the first.
  auto const tagged = closed_polyline({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
  tagged->tags = std::vector<std::string>{"a", "b", "c", "d"};
  auto const p = loft_profile_from_loop(tagged, nullptr);
  EXPECT_TRUE(p.closed);
  ASSERT_EQ(p.points.size(), 3u);
  EXPECT_EQ(p.tag_sets[0], (tag_set{"a", "d"}));

  // Equal consecutive points merge only while no edge carries a segment count.
  auto const doubled = polygon_from_points({pt(0, 0), pt(1, 0), pt(1, 0), pt(2, 0)}, true);
  // The repeated (1,0) collapses to three points; once every edge carries a segment count all four
  // stay.
  EXPECT_EQ(loft_profile_from_loop(doubled, nullptr).points.size(), 3u);
  for (auto const& e : doubled->children) e->segment_count = 1;
  EXPECT_EQ(loft_profile_from_loop(doubled, nullptr).points.size(), 4u);

  // A placement translating by (0,0,5) moves the first point from the origin to (0,0,5).
  auto const placement = std::make_shared<matrix4>(Eigen::Matrix4d(Eigen::Affine3d(
      Eigen::Translation3d(0, 0, 5)).matrix()));
  EXPECT_EQ(loft_profile_from_loop(doubled, placement).points[0]->ccomponents(), Vector3d(0, 0, 5));

  // A closed ring through two points keeps two corners once the repeat is dropped, which is
  // refused, while an open two-point run below is accepted.
  auto const two = closed_polyline({{0, 0, 0}, {1, 0, 0}});
  expect_error([&] { loft_profile_from_loop(two, nullptr); }, "Not enough profile vertices");
  auto const open_two = polygon_from_points({pt(0, 0), pt(1, 0)}, true);
  EXPECT_EQ(loft_profile_from_loop(open_two, nullptr).points.size(), 2u);
  // Two points but three tags.
  auto const mistagged = polygon_from_points({pt(0, 0), pt(1, 0)}, true);
  mistagged->tags = std::vector<std::string>{"a", "b", "c"};
  expect_error([&] { loft_profile_from_loop(mistagged, nullptr); },
               "Profile vertex and tag counts differ");
}

// A single section and a section built on a circle edge share one message. A face beside a bare
// loop, boundary counts 1 against 2, open face boundaries, sections that are neither faces nor
// loops, nulls at any position or level, and edges asking for 300000 segments each raise their own
// message.
TEST(LoftPolyhedron, Refusals) {
  auto const c = std::make_shared<circle>();
  c->radius = 1;
  auto const curved = std::make_shared<loop>();
  auto e = std::make_shared<edge>();
  e->basis = c;
  e->start = 0.0;
  e->end = 1.0;
  curved->children.push_back(e);
  auto const open_face = face_of({polygon_from_points({pt(0, 0), pt(1, 0), pt(1, 1)}, true)});
  auto const open_face2 =
      face_of({polygon_from_points({pt(0, 0, 1), pt(1, 0, 1), pt(1, 1, 1)}, true)});
  auto const broken = square(1, 1);
  // Replacing the third edge with null gives a loop with a missing edge.
  broken->children[2] = nullptr;
  // Straight edges asking for absurd numbers of points.
  auto const dense = [](double z) {
    auto l = square(1, z);
    for (auto const& e : l->children) e->segment_count = 300000;
    return l;
  };
  struct row {
    char const* name;
    std::vector<std::shared_ptr<geom_item>> sections;
    std::string message;
  } const rows[] = {
      {"one section", {square(1, 0)},
       "Loft requires at least two polygonal sections and a polygonal directrix"},
      {"curved section", {square(1, 0), curved},
       "Loft requires at least two polygonal sections and a polygonal directrix"},
      {"mixed", {face_of({square(1, 0)}), square(1, 1)}, "Mixed surface and solid loft sections"},
      {"boundary counts", {face_of({square(1, 0)}), face_of({square(4, 1), square(1, 1)})},
       "Loft profile boundary counts differ"},
      {"open solid boundary", {open_face, open_face2}, "Solid loft profile must be closed"},
      {"a line is no section", {std::make_shared<line>(), std::make_shared<line>()},
       "Loft sections must be faces or loops"},
      {"null section", {square(1, 0), nullptr}, "Loft has a missing section"},
      {"null first section", {nullptr, square(1, 0)}, "Loft has a missing section"},
      {"null loop of a face", {face_of({square(1, 0)}), face_of({nullptr})},
       "Loft section has a missing boundary or edge"},
      {"null edge of a loop", {square(1, 0), broken}, "Loft section has a missing boundary or edge"},
      {"more vertices than the limit", {dense(0), dense(1)}, "Loft exceeds the maximum vertex count"},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    expect_error([&] { loft_to_polyhedron(*loft_of(r.sections)); }, r.message);
  }
}

}  // namespace
