/*
 * Tests for blending two tagged loops at a parameter t. Vertices are paired by their tags and
 * interpolated after each side is rotated, and then the offset is added. The result can be written
 * into a loop, or into a face as one untagged loop. Coinciding vertices are merged with their tags
 * unioned. Whether merged vertices come back split depends on whether the next sample position
 * lies beyond section B. Tag faults do not throw. The blend returns false, logs exactly one
 * warning and leaves the target empty.
 */
#include <quorvane/geometry/loft/loft_tagged_loops.h>
#include <quorvane/geometry/loft/profile_helpers.h>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace quorvane::geom;
using namespace quorvane::geom::taxonomy;
using quorvane::logger;
using Eigen::Vector3d;

// An open polyline through the points, tagged.
std::shared_ptr<loop> tagged(std::vector<Vector3d> const& points, std::vector<std::string> tags) {
  std::vector<std::shared_ptr<point3>> p;
  for (auto const& v : points) p.push_back(std::make_shared<point3>(v));
  // An open polyline through n points has n - 1 edges. The tags are given one per point, so a
  // valid open loop carries one more tag than it has edges.
  auto l = polygon_from_points(p, true);
  l->tags = std::move(tags);
  return l;
}

std::vector<Vector3d> vertices(loop const& l) {
  std::vector<Vector3d> out;
  // The first start point followed by every end point gives edges + 1 vertices. A loop with no
  // edges gives none.
  if (l.children.empty()) return out;
  out.push_back(std::get<1>(l.children.front()->start)->ccomponents());
  for (auto const& e : l.children) out.push_back(std::get<1>(e->end)->ccomponents());
  return out;
}

class TaggedBlend : public ::testing::Test {
 protected:
  void SetUp() override {
    // The records output format lets the tests read logged messages back through log_.messages().
    log_.output_format(logger::records);
    blend_.log = &log_;
    blend_.t = 0.5;
    blend_.position_b = 10;
    blend_.next = 5;
  }
  logger log_;
  tagged_blend blend_;
};

TEST_F(TaggedBlend, MatchingTagsBlendVertexByVertex) {
  auto const a = tagged({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {"a", "b", "c"});
  auto const b = tagged({{0, 2, 0}, {1, 2, 0}, {2, 2, 0}}, {"a", "b", "c"});
  b->closed = true;
  a->closed = false;
  loop result;
  ASSERT_TRUE(blend_tagged_loops(*a, *b, blend_, result));
  // With t = 0.5, y = 0 on A and y = 2 on B blend to y = 1 at each pair of tagged vertices.
  EXPECT_EQ(vertices(result), (std::vector<Vector3d>{{0, 1, 0}, {1, 1, 0}, {2, 1, 0}}));
  EXPECT_EQ(result.tags, (std::vector<std::string>{"a", "b", "c"}));
  // A is open and B is closed here, and the blend comes out open.
  EXPECT_EQ(result.closed, false);
  EXPECT_TRUE(log_.messages().empty());

  // Rotations and the offset apply; a face receives an untagged loop.
  blend_.ra = Eigen::AngleAxisd(M_PI / 2, Vector3d::UnitZ()).toRotationMatrix();
  blend_.rb = blend_.ra;
  blend_.offset = Vector3d(0, 0, 3);
  // The loop written into the face has no tags but carries A's external flag of false.
  a->external = false;
  face f;
  ASSERT_TRUE(blend_tagged_loops(*a, *b, blend_, f));
  ASSERT_EQ(f.children.size(), 1u);
  EXPECT_FALSE(f.children[0]->tags);
  EXPECT_EQ(f.children[0]->external, false);
  auto const v = vertices(*f.children[0]);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_TRUE(v[2].isApprox(Vector3d(-1, 2, 3), 1e-12));
}

TEST_F(TaggedBlend, CoincidingVerticesCarryAllTheirTags) {
  auto const a = tagged({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {"a", "b", "c"});
  auto const b = tagged({{0, 2, 0}, {1, 2, 0}, {1, 2, 0}, {2, 2, 0}}, {"a", "b", "b2", "c"});
  // B's two points at (1,2,0) merge into one vertex tagged {b, b2}, leaving three vertices.
  auto const vb = loop_points_with_tags(*b, *b->tags);
  ASSERT_EQ(vb.tags.size(), 3u);
  EXPECT_EQ(vb.tags[1], (tag_set{"b", "b2"}));

  loop before;
  ASSERT_TRUE(blend_tagged_loops(*a, *b, blend_, before));
  EXPECT_EQ(before.tags, (std::vector<std::string>{"a", "b", "c"}));

  blend_.next = 20;  // the next sample lies beyond B
  loop beyond;
  ASSERT_TRUE(blend_tagged_loops(*a, *b, blend_, beyond));
  // Once the next sample lies beyond B, the output keeps both coinciding vertices, four in all,
  // with b and b2 as separate tags.
  EXPECT_EQ(beyond.tags, (std::vector<std::string>{"a", "b", "b2", "c"}));
  auto const v = vertices(beyond);
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[1], v[2]);
}

TEST_F(TaggedBlend, TagFaultsAreWarnings) {
  auto const abc = tagged({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {"a", "b", "c"});
  struct row {
    char const* name;
    std::shared_ptr<loop> a, b;
    // Faults found on A log GEO045 or GEO047, and faults found on B log GEO046 or GEO048.
    char const* code;
    std::string message;
  } const rows[] = {
      {"vertex of A without partner", abc, tagged({{0, 1, 0}, {2, 1, 0}}, {"a", "c"}), "GEO047",
       "No matching tags found on loft profiles: b not in a, c"},
      {"vertex of B without partner", tagged({{0, 1, 0}, {2, 1, 0}}, {"a", "c"}), abc, "GEO048",
       "No matching tags found on loft profiles: b not in a, c"},
      {"duplicate in A", tagged({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {"a", "a", "b"}), abc, "GEO045",
       "Duplicate tag 'a' on loft profile"},
      {"duplicate in B", abc, tagged({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {"a", "b", "b"}), "GEO046",
       "Duplicate tag 'b' on loft profile"},
      {"too few tags in A", tagged({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {"a", "b"}), abc, "GEO045",
       "Mismatching number of tags on loft profile: 2 for 2 edges"},
      {"too many tags in B", abc, tagged({{0, 0, 0}, {1, 0, 0}}, {"a", "b", "c"}), "GEO046",
       "Mismatching number of tags on loft profile: 3 for 1 edges"},
      {"tagged loop without edges", abc, tagged({{0, 0, 0}}, {"a"}), "GEO046",
       "Mismatching number of tags on loft profile: 1 for 0 edges"},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    log_.clear();
    loop result;
    // Every row fails without touching the target loop.
    EXPECT_FALSE(blend_tagged_loops(*r.a, *r.b, blend_, result));
    ASSERT_EQ(log_.messages().size(), 1u);
    EXPECT_STREQ(log_.messages()[0].code, r.code);
    EXPECT_EQ(log_.messages()[0].message, r.message);
    EXPECT_EQ(log_.messages()[0].severity, logger::warning);
    EXPECT_TRUE(result.children.empty());
  }
  // Called directly, loop_points_with_tags throws on a tag count that does not match, where the
  // blend logs a warning instead.
  EXPECT_THROW(loop_points_with_tags(*abc, {"a", "b"}), std::runtime_error);
}

TEST(TagSets, Helpers) {
  EXPECT_TRUE(tag_sets_intersect({"a", "c"}, {"b", "c"}));
  EXPECT_FALSE(tag_sets_intersect({"a", "c"}, {"b", "d"}));
  EXPECT_FALSE(tag_sets_intersect({}, {"b"}));
  // join_tags gives the tags in sorted order, separated by ", ". An empty set gives an empty
  // string.
  EXPECT_EQ(join_tags({"c", "a", "b"}), "a, b, c");
  EXPECT_EQ(join_tags({}), "");
  EXPECT_EQ(union_of_tag_sets({{"a"}, {"b", "a"}, {}}), (tag_set{"a", "b"}));
}

}  // namespace
