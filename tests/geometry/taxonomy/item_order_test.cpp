/*
 * Tests item hashing and the `less` order that sorts and deduplicates items. Hashes are pinned for
 * items that store nothing, cached in computed_hash on first use, and recomputed by calc_hash.
 * Some hashes, such as an edge's, depend on the identity of shared children rather than their
 * coordinates. `less` puts null first, then compares kinds, then per-kind fields. For some kinds
 * it throws unless both sides are the same object. hash_functor and equal_functor let items serve
 * as keys of an unordered map, which matches equal-valued circles.
 */
#include <quorvane/geometry/taxonomy/collection.h>
#include <quorvane/geometry/taxonomy/curve.h>
#include <quorvane/geometry/taxonomy/edge.h>
#include <quorvane/geometry/taxonomy/item_order.h>
#include <quorvane/geometry/taxonomy/matrix4.h>
#include <quorvane/geometry/taxonomy/style.h>
#include <quorvane/geometry/taxonomy/surface.h>
#include <quorvane/geometry/taxonomy/sweep.h>

#include <gtest/gtest.h>

#include "geometry/geometry_test_support.h"

#include <functional>
#include <limits>
#include <unordered_map>

namespace {

using namespace quorvane::geom::taxonomy;

using geometry_test_support::pt;

// Strict-weak-order equivalence: neither item orders before the other.
bool equivalent(std::shared_ptr<item const> const& a, std::shared_ptr<item const> const& b) {
  return !less(a, b) && !less(b, a);
}

// Pinned hashes of items that store no values. A change to the hashing scheme shows up here first.
TEST(ItemHash, PinnedValues) {
  struct row {
    char const* name;
    std::function<std::shared_ptr<item>()> make;
    std::size_t expected;
  } const rows[] = {
      {"point storing nothing", [] { return std::make_shared<point3>(); }, 0xe0ef75d9bbecbba8},
      {"colour storing nothing", [] { return std::make_shared<colour>(); }, 0x62609a1322d7e4d2},
      {"empty collection", [] { return std::make_shared<collection>(); }, 0xd8a14a7d525c64ff},
      {"empty solid", [] { return std::make_shared<solid>(); }, 0xd135a222bf204334},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.make()->hash(), r.expected);
  }
}

// -0.0 hashes like 0.0. A point that stores (0,0,0) is not the same as one storing nothing, both
// by hash and by order: the empty one sorts first.
TEST(ItemHash, NegativeZeroHashesLikeZeroButStoredZeroDiffersFromNothing) {
  point3 zero(0, 0, 0), negative(-0.0, 0, 0), nothing;
  EXPECT_EQ(zero.hash(), negative.hash());
  EXPECT_NE(zero.hash(), nothing.hash());
  auto a = std::make_shared<point3>();
  auto b = std::make_shared<point3>(0, 0, 0);
  EXPECT_TRUE(less(a, b));
  EXPECT_FALSE(less(b, a));
}

// A missing placement and a matrix4 that stores nothing (which reads as identity) hash and compare
// alike. Writing a translation entry makes the two differ.
TEST(ItemHash, EmptyPlacementEqualsPlacementStoringNothing) {
  auto a = std::make_shared<line>();
  auto b = std::make_shared<line>();
  b->matrix = std::make_shared<matrix4>();
  EXPECT_EQ(a->hash(), b->hash());
  EXPECT_TRUE(equivalent(a, b));
  b->matrix->components()(0, 3) = 1;
  EXPECT_FALSE(equivalent(a, b));
}

TEST(ItemHash, CachedValueSurvivesLaterChanges) {
  circle c;
  c.radius = 1;
  // The first hash() call fills computed_hash. Later calls return it even after the item changes,
  // so calc_hash must be used to see the new value.
  std::size_t const first = c.hash();
  EXPECT_EQ(c.computed_hash, first);
  c.radius = 2;
  EXPECT_EQ(c.hash(), first);
  EXPECT_NE(c.calc_hash(), first);
}

TEST(ItemHash, HashIgnoresIdentityInstanceAndOrientation) {
  auto p = pt(1, 2, 3), q = pt(4, 5, 6);
  // Both edges share the same point objects. Reversing b and changing its segment_count leave the
  // hash unchanged.
  edge a(p, q), b(p, q);
  b.reverse();
  b.segment_count = 7;
  EXPECT_EQ(a.hash(), b.hash());
  // Fresh points with the same coordinates give a different hash, so an edge hashes its points by
  // identity.
  edge other_points(pt(1, 2, 3), pt(4, 5, 6));
  EXPECT_NE(a.hash(), other_points.hash());
  b.curve_sense = false;
  EXPECT_NE(a.calc_hash(), b.calc_hash());
}

TEST(ItemHash, CollectionsCombineChildHashes) {
  auto p = pt(0, 0, 0), q = pt(1, 0, 0);
  auto e = std::make_shared<edge>(p, q);
  loop a, b;
  a.children = {e};
  b.children = {e};
  EXPECT_EQ(a.hash(), b.hash());
  b.external = true;
  EXPECT_NE(a.calc_hash(), b.calc_hash());
}

TEST(ItemHash, ExtrusionHashesItsProfileUncached) {
  auto e = std::make_shared<edge>(pt(0, 0, 0), pt(1, 0, 0));
  auto cached = std::make_shared<loop>(), fresh = std::make_shared<loop>();
  cached->children = {e};
  fresh->children = {e};
  // The cached loop's hash is taken before `external` changes, but the extrusions still hash
  // equal. So the extrusion must recompute its profile's hash rather than read the cache. The two
  // directions are separate objects with equal values.
  cached->hash();
  cached->external = true;  // the cached value is now stale
  fresh->external = true;
  auto dir = std::make_shared<direction3>(0, 0, 1);
  extrusion a(nullptr, cached, dir, 2.0), b(nullptr, fresh, std::make_shared<direction3>(0, 0, 1), 2.0);
  EXPECT_EQ(a.hash(), b.hash());
  extrusion deeper(nullptr, fresh, dir, 3.0);
  EXPECT_NE(deeper.hash(), b.hash());
  std::unique_ptr<item> clone(a.clone_());
  auto const& c = static_cast<extrusion const&>(*clone);
  EXPECT_EQ(c.basis, a.basis);
  EXPECT_EQ(c.direction, a.direction);
  EXPECT_EQ(c.computed_hash, a.computed_hash);
}

TEST(ItemOrder, SameObjectIsNeverLessEvenForUnorderedKinds) {
  std::shared_ptr<item> const items[] = {
      std::make_shared<offset_curve>(), std::make_shared<cylinder>(),
      std::make_shared<revolve>(),      std::make_shared<sweep_along_curve>(),
      std::make_shared<point3>(),       std::make_shared<collection>()};
  for (auto const& i : items) {
    SCOPED_TRACE(kind_to_string(i->kind()));
    // The same object is never less than itself, even for kinds whose comparison of two distinct
    // objects throws (see the next test).
    EXPECT_FALSE(less(i, i));
  }
  std::shared_ptr<item const> none;
  EXPECT_FALSE(less(none, none));
  // A null item orders before any item.
  EXPECT_TRUE(less(none, items[0]));
  EXPECT_FALSE(less(items[0], none));
}

TEST(ItemOrder, UnorderedKindsThrow) {
  auto a = std::make_shared<offset_curve>(), b = std::make_shared<offset_curve>();
  try {
    // Two distinct offset_curve objects make `less` throw runtime_error with this exact message.
    less(a, b);
    ADD_FAILURE() << "no exception";
  } catch (std::runtime_error const& e) {
    EXPECT_STREQ(e.what(), "not implemented");
  }
  // Met inside collections, too; different kinds never throw.
  auto ca = std::make_shared<collection>(), cb = std::make_shared<collection>();
  ca->children = {a};
  cb->children = {b};
  // Comparing collections compares their children, so the throw comes through.
  EXPECT_THROW(less(ca, cb), std::runtime_error);
  // Different kinds are ordered by kind alone, so no per-kind comparison runs.
  EXPECT_TRUE(less(std::make_shared<line>(), a));
}

TEST(ItemOrder, KindDecidesFirst) {
  // The kind is compared before any coordinate, so even (9,9,9) comes before a direction storing
  // nothing.
  EXPECT_TRUE(less(std::make_shared<point3>(9, 9, 9), std::make_shared<direction3>()));
  EXPECT_FALSE(less(std::make_shared<style>(), std::make_shared<colour>()));
}

TEST(ItemOrder, ColoursAndStylesAreAlwaysEquivalent) {
  // Colours and styles compare equivalent whatever their values or names.
  EXPECT_TRUE(equivalent(std::make_shared<colour>(1, 0, 0), std::make_shared<colour>(0, 1, 0)));
  auto a = std::make_shared<style>("a"), b = std::make_shared<style>("b");
  b->diffuse.components() = Eigen::Vector3d(1, 1, 1);
  EXPECT_TRUE(equivalent(a, b));
}

TEST(ItemOrder, CircleAndEllipseRadiiThenPlacement) {
  auto c1 = std::make_shared<circle>(), c2 = std::make_shared<circle>();
  c1->radius = 1;
  c2->radius = 2;
  // c1 has the smaller radius, so it comes first even though it carries a translation.
  c1->matrix = std::make_shared<matrix4>(Eigen::Vector3d(5, 0, 0), Eigen::Vector3d::UnitZ(),
                                         Eigen::Vector3d::UnitX());
  EXPECT_TRUE(less(c1, c2));
  c2->radius = 1;
  EXPECT_TRUE(less(c2, c1));  // equal radii: the identity placement orders first
  // A NaN radius leaves neither circle first, even though the placements differ.
  c2->radius = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(less(c1, c2));
  EXPECT_FALSE(less(c2, c1));

  auto e1 = std::make_shared<ellipse>(), e2 = std::make_shared<ellipse>();
  // For ellipses, a NaN first radius gives no order, so the comparison falls through to radius2: 1
  // < 2 puts e1 first.
  e1->radius = std::numeric_limits<double>::quiet_NaN();
  e2->radius = 1;
  e1->radius2 = 1;
  e2->radius2 = 2;
  EXPECT_TRUE(less(e1, e2));
  EXPECT_FALSE(less(e2, e1));
}

TEST(ItemOrder, LoopsOrderByEdgeCountFirst) {
  auto edge_at = [](double x) { return std::make_shared<edge>(pt(x, 0, 0), pt(x + 1, 0, 0)); };
  auto two = std::make_shared<loop>(), three = std::make_shared<loop>();
  two->children = {edge_at(100), edge_at(200)};
  three->children = {edge_at(0), edge_at(1), edge_at(2)};
  // The edge count decides before the edge positions, so two edges at x 100 and 200 come before
  // three edges at 0 to 2.
  EXPECT_TRUE(less(two, three));
  EXPECT_FALSE(less(three, two));
}

TEST(ItemOrder, EdgesOrderByValueAndHashByIdentity) {
  auto a = std::make_shared<edge>(pt(0, 0, 0), pt(1, 0, 0));
  auto b = std::make_shared<edge>(pt(0, 0, 0), pt(1, 0, 0));
  EXPECT_TRUE(equivalent(a, b));
  // The points are separate objects with equal coordinates. They compare by value but hash by
  // point identity, so the hashes differ.
  EXPECT_NE(a->hash(), b->hash());

  struct row {
    char const* name;
    std::function<void(edge&)> change;
  } const rows[] = {
      {"orientation false", [](edge& e) { e.orientation = false; }},
      {"curve sense false", [](edge& e) { e.curve_sense = false; }},
      {"parameter trim after point", [](edge& e) { e.end = 0.5; }},
      {"smaller start", [](edge& e) { e.start = pt(-1, 0, 0); }},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    auto c = std::make_shared<edge>(pt(0, 0, 0), pt(1, 0, 0));
    r.change(*c);
    // Every change except the parameter trim makes the changed edge sort first. An end of 0.5
    // sorts after an end given as a point.
    bool const c_first = std::string(r.name) != "parameter trim after point";
    EXPECT_EQ(less(c, a), c_first);
    EXPECT_EQ(less(a, c), !c_first);
  }

  auto with_basis = std::make_shared<edge>(pt(0, 0, 0), pt(1, 0, 0));
  with_basis->basis = std::make_shared<line>();
  // An edge without a basis sorts before one with a basis.
  EXPECT_TRUE(less(a, with_basis));
}

TEST(ItemOrder, ExtrusionsOrderByIdentityThenDepth) {
  auto profile = std::make_shared<loop>();
  auto dir = std::make_shared<direction3>(0, 0, 1);
  auto a = std::make_shared<extrusion>(nullptr, profile, dir, 1.0);
  auto b = std::make_shared<extrusion>(nullptr, profile, dir, 2.0);
  // With the same profile object, depth decides: 1 < 2.
  EXPECT_TRUE(less(a, b));
  EXPECT_FALSE(less(b, a));
  auto other = std::make_shared<loop>();
  auto c = std::make_shared<extrusion>(nullptr, other, dir, 1.0);
  // With different profiles the order follows the profile addresses, so the expectation is
  // computed from the pointers.
  EXPECT_EQ(less(a, c), profile.get() < other.get());
  EXPECT_EQ(less(c, a), other.get() < profile.get());
}

TEST(ItemOrder, EqualFunctorKeysUnorderedMap) {
  std::unordered_map<std::shared_ptr<item>, int, hash_functor, equal_functor> cache;
  auto c1 = std::make_shared<circle>();
  c1->radius = 3;
  // The key hashes by value. A clone (same id) and a separate circle of equal radius both find the
  // entry, while radius 4 does not.
  cache[c1] = 1;
  std::shared_ptr<item> clone(c1->clone_());
  EXPECT_EQ(cache.count(clone), 1u);
  auto c2 = std::make_shared<circle>();
  c2->radius = 3;
  EXPECT_EQ(cache.count(c2), 1u);
  auto c3 = std::make_shared<circle>();
  c3->radius = 4;
  EXPECT_EQ(cache.count(c3), 0u);
  EXPECT_TRUE(equal_functor()(c1, c1));
}

}  // namespace
