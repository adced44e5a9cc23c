/*
 * Implements construction, cloning by copy, printing and hashing for colours and styles. A style
 * starts with specularity and transparency as NaN, meaning unset, and with its three colours
 * default-constructed.
 */
#include <quorvane/geometry/taxonomy/style.h>

#include <quorvane/geometry/taxonomy/hash_support.h>

#include <limits>
#include <ostream>

namespace quorvane {
namespace geom {
namespace taxonomy {

colour::colour(double r, double g, double b) : eigen_base<Eigen::Vector3d>(Eigen::Vector3d(r, g, b)) {}
colour::~colour() = default;

item* colour::clone_() const { return new colour(*this); }
void colour::print(std::ostream& os, int indent) const { print_impl(os, "colour", indent); }
std::size_t colour::calc_hash() const {
  // Hashes the kind together with the components, so colours with equal components hash alike.
  return hashing::kind_hash(COLOUR, hashing::components(*this));
}

style::style(std::string const& n)
    : name(n),
      specularity(std::numeric_limits<double>::quiet_NaN()),
      transparency(std::numeric_limits<double>::quiet_NaN()) {}

style::~style() = default;

item* style::clone_() const { return new style(*this); }

void style::print(std::ostream& os, int indent) const {
  std::string const pad(indent, ' ');
  os << pad << "style\n" << std::flush;
  os << pad << "     name " << name << '\n' << std::flush;
  // Prints only the diffuse and specular colours, and each one only when it is set.
  if (diffuse.has_components()) {
    os << pad << "     diffuse\n" << std::flush;
    diffuse.print(os, indent + 12);
  }
  if (specular.has_components()) {
    os << pad << "     specular\n" << std::flush;
    specular.print(os, indent + 13);
  }
}

// Combines the kind, the name, the three colour hashes and both numbers in a fixed order; changing
// the order changes every style hash.
std::size_t style::calc_hash() const {
  std::size_t s = 0;
  hashing::combine(s, static_cast<std::size_t>(STYLE));
  hashing::combine(s, name);
  hashing::combine(s, diffuse.hash());
  hashing::combine(s, second_colour.hash());
  hashing::combine(s, specular.hash());
  hashing::combine(s, specularity);
  hashing::combine(s, transparency);
  return s;
}

}  // namespace taxonomy
}  // namespace geom
}  // namespace quorvane
