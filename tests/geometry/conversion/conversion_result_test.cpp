/*
 * Tests how a conversion_result combines a transform with its placement. prepend multiplies the
 * transform on the left of the placement and append multiplies it on the right. Each produces a
 * new matrix object and leaves both the old shared placement and the argument unchanged. The
 * checks use a quarter turn about z and a unit translation along x, and compare where the point
 * (1, 0, 0) ends up.
 */
#include <quorvane/geometry/conversion/conversion_result.h>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "geometry/conversion/kernel_test_support.h"

namespace {

using namespace quorvane::geom;
using namespace quorvane::geom::taxonomy;
using kernel_test_support::translation;

// A quarter turn about z sends (1, 0, 0) to (0, 1, 0).
std::shared_ptr<matrix4> rotation_z90() {
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.topLeftCorner<3, 3>() = Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  return std::make_shared<matrix4>(m);
}

Eigen::Vector3d image(std::shared_ptr<matrix4> const& m, Eigen::Vector3d const& p) {
  return transform_point(m, p);
}

TEST(conversion_result, prepend_and_append_order_their_operands) {
  struct row {
    char const* name;
    bool prepend;
    Eigen::Vector3d image_of_x;  // where (1, 0, 0) ends up
  } const rows[] = {
      // t x R: rotate to (0, 1, 0), then move along x.
      {"prepend applies the matrix after the placement", true, {1, 1, 0}},
      // R x t: move to (2, 0, 0), then rotate.
      {"append applies the matrix before the placement", false, {0, 2, 0}},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    conversion_result c;
    c.placement = rotation_z90();
    auto const shared = c.placement;
    auto const t = translation(1, 0, 0);
    if (r.prepend) {
      c.prepend(t);
    } else {
      c.append(t);
    }
    // The 1e-12 tolerance absorbs the rounding in the sine and cosine of π/2.
    EXPECT_LT((image(c.placement, {1, 0, 0}) - r.image_of_x).norm(), 1e-12);
    EXPECT_EQ(c.placement->tag, 4);
    // Records that shared the old placement keep it, and the argument is untouched.
    EXPECT_NE(c.placement, shared);
    // The old placement object still rotates (1, 0, 0) to (0, 1, 0), so other results that share
    // it are unaffected.
    EXPECT_LT((image(shared, {1, 0, 0}) - Eigen::Vector3d(0, 1, 0)).norm(), 1e-12);
    EXPECT_EQ(t->ccomponents()(0, 3), 1);
  }
}

// Even identity times identity yields a new matrix with a new id, explicit components, and no link
// to an instance.
TEST(conversion_result, product_of_identities_is_a_new_full_matrix) {
  conversion_result c;
  c.placement = std::make_shared<matrix4>();
  auto const before = c.placement;
  c.prepend(std::make_shared<matrix4>());
  EXPECT_NE(c.placement, before);
  EXPECT_NE(c.placement->id, before->id);
  EXPECT_EQ(c.placement->tag, 4);
  ASSERT_TRUE(c.placement->has_components());
  EXPECT_EQ(c.placement->ccomponents(), Eigen::Matrix4d::Identity());
  EXPECT_TRUE(c.placement->instance.expired());
}

}  // namespace
