/*
 * Tests edges, loops and faces as collections: building an edge from two points, reversing edges
 * and collections, and what clone_ copies, keeps or resets. Reversing a collection reverses its
 * child order and flips each child, and the tests follow how an unset orientation becomes false
 * and then true. The cloning tests show that edges and circles keep their id while faces get a new
 * one.
 */
#include <quorvane/geometry/taxonomy/collection.h>
#include <quorvane/geometry/taxonomy/curve.h>
#include <quorvane/geometry/taxonomy/edge.h>
#include <quorvane/geometry/taxonomy/matrix4.h>

#include <gtest/gtest.h>

#include "geometry/geometry_test_support.h"

namespace {

using namespace quorvane::geom::taxonomy;

using geometry_test_support::pt;

TEST(Edge, MadeFromTwoPoints) {
  auto a = pt(0, 0, 0), b = pt(1, 0, 0);
  edge e(a, b);
  EXPECT_EQ(e.start.index(), 1u);
  EXPECT_EQ(e.end.index(), 1u);
  EXPECT_EQ(std::get<1>(e.start), a);
  EXPECT_FALSE(e.basis);
  EXPECT_EQ(e.segment_count, 0);
  // Orientation starts unset; the first reverse sets it to false and the second to true, while
  // curve_sense stays unset.
  EXPECT_FALSE(e.orientation);
  e.reverse();
  EXPECT_EQ(e.orientation, false);
  EXPECT_FALSE(e.curve_sense);
  e.reverse();
  EXPECT_EQ(e.orientation, true);
}

TEST(Edge, CloneSharesTrimPoints) {
  auto a = pt(0, 0, 0), b = pt(1, 0, 0);
  auto e = std::make_shared<edge>(a, b);
  e->matrix = std::make_shared<matrix4>();
  std::shared_ptr<item> c(e->clone_());
  auto const& copy = static_cast<edge const&>(*c);
  EXPECT_EQ(copy.id, e->id);
  EXPECT_EQ(copy.matrix, e->matrix);
  // Changing point a after cloning shows that the clone holds the same point object.
  a->components()(0) = 5;
  EXPECT_EQ(std::get<1>(copy.start)->ccomponents()(0), 5);
}

TEST(Edge, CloneOfCircleKeepsIdentity) {
  circle c;
  c.radius = 2;
  c.matrix = std::make_shared<matrix4>();
  std::size_t const h = c.hash();
  std::unique_ptr<item> copy(c.clone_());
  auto const& d = static_cast<circle const&>(*copy);
  EXPECT_EQ(d.id, c.id);
  EXPECT_EQ(d.computed_hash, h);
  EXPECT_EQ(d.radius, 2);
  EXPECT_EQ(d.matrix, c.matrix);
}

TEST(Collection, ReverseLoopFlipsOrderAndEdges) {
  auto a = pt(0, 0, 0), b = pt(1, 0, 0), c = pt(1, 1, 0);
  auto ab = std::make_shared<edge>(a, b), bc = std::make_shared<edge>(b, c);
  loop l;
  l.children = {ab, bc};
  l.reverse();
  ASSERT_EQ(l.children.size(), 2u);
  EXPECT_EQ(l.children[0], bc);
  EXPECT_EQ(l.children[1], ab);
  EXPECT_EQ(ab->orientation, false);
  EXPECT_EQ(bc->orientation, false);
  EXPECT_FALSE(l.orientation);
  l.reverse();
  EXPECT_EQ(l.children[0], ab);
  EXPECT_EQ(ab->orientation, true);

  collection empty;
  EXPECT_NO_THROW(empty.reverse());
}

// The edge sits in both loops, so reversing the face flips it once per loop and it ends at true.
TEST(Collection, SharedEdgeInTwoLoopsFlipsTwice) {
  auto e = std::make_shared<edge>(pt(0, 0, 0), pt(1, 0, 0));
  auto l1 = std::make_shared<loop>(), l2 = std::make_shared<loop>();
  l1->children = {e};
  l2->children = {e};
  face f;
  f.children = {l1, l2};
  f.reverse();
  EXPECT_EQ(e->orientation, true);
}

// The child order is reversed first, and the children are then flipped in their new order. The
// edge is therefore flipped before the line throws, and neither change is undone.
TEST(Collection, ReverseStopsAtFirstUndirectedChild) {
  auto e = std::make_shared<edge>(pt(0, 0, 0), pt(1, 0, 0));
  auto p = std::make_shared<line>();
  collection c;
  c.children = {p, e};
  try {
    c.reverse();
    ADD_FAILURE() << "no exception";
  } catch (topology_error const& err) {
    EXPECT_STREQ(err.what(), "Generic topology error");
  }
  EXPECT_EQ(c.children[0], e);
  EXPECT_EQ(e->orientation, false);
}

// The face clone gets a new id, an unset hash and no matrix, but it shares the children and basis
// and keeps the orientation. The loop clone copies external, closed, tags and orientation.
TEST(Collection, ClonesAreNewItemsSharingChildren) {
  auto l = std::make_shared<loop>();
  auto f = std::make_shared<face>();
  f->children = {l};
  f->basis = std::make_shared<line>();
  f->matrix = std::make_shared<matrix4>();
  f->orientation = false;
  f->hash();
  std::unique_ptr<item> c(f->clone_());
  auto const& g = static_cast<face const&>(*c);
  EXPECT_NE(g.id, f->id);
  EXPECT_EQ(g.computed_hash, 0u);
  EXPECT_EQ(g.children[0], l);
  EXPECT_EQ(g.basis, f->basis);
  EXPECT_FALSE(g.matrix);
  EXPECT_FALSE(g.orientation);

  loop src;
  src.external = true;
  src.closed = false;
  src.tags = std::vector<std::string>{"a", "b"};
  src.orientation = false;
  std::unique_ptr<item> lc(src.clone_());
  auto const& dst = static_cast<loop const&>(*lc);
  EXPECT_EQ(dst.external, true);
  EXPECT_EQ(dst.closed, false);
  EXPECT_EQ(dst.tags, src.tags);
  EXPECT_FALSE(dst.orientation);
}

}  // namespace
