/*
 * Implements the root item: the kind-name table, the topology error, the shared id counter and the
 * lazily cached hash. Each item draws its id at construction, and hash() runs the subclass's
 * calc_hash once, keeping the result in computed_hash.
 */
#include <quorvane/geometry/taxonomy/item.h>

#include <quorvane/geometry/taxonomy/matrix4.h>
#include <quorvane/geometry/taxonomy/style.h>

#include <array>
#include <ostream>

namespace quorvane {
namespace geom {
namespace taxonomy {

std::atomic<int> item::counter_{0};

std::string const& kind_to_string(kinds k) {
  // Indexed by the enum value, so the entries must stay in the enum's declaration order: 33 names,
  // from MATRIX4 (0) to STYLE (32).
  static std::array<std::string, 33> const names = {
      "matrix4",        "point3",          "direction3",     "line",
      "circle",         "ellipse",         "bspline_curve",  "offset_curve",
      "plane",          "cylinder",        "sphere",         "torus",
      "bspline_surface", "edge",           "loop",           "face",
      "shell",          "solid",           "loft",           "extrusion",
      "revolve",        "sweep_along_curve", "node",         "collection",
      "boolean_result", "function_item",   "functor_item",   "piecewise_function",
      "gradient_function", "cant_function", "offset_function", "colour",
      "style"};
  return names[static_cast<std::size_t>(k)];
}

topology_error::topology_error(std::string const& message) : std::runtime_error(message) {}
topology_error::~topology_error() noexcept = default;

// Relaxed ordering is enough because ids only need to be distinct, not ordered against other
// memory. The first id drawn is 0.
int item::next_id() { return counter_.fetch_add(1, std::memory_order_relaxed); }

item::item(express::base const& inst) : id(next_id()), computed_hash(0), instance(inst) {}

item::~item() = default;

void item::print(std::ostream& os, int indent) const {
  os << std::string(indent, ' ') << kind_to_string(kind()) << '\n' << std::flush;
}

void item::reverse() { throw topology_error("Generic topology error"); }

std::size_t item::hash() const {
  // A calc_hash result of 0 is stored as 1, because 0 is kept to mean that nothing is cached; a
  // real 0 would otherwise be recomputed on every call.
  if (computed_hash == 0) {
    std::size_t h = calc_hash();
    computed_hash = h == 0 ? 1 : h;
  }
  return computed_hash;
}

geom_item::geom_item(express::base const& inst) : item(inst) {}
geom_item::geom_item(express::base const& inst, std::shared_ptr<matrix4> placement)
    : item(inst), matrix(std::move(placement)) {}
geom_item::~geom_item() = default;

implicit_item::~implicit_item() = default;

}  // namespace taxonomy
}  // namespace geom
}  // namespace quorvane
