// The total order and the hashed-container helpers of taxonomy items. `less` orders by
// kind, then by value for the kinds that support it; together with the cached
// structural hash it keys the kernel's cache of converted items. Equivalent items need
// not hash alike (point trims hash by identity, extrusions order by identity).
// Read-only, except that hashing caches into the items (see item.h).
#ifndef QUORVANE_GEOMETRY_TAXONOMY_ITEM_ORDER_H
#define QUORVANE_GEOMETRY_TAXONOMY_ITEM_ORDER_H

#include <quorvane/geometry/taxonomy/item.h>

#include <memory>

namespace quorvane {
namespace geom {
namespace taxonomy {

// Strict weak order on the supported kinds (NaN aside). An empty pointer comes first.
// Throws std::runtime_error "not implemented" when two distinct items of a kind that has
// no order (offset curves, most surfaces, revolves, sweeps along curves, nodes,
// function items) meet, also inside collections or edges.
QUORVANE_GEOMETRY_API bool less(std::shared_ptr<item const> const& a,
                                std::shared_ptr<item const> const& b);

struct QUORVANE_GEOMETRY_API hash_functor {
  // The item's cached hash; 0 for an empty pointer.
  std::size_t operator()(std::shared_ptr<item> const& i) const;
};

struct QUORVANE_GEOMETRY_API equal_functor {
  // Same object, or neither less than the other.
  bool operator()(std::shared_ptr<item> const& a, std::shared_ptr<item> const& b) const;
};

}  // namespace taxonomy
}  // namespace geom
}  // namespace quorvane

#endif
