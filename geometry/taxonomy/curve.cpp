/*
 * Gives each curve kind its clone, dump and hash. Clones come from the copy constructor. A dump
 * prints the kind name, then the placement if any and the kind's parameters, indented four spaces.
 * Hashes start from the kind and placement and mix in the parameters in a fixed order.
 */
#include <quorvane/geometry/taxonomy/curve.h>

#include <quorvane/geometry/taxonomy/hash_support.h>
#include <quorvane/geometry/taxonomy/matrix4.h>

#include <ostream>

namespace quorvane {
namespace geom {
namespace taxonomy {

namespace {

// A curve without placement prints nothing for it.
void print_placement(std::ostream& os, std::shared_ptr<matrix4> const& m, int indent) {
  if (m) m->print(os, indent);
}

}  // namespace

curve::~curve() = default;

item* line::clone_() const { return new line(*this); }
void line::print(std::ostream& os, int indent) const {
  os << std::string(indent, ' ') << "line\n" << std::flush;
  print_placement(os, matrix, indent + 4);
}
// A line's hash uses only its kind and placement.
std::size_t line::calc_hash() const { return hashing::kind_hash(LINE, hashing::placement(matrix)); }

item* circle::clone_() const { return new circle(*this); }
void circle::print(std::ostream& os, int indent) const {
  os << std::string(indent, ' ') << "circle\n" << std::flush;
  print_placement(os, matrix, indent + 4);
  os << std::string(indent + 4, ' ') << "radius " << radius << '\n' << std::flush;
}
std::size_t circle::calc_hash() const {
  std::size_t s = hashing::kind_hash(CIRCLE, hashing::placement(matrix));
  // Circles of equal placement but different radius feed different inputs to the hash.
  hashing::combine(s, radius);
  return s;
}

item* ellipse::clone_() const { return new ellipse(*this); }
void ellipse::print(std::ostream& os, int indent) const {
  os << std::string(indent, ' ') << "ellipse\n" << std::flush;
  print_placement(os, matrix, indent + 4);
  os << std::string(indent + 4, ' ') << "radii " << radius << ' ' << radius2 << '\n'
     << std::flush;
}
std::size_t ellipse::calc_hash() const {
  std::size_t s = hashing::kind_hash(ELLIPSE, hashing::placement(matrix));
  hashing::combine(s, radius);
  hashing::combine(s, radius2);
  return s;
}

item* bspline_curve::clone_() const { return new bspline_curve(*this); }
std::size_t bspline_curve::calc_hash() const {
  std::size_t s = hashing::kind_hash(BSPLINE_CURVE, hashing::placement(matrix));
  hashing::combine(s, degree);
  // Control points enter through their own hashes, then multiplicities and knots one value at a
  // time.
  hashing::combine(s, hashing::children(control_points));
  for (int m : multiplicities) hashing::combine(s, m);
  for (double k : knots) hashing::combine(s, k);
  // Whether weights exist is mixed in before their values, so absent weights and an empty weight
  // list feed different inputs to the hash.
  hashing::combine(s, static_cast<std::size_t>(weights.has_value()));
  if (weights) {
    for (double w : *weights) hashing::combine(s, w);
  }
  return s;
}

item* offset_curve::clone_() const { return new offset_curve(*this); }
std::size_t offset_curve::calc_hash() const {
  std::size_t s = hashing::kind_hash(OFFSET_CURVE, hashing::placement(matrix));
  // A missing reference or basis contributes 0, mixed in around the offset value.
  hashing::combine(s, reference ? reference->hash() : std::size_t(0));
  hashing::combine(s, offset);
  hashing::combine(s, basis ? basis->hash() : std::size_t(0));
  return s;
}

}  // namespace taxonomy
}  // namespace geom
}  // namespace quorvane
