// A placement: a 4x4 affine matrix item. A matrix4 that stores nothing is the identity.
// `tag` records how it was made (0 default or identity, 1 from axes, 4 from a full
// matrix); nothing tests it. Not thread-safe (see eigen_base).
#ifndef QUORVANE_GEOMETRY_TAXONOMY_MATRIX4_H
#define QUORVANE_GEOMETRY_TAXONOMY_MATRIX4_H

#include <quorvane/geometry/taxonomy/eigen_base.h>
#include <quorvane/geometry/taxonomy/item.h>

namespace quorvane {
namespace geom {
namespace taxonomy {

// Axes whose unit vectors have a cross product no longer than this are parallel.
constexpr double parallel_axis_tolerance = 1e-12;

class QUORVANE_GEOMETRY_API matrix4 : public item, public eigen_base<Eigen::Matrix4d> {
 public:
  int tag = 0;

  matrix4();
  // Stored unchanged, without an identity test.
  explicit matrix4(Eigen::Matrix4d const& m);
  // The orthonormal placement at origin with the given z axis and (projected) x axis;
  // stores nothing when that is the identity within 1e-12. Throws std::runtime_error
  // "Placement is not finite", "Placement axis has zero length" or "Placement x axis is
  // parallel to the z axis" (sine of the angle between them at most
  // parallel_axis_tolerance), since such axes span no frame.
  matrix4(Eigen::Vector3d const& origin, Eigen::Vector3d const& z_axis,
          Eigen::Vector3d const& x_axis);

  // Replaces the stored value with the orthonormal placement; tag 0 when it is the
  // identity, unchanged otherwise. Throws as the constructor does, changing nothing.
  void init(Eigen::Vector3d const& origin, Eigen::Vector3d const& z_axis,
            Eigen::Vector3d const& x_axis);

  // True when nothing is stored or the stored value is the identity within 1e-12.
  bool is_identity() const;

  item* clone_() const override;
  kinds kind() const override { return MATRIX4; }
  void print(std::ostream& os, int indent = 0) const override;
  std::size_t calc_hash() const override;
};

// The value that matrix4(origin, z_axis, x_axis) reads as, without making an item; throws
// as that constructor does.
QUORVANE_GEOMETRY_API Eigen::Matrix4d orthonormal_placement(Eigen::Vector3d const& origin,
                                                            Eigen::Vector3d const& z_axis,
                                                            Eigen::Vector3d const& x_axis);

// The affine image of p (upper 3x3 times p plus translation); an empty m or one that
// stores nothing leaves p unchanged.
QUORVANE_GEOMETRY_API Eigen::Vector3d transform_point(std::shared_ptr<matrix4> const& m,
                                                      Eigen::Vector3d const& p);

// v scaled to unit length; the zero vector stays zero. For the library's own use.
Eigen::Vector3d normalized_if_nonzero(Eigen::Vector3d const& v);

}  // namespace taxonomy
}  // namespace geom
}  // namespace quorvane

#endif
