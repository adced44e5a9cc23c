/*
 * Tests create_box: the item tree it builds, counted through the global item counter, the corner
 * coordinates of its faces, and that two boxes of equal size are equivalent under less while
 * keeping distinct ids.
 */
#include <quorvane/geometry/taxonomy/box.h>
#include <quorvane/geometry/taxonomy/item_order.h>

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace quorvane::geom;
using namespace quorvane::geom::taxonomy;

Eigen::Vector3d start_of(edge const& e) { return std::get<1>(e.start)->ccomponents(); }

TEST(Box, Structure) {
  // counter_ advances once for each item created, so the difference counts the new items, and the
  // first of them, the solid, takes the starting value as its id.
  int const first = item::counter_.load();
  auto const b = create_box(1, 2, 3);
  // solid, shell, then per face: face, loop, four points, four edges
  EXPECT_EQ(item::counter_.load() - first, 2 + 6 * 10);
  EXPECT_EQ(b->id, first);
  ASSERT_EQ(b->children.size(), 1u);
  auto const& sh = *b->children[0];
  EXPECT_FALSE(sh.closed);
  ASSERT_EQ(sh.children.size(), 6u);
  std::set<point3 const*> points;
  for (auto const& f : sh.children) {
    EXPECT_FALSE(f->basis);
    ASSERT_EQ(f->children.size(), 1u);
    auto const& l = *f->children[0];
    EXPECT_EQ(l.external, true);
    EXPECT_FALSE(l.closed);
    ASSERT_EQ(l.children.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
      auto const& e = *l.children[i];
      EXPECT_FALSE(e.basis);
      // Each edge ends on the very point object the next edge starts from, wrapping from the
      // fourth edge to the first. Faces share no points, hence 6 × 4 = 24 distinct ones.
      EXPECT_EQ(std::get<1>(e.end), std::get<1>(l.children[(i + 1) % 4]->start));
      points.insert(std::get<1>(e.start).get());
    }
  }
  EXPECT_EQ(points.size(), 24u);

  auto const& face1 = *sh.children[0]->children[0];
  Eigen::Vector3d const expected[4] = {{0, 0, 0}, {0, 2, 0}, {0, 2, 3}, {0, 0, 3}};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(start_of(*face1.children[i]), expected[i]);
  auto const& top = *sh.children[5]->children[0];
  EXPECT_EQ(start_of(*top.children[2]), Eigen::Vector3d(1, 2, 3));
}

TEST(Box, CornerOffsetAndNegativeExtents) {
  auto const b = create_box(10, 20, 30, -1, 1, 1);
  auto const& second = *b->children[0]->children[1]->children[0];
  EXPECT_EQ(start_of(*second.children[0]), Eigen::Vector3d(9, 20, 30));
}

TEST(Box, TwoBoxesAreEquivalentWithDistinctIds) {
  auto const a = create_box(1, 2, 3), b = create_box(1, 2, 3);
  EXPECT_NE(a->id, b->id);
  EXPECT_FALSE(less(a, b));
  EXPECT_FALSE(less(b, a));
  // A different height breaks the equivalence in one direction or the other.
  EXPECT_TRUE(less(a, create_box(1, 2, 4)) || less(create_box(1, 2, 4), a));
}

}  // namespace
