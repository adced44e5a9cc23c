/*
 * Implements the item order. less_impl first orders by kind and then dispatches to a comparator
 * for that kind. The helpers return -1, 0 or 1, so a tie on one key falls through to the next.
 * Child items are compared by calling less_impl recursively in both directions. A missing
 * placement, or one that stores nothing, reads as identity_matrix(). The hash and equality
 * functors wrap this order for unordered containers.
 */
#include <quorvane/geometry/taxonomy/item_order.h>

#include <quorvane/geometry/taxonomy/collection.h>
#include <quorvane/geometry/taxonomy/curve.h>
#include <quorvane/geometry/taxonomy/edge.h>
#include <quorvane/geometry/taxonomy/matrix4.h>
#include <quorvane/geometry/taxonomy/surface.h>
#include <quorvane/geometry/taxonomy/sweep.h>

#include <functional>
#include <stdexcept>
#include <tuple>

namespace quorvane {
namespace geom {
namespace taxonomy {

namespace {

// Declared ahead because compare_lists, edges_less and collections_less recurse back into it.
bool less_impl(item const* a, item const* b);

// -1 when a orders first, 1 when b does, 0 when neither (equal or unordered).
int three_way(double a, double b) {
  if (a < b) return -1;
  if (a > b) return 1;
  return 0;
}

// false orders before true. For example, an edge with orientation false sorts before a forward
// one.
int three_way(bool a, bool b) { return a == b ? 0 : (a ? 1 : -1); }

template <typename M>
int compare_values(M const& a, M const& b) {
  // Walks the coefficients in storage order, and the first difference decides. A and b have the
  // same fixed-size type, so a.size() bounds both.
  for (Eigen::Index i = 0; i < a.size(); ++i) {
    if (int c = three_way(a.data()[i], b.data()[i])) return c;
  }
  return 0;
}

// Storing nothing orders before storing something.
template <typename T>
int compare_components(eigen_base<T> const& a, eigen_base<T> const& b) {
  // Two values that both store nothing are equal; one that stores nothing orders first.
  if (!a.has_components()) return b.has_components() ? -1 : 0;
  if (!b.has_components()) return 1;
  return compare_values(*a.components_, *b.components_);
}

int compare_placements(geom_item const& a, geom_item const& b) {
  bool const a_stores = a.matrix && a.matrix->has_components();
  bool const b_stores = b.matrix && b.matrix->has_components();
  // Most items are unplaced or share one placement: no need to walk 16 values.
  if ((!a_stores && !b_stores) || a.matrix == b.matrix) return 0;
  // Reached only when the matrices differ or one stores values. A stored identity compared with an
  // empty placement gives 0, because both read as identity_matrix().
  auto const& ma = a.matrix && a.matrix->has_components() ? a.matrix->ccomponents()
                                                          : identity_matrix();
  auto const& mb = b.matrix && b.matrix->has_components() ? b.matrix->ccomponents()
                                                          : identity_matrix();
  return compare_values(ma, mb);
}

template <typename T>
int compare_lists(std::vector<std::shared_ptr<T>> const& a,
                  std::vector<std::shared_ptr<T>> const& b) {
  // Length decides first: two children order before three, whatever they hold.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // less_impl only answers "less", so both directions are needed. When both are false the pair
    // is equivalent and the next child decides.
    if (less_impl(a[i].get(), b[i].get())) return -1;
    if (less_impl(b[i].get(), a[i].get())) return 1;
  }
  return 0;
}

template <typename C>
bool collections_less(item const* a, item const* b) {
  // Both casts are valid only because less_impl has already matched the kinds.
  auto const& x = static_cast<C const&>(*a);
  auto const& y = static_cast<C const&>(*b);
  if (int c = compare_lists(x.children, y.children)) return c < 0;
  return compare_placements(x, y) < 0;
}

int compare_trims(trim const& a, trim const& b) {
  // Called only after edges_less has checked that both trims hold the same alternative, so
  // std::get on b cannot mismatch. An empty point pointer reads as a point that stores nothing, so
  // it orders first.
  if (auto const* pa = std::get_if<std::shared_ptr<point3>>(&a)) {
    auto const& pb = std::get<std::shared_ptr<point3>>(b);
    eigen_base<Eigen::Vector3d> const none;
    return compare_components<Eigen::Vector3d>(*pa ? **pa : none, pb ? *pb : none);
  }
  if (auto const* da = std::get_if<double>(&a)) return three_way(*da, std::get<double>(b));
  // Trim alternatives other than a point or a double always compare equal.
  return 0;
}

bool edges_less(edge const& a, edge const& b) {
  // Keys in order: orientation, curve sense (unset reads as true for both), placement, which trim
  // alternatives are held, the trim values, then the basis.
  if (int c = three_way(a.orientation.value_or(true), b.orientation.value_or(true))) return c < 0;
  if (int c = three_way(a.curve_sense.value_or(true), b.curve_sense.value_or(true))) return c < 0;
  if (int c = compare_placements(a, b)) return c < 0;
  if (a.start.index() != b.start.index()) return a.start.index() < b.start.index();
  if (a.end.index() != b.end.index()) return a.end.index() < b.end.index();
  if (int c = compare_trims(a.start, b.start)) return c < 0;
  if (int c = compare_trims(a.end, b.end)) return c < 0;
  // An empty basis orders before a present one. Two empty bases are equivalent.
  if (!a.basis || !b.basis) return !a.basis && b.basis;
  return less_impl(a.basis.get(), b.basis.get());
}

bool bsplines_less(bspline_curve const& a, bspline_curve const& b) {
  if (a.degree != b.degree) return a.degree < b.degree;
  // The three sequences are compared lexicographically as one tuple. The == test lets a full tie
  // fall through to the control points.
  auto const ta = std::tie(a.multiplicities, a.knots, a.weights);
  auto const tb = std::tie(b.multiplicities, b.knots, b.weights);
  if (!(ta == tb)) return ta < tb;
  if (int c = compare_lists(a.control_points, b.control_points)) return c < 0;
  return compare_placements(a, b) < 0;
}

bool less_impl(item const* a, item const* b) {
  // Same object, including two empty pointers: never less, so no kind comparison can throw.
  if (a == b) return false;
  if (!a) return true;
  if (!b) return false;
  kinds const ka = a->kind();
  kinds const kb = b->kind();
  // Different kinds order by enum value, so every point sorts before every line.
  if (ka != kb) return ka < kb;
  switch (ka) {
    case MATRIX4:
      return compare_components<Eigen::Matrix4d>(static_cast<matrix4 const&>(*a),
                                                 static_cast<matrix4 const&>(*b)) < 0;
    case POINT3:
    case DIRECTION3:
      // Points and directions share the vector layout of cartesian_base<3>. Kind has already
      // separated them.
      return compare_components<Eigen::Vector3d>(static_cast<cartesian_base<3> const&>(*a),
                                                 static_cast<cartesian_base<3> const&>(*b)) < 0;
    case LINE:
    // Lines and planes compare only by placement.
    case PLANE:
      return compare_placements(static_cast<geom_item const&>(*a),
                                static_cast<geom_item const&>(*b)) < 0;
    case CIRCLE: {
      auto const& x = static_cast<circle const&>(*a);
      auto const& y = static_cast<circle const&>(*b);
      // Unequal (or unordered) radii decide alone.
      if (x.radius != y.radius) return x.radius < y.radius;
      return compare_placements(x, y) < 0;
    }
    case ELLIPSE: {
      auto const& x = static_cast<ellipse const&>(*a);
      auto const& y = static_cast<ellipse const&>(*b);
      if (x.radius != y.radius || x.radius2 != y.radius2) {
        return std::tie(x.radius, x.radius2) < std::tie(y.radius, y.radius2);
      }
      return compare_placements(x, y) < 0;
    }
    case BSPLINE_CURVE:
      return bsplines_less(static_cast<bspline_curve const&>(*a),
                           static_cast<bspline_curve const&>(*b));
    case EDGE:
      return edges_less(static_cast<edge const&>(*a), static_cast<edge const&>(*b));
    case LOOP:
      return collections_less<loop>(a, b);
    case FACE:
      return collections_less<face>(a, b);
    case SHELL:
      return collections_less<shell>(a, b);
    case SOLID:
      return collections_less<solid>(a, b);
    case LOFT:
    case COLLECTION:
    case BOOLEAN_RESULT:
      // These three kinds are read through the shared collection_base<geom_item> layout.
      return collections_less<collection_base<geom_item>>(a, b);
    case EXTRUSION: {
      auto const& x = static_cast<extrusion const&>(*a);
      auto const& y = static_cast<extrusion const&>(*b);
      // std::less gives a total order over unrelated pointers, which the built-in < does not.
      // Extrusions with equal-valued but distinct bases are therefore not equivalent.
      std::less<void const*> const addr;
      if (x.basis.get() != y.basis.get()) return addr(x.basis.get(), y.basis.get());
      if (x.direction.get() != y.direction.get()) {
        return addr(x.direction.get(), y.direction.get());
      }
      return x.depth < y.depth;
    }
    // Every colour or style is equivalent to every other of the same kind.
    case COLOUR:
    case STYLE:
      return false;
    default:
      throw std::runtime_error("not implemented");
  }
}

}  // namespace

bool less(std::shared_ptr<item const> const& a, std::shared_ptr<item const> const& b) {
  return less_impl(a.get(), b.get());
}

std::size_t hash_functor::operator()(std::shared_ptr<item> const& i) const {
  // The hash is cached in the item, so the first call writes to it.
  return i ? i->hash() : 0;
}

bool equal_functor::operator()(std::shared_ptr<item> const& a,
                               std::shared_ptr<item> const& b) const {
  if (a == b) return true;
  // Equivalent under the order. Distinct items of an unordered kind throw here just as less does.
  return !less_impl(a.get(), b.get()) && !less_impl(b.get(), a.get());
}

}  // namespace taxonomy
}  // namespace geom
}  // namespace quorvane
