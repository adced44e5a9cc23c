// Value storage of the Eigen-backed items (points, directions, colours, placements).
// An eigen_base owns at most one heap copy of its value; storing nothing stands for
// the default (the zero vector, the identity matrix) and is how an unset colour or an
// untouched placement is told apart. Copies are deep. Not thread-safe: `components()`
// allocates into the object.
#ifndef QUORVANE_GEOMETRY_TAXONOMY_EIGEN_BASE_H
#define QUORVANE_GEOMETRY_TAXONOMY_EIGEN_BASE_H

#include <quorvane/geometry/taxonomy/export.h>

#include <Eigen/Core>

#include <iosfwd>
#include <memory>
#include <string>

namespace quorvane {
namespace geom {
namespace taxonomy {

// The process-wide read values of items that store nothing; never changed.
QUORVANE_GEOMETRY_API Eigen::Vector3d const& zero_vector();
QUORVANE_GEOMETRY_API Eigen::Matrix4d const& identity_matrix();

template <typename T>
struct eigen_default;
template <>
struct eigen_default<Eigen::Vector3d> {
  static Eigen::Vector3d const& get() { return zero_vector(); }
};
template <>
struct eigen_default<Eigen::Matrix4d> {
  static Eigen::Matrix4d const& get() { return identity_matrix(); }
};

template <typename T>
class QUORVANE_GEOMETRY_API eigen_base {
 public:
  // Null when nothing is stored.
  std::unique_ptr<T> components_;

  eigen_base() = default;
  explicit eigen_base(T const& value) : components_(new T(value)) {}
  eigen_base(eigen_base const& other)
      : components_(other.components_ ? new T(*other.components_) : nullptr) {}
  eigen_base& operator=(eigen_base const& other) {
    components_.reset(other.components_ ? new T(*other.components_) : nullptr);
    return *this;
  }
  virtual ~eigen_base() = default;

  // For writing: stores a copy of the default first when nothing is stored.
  T& components() {
    if (!components_) components_.reset(new T(eigen_default<T>::get()));
    return *components_;
  }
  // For reading: the stored value or the shared default; never allocates.
  T const& ccomponents() const { return components_ ? *components_ : eigen_default<T>::get(); }
  bool has_components() const { return components_ != nullptr; }

  // One dump line: the name, then " value" per stored component.
  void print_impl(std::ostream& os, std::string const& name, int indent) const;
};

extern template class QUORVANE_GEOMETRY_API eigen_base<Eigen::Vector3d>;
extern template class QUORVANE_GEOMETRY_API eigen_base<Eigen::Matrix4d>;

}  // namespace taxonomy
}  // namespace geom
}  // namespace quorvane

#endif
