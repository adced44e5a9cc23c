/*
 * Builds placements from an origin, a z axis and an x axis. The inputs are checked, normalised
 * even when tiny or huge, and turned into an orthonormal right-handed frame. init and
 * orthonormal_placement share axis_placement. init stores nothing for an identity result, which
 * every reader treats as the identity, as transform_point does.
 */
#include <quorvane/geometry/taxonomy/matrix4.h>

#include <quorvane/geometry/taxonomy/hash_support.h>

#include <Eigen/Geometry>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace quorvane {
namespace geom {
namespace taxonomy {

namespace {

// Normalisation that survives tiny and huge vectors: rescale by the largest component
// when the squared norm would under- or overflow. A zero vector stays zero.
Eigen::Vector3d robust_normalized(Eigen::Vector3d v) {
  double const sq = v.squaredNorm();
  // The fast path applies while the squared norm is finite and normal. For example, (1e-200, 0, 0)
  // squares below double's min and underflows, so the vector is first divided by 1e-200 to (1, 0,
  // 0) and then normalised.
  if (sq > std::numeric_limits<double>::min() && sq < std::numeric_limits<double>::max()) {
    return v / std::sqrt(sq);
  }
  double const m = v.cwiseAbs().maxCoeff();
  if (m > 0) {
    v /= m;
    double const sq2 = v.squaredNorm();
    if (sq2 > 0) v /= std::sqrt(sq2);
  }
  return v;
}

// Axes that span no frame would silently flatten everything placed by it.
Eigen::Matrix4d axis_placement(Eigen::Vector3d const& origin, Eigen::Vector3d const& z_axis,
                               Eigen::Vector3d const& x_axis) {
  // Checked first, because a NaN would otherwise slip past the later tests.
  if (!origin.allFinite() || !z_axis.allFinite() || !x_axis.allFinite()) {
    throw std::runtime_error("Placement is not finite");
  }
  Eigen::Vector3d const z = robust_normalized(z_axis);
  Eigen::Vector3d const x_direction = robust_normalized(x_axis);
  if (z.squaredNorm() == 0 || x_direction.squaredNorm() == 0) {
    throw std::runtime_error("Placement axis has zero length");
  }
  Eigen::Vector3d const normal = z.cross(x_direction);
  // For unit vectors the cross product's length is the sine of the angle between them. The negated
  // test also rejects NaN.
  if (!(normal.norm() > parallel_axis_tolerance)) {
    throw std::runtime_error("Placement x axis is parallel to the z axis");
  }
  Eigen::Vector3d const y = robust_normalized(normal);
  // Re-derives x so it is orthogonal to z. For example, z = (0, 0, 1) and x_axis = (1, 0, 1) give
  // y = (0, 1, 0) and x = (1, 0, 0). The bottom row stays 0 0 0 1 from Identity.
  Eigen::Vector3d const x = y.cross(z);
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.block<3, 1>(0, 0) = x;
  m.block<3, 1>(0, 1) = y;
  m.block<3, 1>(0, 2) = z;
  m.block<3, 1>(0, 3) = origin;
  return m;
}

}  // namespace

matrix4::matrix4() = default;

matrix4::matrix4(Eigen::Matrix4d const& m) : eigen_base<Eigen::Matrix4d>(m), tag(4) {}

matrix4::matrix4(Eigen::Vector3d const& origin, Eigen::Vector3d const& z_axis,
                 Eigen::Vector3d const& x_axis)
    : tag(1) {
  init(origin, z_axis, x_axis);
}

void matrix4::init(Eigen::Vector3d const& origin, Eigen::Vector3d const& z_axis,
                   Eigen::Vector3d const& x_axis) {
  // Computed before anything is assigned, so a throw leaves the stored value and tag untouched.
  Eigen::Matrix4d const m = axis_placement(origin, z_axis, x_axis);
  if (m.isIdentity(1e-12)) {
    components_.reset();
    tag = 0;
  } else {
    components_.reset(new Eigen::Matrix4d(m));
  }
}

bool matrix4::is_identity() const { return !components_ || components_->isIdentity(1e-12); }

item* matrix4::clone_() const { return new matrix4(*this); }

void matrix4::print(std::ostream& os, int indent) const { print_impl(os, "matrix4", indent); }

std::size_t matrix4::calc_hash() const {
  return hashing::kind_hash(MATRIX4, hashing::components(*this));
}

Eigen::Matrix4d orthonormal_placement(Eigen::Vector3d const& origin, Eigen::Vector3d const& z_axis,
                                      Eigen::Vector3d const& x_axis) {
  Eigen::Matrix4d const m = axis_placement(origin, z_axis, x_axis);
  // Snaps a near-identity result to the exact identity, matching what init would store as nothing.
  return m.isIdentity(1e-12) ? Eigen::Matrix4d::Identity() : m;
}

Eigen::Vector3d transform_point(std::shared_ptr<matrix4> const& m, Eigen::Vector3d const& p) {
  if (!m || !m->has_components()) return p;
  Eigen::Matrix4d const& t = m->ccomponents();
  // The bottom row is ignored, so there is no projective divide.
  return t.block<3, 3>(0, 0) * p + t.block<3, 1>(0, 3);
}

Eigen::Vector3d normalized_if_nonzero(Eigen::Vector3d const& v) {
  double const sq = v.squaredNorm();
  // Unlike robust_normalized, there is no rescaling. (1e-200, 0, 0) squares to 0 and is returned
  // unchanged.
  return sq > 0 ? Eigen::Vector3d(v / std::sqrt(sq)) : v;
}

}  // namespace taxonomy
}  // namespace geom
}  // namespace quorvane
