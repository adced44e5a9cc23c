/*
 * Defines the shared defaults and the dump of eigen_base, and instantiates it for 3-vectors and
 * 4×4 matrices.
 */
#include <quorvane/geometry/taxonomy/eigen_base.h>

#include <ostream>

namespace quorvane {
namespace geom {
namespace taxonomy {

Eigen::Vector3d const& zero_vector() {
  // Initialised once, thread-safely, on the first call. Items that store nothing read their value
  // from here.
  static Eigen::Vector3d const zero = Eigen::Vector3d::Zero();
  return zero;
}

Eigen::Matrix4d const& identity_matrix() {
  static Eigen::Matrix4d const identity = Eigen::Matrix4d::Identity();
  return identity;
}

template <typename T>
void eigen_base<T>::print_impl(std::ostream& os, std::string const& name, int indent) const {
  os << std::string(indent, ' ') << name;
  // Eigen's default storage is column-major, so a matrix prints column by column.
  if (components_) {
    for (Eigen::Index i = 0; i < components_->size(); ++i) os << ' ' << components_->data()[i];
  }
  os << '\n' << std::flush;
}

template class eigen_base<Eigen::Vector3d>;
template class eigen_base<Eigen::Matrix4d>;

}  // namespace taxonomy
}  // namespace geom
}  // namespace quorvane
