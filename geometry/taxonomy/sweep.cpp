/*
 * Implements construction, cloning, printing and hashing for swept solids. Each hash starts from
 * the kind and placement and then folds in the profile and the other members. Null members count
 * as zero, except in an extrusion, whose print and hash dereference its basis and direction
 * directly.
 */
#include <quorvane/geometry/taxonomy/sweep.h>

#include <quorvane/geometry/taxonomy/hash_support.h>
#include <quorvane/geometry/taxonomy/matrix4.h>

#include <ostream>

namespace quorvane {
namespace geom {
namespace taxonomy {

// The base item is given a default express::base together with the placement; the profile is
// shared, not copied.
sweep::sweep(std::shared_ptr<matrix4> const& placement, std::shared_ptr<geom_item> const& profile)
    : geom_item(express::base(), placement), basis(profile) {}
sweep::~sweep() = default;

extrusion::extrusion(std::shared_ptr<matrix4> const& placement,
                     std::shared_ptr<geom_item> const& profile,
                     std::shared_ptr<direction3> const& dir, double d)
    : sweep(placement, profile), direction(dir), depth(d) {}

item* extrusion::clone_() const { return new extrusion(*this); }

void extrusion::print(std::ostream& os, int indent) const {
  os << std::string(indent, ' ') << "extrusion " << depth << '\n' << std::flush;
  // Dereferences direction and basis without checks, so both must be set.
  direction->print(os, indent + 4);
  basis->print(os, indent + 4);
}

std::size_t extrusion::calc_hash() const {
  std::size_t s = hashing::kind_hash(EXTRUSION, hashing::placement(matrix));
  // The profile enters uncached: it is often shared by many extrusions that are built
  // and hashed before the profile is complete.
  hashing::combine(s, basis->calc_hash());
  // The direction's component hash is cut to 32 bits before it is combined.
  hashing::combine(s, static_cast<std::size_t>(
                          static_cast<std::uint32_t>(hashing::components(*direction))));
  hashing::combine(s, depth);
  return s;
}

item* revolve::clone_() const { return new revolve(*this); }
std::size_t revolve::calc_hash() const {
  std::size_t s = hashing::kind_hash(REVOLVE, hashing::placement(matrix));
  hashing::combine(s, basis ? basis->hash() : std::size_t(0));
  hashing::combine(s, axis_origin ? axis_origin->hash() : std::size_t(0));
  hashing::combine(s, axis_direction ? axis_direction->hash() : std::size_t(0));
  // Whether the angle is set is hashed separately, so an unset angle hashes differently from any
  // set one.
  hashing::combine(s, static_cast<std::size_t>(angle.has_value()));
  if (angle) hashing::combine(s, *angle);
  return s;
}

item* sweep_along_curve::clone_() const { return new sweep_along_curve(*this); }
std::size_t sweep_along_curve::calc_hash() const {
  std::size_t s = hashing::kind_hash(SWEEP_ALONG_CURVE, hashing::placement(matrix));
  // Hashes the four members in a fixed order, with zero for a null one.
  for (auto const* p : {&basis, &reference_surface, &directrix, &fixed_reference}) {
    hashing::combine(s, *p ? (*p)->hash() : std::size_t(0));
  }
  return s;
}

}  // namespace taxonomy
}  // namespace geom
}  // namespace quorvane
