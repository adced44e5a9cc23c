// Surfaces known to this library by their kind and placement only; mappings and
// kernels give them meaning. A face's basis is one of these (or empty).
#ifndef QUORVANE_GEOMETRY_TAXONOMY_SURFACE_H
#define QUORVANE_GEOMETRY_TAXONOMY_SURFACE_H

#include <quorvane/geometry/taxonomy/item.h>

namespace quorvane {
namespace geom {
namespace taxonomy {

// A surface positioned by its placement alone; the template keeps the five kinds from
// being five copies of the same class body.
template <kinds K>
class QUORVANE_GEOMETRY_API placed_surface : public geom_item {
 public:
  using geom_item::geom_item;
  item* clone_() const override { return new placed_surface(*this); }
  kinds kind() const override { return K; }
  std::size_t calc_hash() const override;
};

using plane = placed_surface<PLANE>;
using cylinder = placed_surface<CYLINDER>;
using sphere = placed_surface<SPHERE>;
using torus = placed_surface<TORUS>;
using bspline_surface = placed_surface<BSPLINE_SURFACE>;

extern template class QUORVANE_GEOMETRY_API placed_surface<PLANE>;
extern template class QUORVANE_GEOMETRY_API placed_surface<CYLINDER>;
extern template class QUORVANE_GEOMETRY_API placed_surface<SPHERE>;
extern template class QUORVANE_GEOMETRY_API placed_surface<TORUS>;
extern template class QUORVANE_GEOMETRY_API placed_surface<BSPLINE_SURFACE>;

}  // namespace taxonomy
}  // namespace geom
}  // namespace quorvane

#endif
