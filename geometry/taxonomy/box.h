// Axis-aligned boxes as taxonomy boundary representations: a solid of one shell of six
// planar quadrilateral faces with straight edges. Every item is new; faces share no
// points or edges. Safe to call from several threads (only the id counter is shared).
#ifndef QUORVANE_GEOMETRY_TAXONOMY_BOX_H
#define QUORVANE_GEOMETRY_TAXONOMY_BOX_H

#include <quorvane/geometry/taxonomy/collection.h>

namespace quorvane {
namespace geom {

// Corner (x, y, z) and extents along the axes; extents are not validated, so zero or
// negative ones give a degenerate or inverted box of the same structure.
QUORVANE_GEOMETRY_API std::shared_ptr<taxonomy::solid> create_box(double x, double y, double z,
                                                                  double dx, double dy, double dz);
QUORVANE_GEOMETRY_API std::shared_ptr<taxonomy::solid> create_box(double dx, double dy, double dz);

}  // namespace geom
}  // namespace quorvane

#endif
