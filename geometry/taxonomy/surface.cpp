/*
 * Gives every placed surface a hash made from its kind and placement alone, and instantiates the
 * template for the five surface kinds that the header declares extern, so the template body is
 * compiled only here.
 */
#include <quorvane/geometry/taxonomy/surface.h>

#include <quorvane/geometry/taxonomy/hash_support.h>
#include <quorvane/geometry/taxonomy/matrix4.h>

namespace quorvane {
namespace geom {
namespace taxonomy {

template <kinds K>
std::size_t placed_surface<K>::calc_hash() const {
  return hashing::kind_hash(K, hashing::placement(matrix));
}

template class placed_surface<PLANE>;
template class placed_surface<CYLINDER>;
template class placed_surface<SPHERE>;
template class placed_surface<TORUS>;
template class placed_surface<BSPLINE_SURFACE>;

}  // namespace taxonomy
}  // namespace geom
}  // namespace quorvane
