// Triangulation of a circular disk (or a ring between two concentric circles) swept
// along a directrix: a tube through the directrix polygon with one vertex ring per
// directrix vertex in the mitre plane there, flat caps at the ends of an open
// directrix. Reads the sweep and builds new items; only the atomic item counter is
// shared, so calls may run concurrently.
#ifndef QUORVANE_GEOMETRY_LOFT_SWEEP_DISK_H
#define QUORVANE_GEOMETRY_LOFT_SWEEP_DISK_H

#include <quorvane/geometry/conversion/settings.h>
#include <quorvane/geometry/taxonomy/collection.h>
#include <quorvane/geometry/taxonomy/sweep.h>

#include <Eigen/Core>

#include <memory>

namespace quorvane {
namespace geom {

// A closed shell of planar triangles. Throws std::runtime_error for profiles other than
// full concentric circles without placement, for unbounded, degenerate or reversing
// directrices, "Swept disk exceeds the maximum vertex count" when the rings would hold
// more than max_polyhedron_vertices points, "Swept disk has non-finite coordinates"
// when the arithmetic overflows, and passes on failures of the polygonisation.
QUORVANE_GEOMETRY_API std::shared_ptr<taxonomy::shell> sweep_disk_to_polyhedron(
    taxonomy::sweep_along_curve const& sweep, settings const& s);

// The unit tangent in the direction of travel of a loop, trimmed curve or edge at its
// start (at_end false) or its end. Throws std::runtime_error "Unsupported swept disk
// tangent" for other items and curves.
QUORVANE_GEOMETRY_API Eigen::Vector3d directrix_end_tangent(std::shared_ptr<taxonomy::item> const& i,
                                                            bool at_end);

}  // namespace geom
}  // namespace quorvane

#endif
