// Points and directions: items over one Eigen 3-vector. A point or direction that stores
// nothing reads as the zero vector (the origin). Directions are not normalised.
// Not thread-safe (see eigen_base).
#ifndef QUORVANE_GEOMETRY_TAXONOMY_POINT3_H
#define QUORVANE_GEOMETRY_TAXONOMY_POINT3_H

#include <quorvane/geometry/taxonomy/eigen_base.h>
#include <quorvane/geometry/taxonomy/item.h>

namespace quorvane {
namespace geom {
namespace taxonomy {

template <std::size_t N>
class cartesian_base;

template <>
class QUORVANE_GEOMETRY_API cartesian_base<3> : public item, public eigen_base<Eigen::Vector3d> {
 public:
  cartesian_base() = default;
  explicit cartesian_base(Eigen::Vector3d const& v) : eigen_base<Eigen::Vector3d>(v) {}
  cartesian_base(double x, double y, double z) : cartesian_base(Eigen::Vector3d(x, y, z)) {}
  ~cartesian_base() override;
};

class QUORVANE_GEOMETRY_API point3 : public cartesian_base<3> {
 public:
  using cartesian_base<3>::cartesian_base;

  item* clone_() const override;
  kinds kind() const override { return POINT3; }
  void print(std::ostream& os, int indent = 0) const override;
  std::size_t calc_hash() const override;
};

class QUORVANE_GEOMETRY_API direction3 : public cartesian_base<3> {
 public:
  using cartesian_base<3>::cartesian_base;

  item* clone_() const override;
  kinds kind() const override { return DIRECTION3; }
  void print(std::ostream& os, int indent = 0) const override;
  std::size_t calc_hash() const override;
};

}  // namespace taxonomy
}  // namespace geom
}  // namespace quorvane

#endif
