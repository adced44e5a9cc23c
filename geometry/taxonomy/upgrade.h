// Kind upgrades and casts between taxonomy item types. `dcast` first tries to upgrade
// the item into the wanted kind (a bare curve becomes an edge, a loop or, via a loop, a
// face) and otherwise casts, yielding null on mismatch; `cast` fails loudly. Upgrades
// make new items that share what they wrap; they never clone. The only input they change
// is a loop's cached piecewise function (written without synchronisation: do not
// upgrade one loop from two threads at once).
#ifndef QUORVANE_GEOMETRY_TAXONOMY_UPGRADE_H
#define QUORVANE_GEOMETRY_TAXONOMY_UPGRADE_H

#include <quorvane/geometry/taxonomy/collection.h>
#include <quorvane/geometry/taxonomy/curve.h>
#include <quorvane/geometry/taxonomy/function_item.h>

#include <optional>
#include <stdexcept>
#include <type_traits>

namespace quorvane {
namespace geom {
namespace taxonomy {

// A circle, ellipse, line or B-spline curve as a new edge over it (conics a full turn,
// the others untrimmed) carrying the curve's instance.
QUORVANE_GEOMETRY_API std::optional<std::shared_ptr<edge>> curve_to_edge_upgrade_impl(
    std::shared_ptr<item> i);
// Such a curve as a new loop of one new edge (without instance).
QUORVANE_GEOMETRY_API std::optional<std::shared_ptr<loop>> curve_to_loop_upgrade_impl(
    std::shared_ptr<item> i);
// Such a curve as a new face of one loop as above.
QUORVANE_GEOMETRY_API std::optional<std::shared_ptr<face>> curve_to_face_upgrade_impl(
    std::shared_ptr<item> i);
// An edge (or a curve upgraded to one) as a new loop holding it.
QUORVANE_GEOMETRY_API std::optional<std::shared_ptr<loop>> edge_to_loop_upgrade_impl(
    std::shared_ptr<item> i);
// A loop (or what upgrades to one) as a new face holding a copy of it marked external;
// the face takes the loop's instance, placement and style.
QUORVANE_GEOMETRY_API std::optional<std::shared_ptr<face>> loop_to_face_upgrade_impl(
    std::shared_ptr<item> i);
// A loop of straight and circular edges as a piecewise function, cached on the loop.
// Logs UNS 21 (error) to the conversion logger and gives nothing for an edge it cannot
// use; logs UNS 20 (warning) for a non-line basis between two points, taken as straight.
QUORVANE_GEOMETRY_API std::optional<std::shared_ptr<piecewise_function>>
loop_to_function_item_upgrade_impl(std::shared_ptr<item> i);

// The angle of p around c, in c's own frame.
QUORVANE_GEOMETRY_API double angle_on_circle(std::shared_ptr<circle> const& c,
                                             std::shared_ptr<point3> const& p);

// The item as a T, upgraded when it is a simpler kind that upgrades to T; null when it
// is neither (or null).
template <typename T, typename U>
std::shared_ptr<T> dcast(std::shared_ptr<U> const& u) {
  if constexpr (std::is_same<T, edge>::value) {
    if (auto e = curve_to_edge_upgrade_impl(u)) return *e;
  } else if constexpr (std::is_same<T, loop>::value) {
    if (auto l = curve_to_loop_upgrade_impl(u)) return *l;
    if (auto l = edge_to_loop_upgrade_impl(u)) return *l;
  } else if constexpr (std::is_same<T, face>::value) {
    if (auto f = loop_to_face_upgrade_impl(u)) return *f;
  }
  return std::dynamic_pointer_cast<T>(u);
}

// The item as a T; throws std::runtime_error "Unexpected topology" for null or mismatch.
template <typename T, typename U>
std::shared_ptr<T> cast(std::shared_ptr<U> const& u) {
  auto t = std::dynamic_pointer_cast<T>(u);
  if (!t) throw std::runtime_error("Unexpected topology");
  return t;
}

}  // namespace taxonomy
}  // namespace geom
}  // namespace quorvane

#endif
