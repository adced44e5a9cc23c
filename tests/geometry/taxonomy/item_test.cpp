/*
 * Tests the base item behaviour shared by all kinds. Ids come from one counter, and clones keep
 * the id but take their own storage. Points and matrices may store nothing and then read as zero
 * or identity. matrix4 is built from an origin and z and x axes: it normalises the axes and
 * rejects degenerate input. The tag and the stored flag show whether the result is an identity.
 * The file also covers transform_point, reverse throwing on undirected kinds, style defaults, and
 * the pinned numeric kinds behind kind_to_string.
 */
#include <quorvane/geometry/taxonomy/curve.h>
#include <quorvane/geometry/taxonomy/matrix4.h>
#include <quorvane/geometry/taxonomy/point3.h>
#include <quorvane/geometry/taxonomy/style.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace quorvane::geom::taxonomy;

TEST(Item, IdsComeFromOneCounterInConstructionOrder) {
  point3 a;
  direction3 b;
  // Each construction takes the next id. This holds only while no other thread makes items during
  // the test.
  EXPECT_EQ(b.id, a.id + 1);
  // A style takes its id first, then its three colours take the next ids in the order diffuse,
  // second_colour, specular. counter_ then holds the next id to hand out.
  style s("IfcWall");
  EXPECT_EQ(s.id, b.id + 1);
  EXPECT_EQ(s.diffuse.id, s.id + 1);
  EXPECT_EQ(s.second_colour.id, s.id + 2);
  EXPECT_EQ(s.specular.id, s.id + 3);
  EXPECT_EQ(item::counter_.load(), s.specular.id + 1);
}

TEST(Item, IdsStayUniqueAcrossThreads) {
  constexpr int per_thread = 2000;
  std::vector<std::vector<int>> ids(4);
  std::vector<std::thread> threads;
  for (auto& list : ids) {
    threads.emplace_back([&list] {
      // 4 threads x 2000 points. The set then keeps only distinct ids, so duplicates would lower
      // the count below 8000.
      for (int i = 0; i < per_thread; ++i) list.push_back(point3().id);
    });
  }
  for (auto& t : threads) t.join();
  std::set<int> all;
  for (auto const& list : ids) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), 4u * per_thread);
}

TEST(Item, CloneOfPointKeepsIdentityAndCopiesStorage) {
  point3 p(1, 2, 3);
  // Caches the hash so the test can check that the clone copies computed_hash.
  p.hash();
  std::shared_ptr<item> copy(p.clone_());
  auto& q = static_cast<point3&>(*copy);
  EXPECT_EQ(q.id, p.id);
  EXPECT_EQ(q.computed_hash, p.computed_hash);
  // The clone gets its own storage, so writing to the copy leaves p reading 1.
  EXPECT_NE(q.components_.get(), p.components_.get());
  q.components()(0) = 7;
  EXPECT_EQ(p.ccomponents()(0), 1);
}

TEST(Item, PointStoringNothingReadsOriginUntilWritten) {
  point3 p;
  EXPECT_FALSE(p.has_components());
  // ccomponents reads zero without allocating, while components() allocates (still zero).
  EXPECT_EQ(p.ccomponents(), Eigen::Vector3d::Zero());
  EXPECT_FALSE(p.has_components());
  p.components();
  EXPECT_TRUE(p.has_components());
  EXPECT_EQ(p.ccomponents(), Eigen::Vector3d::Zero());
  matrix4 m;
  // A matrix storing nothing reads as identity and has tag 0.
  EXPECT_EQ(m.ccomponents(), Eigen::Matrix4d::Identity());
  EXPECT_EQ(m.tag, 0);
}

TEST(Item, AxisPlacements) {
  struct row {
    char const* name;
    Eigen::Vector3d origin, z, x;
    bool stores;
    int tag;
  } const rows[] = {
      {"unit axes", {0, 0, 0}, {0, 0, 1}, {1, 0, 0}, false, 0},
      {"scaled axes", {0, 0, 0}, {0, 0, 2}, {3, 0, 0}, false, 0},
      {"x projected into plane", {0, 0, 0}, {0, 0, 1}, {1, 0, 1}, false, 0},
      {"translated", {1, 0, 0}, {0, 0, 1}, {1, 0, 0}, true, 1},
      {"rotated", {0, 0, 0}, {0, 0, 1}, {1, 1, 0}, true, 1},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    matrix4 m(r.origin, r.z, r.x);
    EXPECT_EQ(m.has_components(), r.stores);
    EXPECT_EQ(m.tag, r.tag);
  }
  matrix4 translated(Eigen::Vector3d(1, 0, 0), Eigen::Vector3d(0, 0, 1), Eigen::Vector3d(1, 0, 0));
  EXPECT_EQ(translated.ccomponents().col(3), (Eigen::Vector4d(1, 0, 0, 1)));
  // x = (1,1,0) normalises to (h,h,0), and y = z x x = (-h,h,0) with h = 1/sqrt(2).
  matrix4 rotated(Eigen::Vector3d::Zero(), Eigen::Vector3d(0, 0, 1), Eigen::Vector3d(1, 1, 0));
  double const h = 1 / std::sqrt(2.0);
  EXPECT_NEAR((rotated.ccomponents().col(0) - Eigen::Vector4d(h, h, 0, 0)).norm(), 0, 1e-15);
  EXPECT_NEAR((rotated.ccomponents().col(1) - Eigen::Vector4d(-h, h, 0, 0)).norm(), 0, 1e-15);
}

TEST(Item, DegenerateAxesAreRefused) {
  double const nan = std::numeric_limits<double>::quiet_NaN();
  double const inf = std::numeric_limits<double>::infinity();
  using V = Eigen::Vector3d;
  struct row {
    char const* name;
    V origin, z, x;
    char const* message;
  } const rows[] = {
      {"x parallel to z", V::Zero(), V(0, 0, 1), V(0, 0, 5), "Placement x axis is parallel to the z axis"},
      {"x opposite to z", V::Zero(), V(0, 0, 1), V(0, 0, -2), "Placement x axis is parallel to the z axis"},
      {"parallel up to rounding", V::Zero(), V(1, 2, 3), V(1, 2, 3) * (1 + 1e-15),
       "Placement x axis is parallel to the z axis"},
      {"zero z axis", V::Zero(), V::Zero(), V(1, 0, 0), "Placement axis has zero length"},
      {"zero x axis", V::Zero(), V(0, 0, 1), V::Zero(), "Placement axis has zero length"},
      {"not a number in z", V::Zero(), V(0, nan, 1), V(1, 0, 0), "Placement is not finite"},
      {"infinite x", V::Zero(), V(0, 0, 1), V(inf, 0, 0), "Placement is not finite"},
      {"infinite origin", V(0, inf, 0), V(0, 0, 1), V(1, 0, 0), "Placement is not finite"},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    try {
      // Each row must throw runtime_error with its exact message. A NaN in z reports "not finite"
      // rather than a length or parallel error.
      matrix4 m(r.origin, r.z, r.x);
      ADD_FAILURE() << "no exception";
    } catch (std::runtime_error const& e) {
      EXPECT_STREQ(e.what(), r.message);
    }
    EXPECT_THROW(orthonormal_placement(r.origin, r.z, r.x), std::runtime_error);
    // A failing init must leave the matrix's earlier value intact: the translation (1,2,3) is
    // still there.
    matrix4 kept(V(1, 2, 3), V(0, 0, 1), V(1, 0, 0));
    EXPECT_THROW(kept.init(r.origin, r.z, r.x), std::runtime_error);
    EXPECT_EQ(kept.ccomponents().col(3), Eigen::Vector4d(1, 2, 3, 1));
  }
  // Tiny and huge axes still normalise: the squared norm under- or overflows, the
  // rescaling does not.
  matrix4 tiny(Eigen::Vector3d::Zero(), Eigen::Vector3d(0, 1e-200, 0), Eigen::Vector3d(1e-200, 0, 0));
  EXPECT_NEAR(tiny.ccomponents().col(2).norm(), 1.0, 1e-15);
  matrix4 huge(Eigen::Vector3d::Zero(), Eigen::Vector3d(0, 1e300, 0), Eigen::Vector3d(1e300, 0, 1e300));
  EXPECT_NEAR(huge.ccomponents().col(0).norm(), 1.0, 1e-15);
  EXPECT_NEAR(huge.ccomponents().col(1).norm(), 1.0, 1e-15);
}

TEST(Item, InitReplacesValueAndKeepsTagUnlessIdentity) {
  // A matrix built from an explicit identity is stored as given, with tag 4.
  matrix4 m(Eigen::Matrix4d::Identity());
  EXPECT_TRUE(m.has_components());
  EXPECT_EQ(m.tag, 4);
  // Replacing the value with a non-identity placement keeps tag 4.
  m.init(Eigen::Vector3d(0, 0, 5), Eigen::Vector3d(0, 0, 1), Eigen::Vector3d(1, 0, 0));
  EXPECT_EQ(m.tag, 4);
  EXPECT_EQ(m.ccomponents()(2, 3), 5);
  // An init that yields the identity drops the storage and resets the tag to 0.
  m.init(Eigen::Vector3d::Zero(), Eigen::Vector3d(0, 0, 1), Eigen::Vector3d(1, 0, 0));
  EXPECT_FALSE(m.has_components());
  EXPECT_EQ(m.tag, 0);
}

TEST(Item, TransformPoint) {
  Eigen::Vector3d const p(1, 2, 3);
  // A null matrix and a matrix storing nothing both leave the point as it is.
  EXPECT_EQ(transform_point(nullptr, p), p);
  EXPECT_EQ(transform_point(std::make_shared<matrix4>(), p), p);
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m(0, 3) = 10;
  m(3, 0) = 99;  // the fourth row is ignored: no projective division
  m.block<3, 3>(0, 0) << 0, -1, 0, 1, 0, 0, 0, 0, 1;
  // Rotation maps (1,2,3) to (-2,1,3), and the translation adds 10 to x, giving (8,1,3).
  EXPECT_EQ(transform_point(std::make_shared<matrix4>(m), p), Eigen::Vector3d(8, 1, 3));
}

TEST(Item, ReverseOfUndirectedItemsThrows) {
  std::function<std::shared_ptr<item>()> const makers[] = {
      [] { return std::make_shared<matrix4>(); }, [] { return std::make_shared<point3>(); },
      [] { return std::make_shared<colour>(1, 0, 0); },
      [] { return std::make_shared<style>("x"); }, [] { return std::make_shared<line>(); }};
  // Each undirected kind must throw topology_error with the generic message when reversed.
  for (auto const& make : makers) {
    auto i = make();
    SCOPED_TRACE(kind_to_string(i->kind()));
    try {
      i->reverse();
      ADD_FAILURE() << "no exception";
    } catch (topology_error const& e) {
      EXPECT_STREQ(e.what(), "Generic topology error");
    }
  }
}

TEST(Item, NewStyleIsUnset) {
  // A new style keeps its name, leaves specularity and transparency as NaN, and creates colours
  // that store nothing.
  style s("IfcSlab");
  EXPECT_EQ(s.name, "IfcSlab");
  EXPECT_TRUE(std::isnan(s.specularity));
  EXPECT_TRUE(std::isnan(s.transparency));
  EXPECT_FALSE(s.flag);
  EXPECT_FALSE(s.diffuse.has_components());
  EXPECT_FALSE(s.second_colour.has_components());
  EXPECT_FALSE(s.specular.has_components());
}

TEST(Item, CloneOfStyleClonesColours) {
  style s("IfcWall");
  s.diffuse.components() = Eigen::Vector3d(0.5, 0.5, 0.5);
  s.flag = true;
  s.transparency = 0.25;
  // The clone copies the name, flag and transparency. Its colours keep their ids but get their own
  // storage with equal values.
  std::unique_ptr<item> c(s.clone_());
  auto const& t = static_cast<style const&>(*c);
  EXPECT_EQ(t.id, s.id);
  EXPECT_EQ(t.name, "IfcWall");
  EXPECT_TRUE(t.flag);
  EXPECT_EQ(t.transparency, 0.25);
  EXPECT_EQ(t.diffuse.id, s.diffuse.id);
  EXPECT_NE(t.diffuse.components_.get(), s.diffuse.components_.get());
  EXPECT_EQ(t.diffuse.ccomponents(), s.diffuse.ccomponents());
}

TEST(Item, KindNames) {
  EXPECT_EQ(kind_to_string(MATRIX4), "matrix4");
  // Pins the numeric kinds value behind several names, so reordering the enumeration fails here.
  EXPECT_EQ(kind_to_string(static_cast<kinds>(13)), "edge");
  EXPECT_EQ(kind_to_string(static_cast<kinds>(21)), "sweep_along_curve");
  EXPECT_EQ(kind_to_string(static_cast<kinds>(27)), "piecewise_function");
  EXPECT_EQ(kind_to_string(static_cast<kinds>(32)), "style");
  EXPECT_EQ(point3().kind(), POINT3);
  EXPECT_EQ(colour().kind(), 31);
}

}  // namespace
