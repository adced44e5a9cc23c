/*
 * Defines the point and direction items: cloning, printing and the kind-tagged hash.
 */
#include <quorvane/geometry/taxonomy/point3.h>

#include <quorvane/geometry/taxonomy/hash_support.h>

namespace quorvane {
namespace geom {
namespace taxonomy {

cartesian_base<3>::~cartesian_base() = default;

item* point3::clone_() const { return new point3(*this); }
void point3::print(std::ostream& os, int indent) const { print_impl(os, "point3", indent); }
// The hash includes the kind, so a point and a direction with the same coordinates still hash
// apart.
std::size_t point3::calc_hash() const {
  return hashing::kind_hash(POINT3, hashing::components(*this));
}

item* direction3::clone_() const { return new direction3(*this); }
void direction3::print(std::ostream& os, int indent) const {
  print_impl(os, "direction3", indent);
}
std::size_t direction3::calc_hash() const {
  return hashing::kind_hash(DIRECTION3, hashing::components(*this));
}

}  // namespace taxonomy
}  // namespace geom
}  // namespace quorvane
