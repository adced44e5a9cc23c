// Questions about boundary representations answered without a geometry kernel: is a
// shell planar-faced, flat, a closed two-manifold; is an item made of straight segments
// only; and the flattening of nested collections into their leaf items. The shell
// predicates themselves are members of `shell` (collection.h). Everything here only
// reads the items, never throws for odd input (it answers false) and may run
// concurrently; new items draw ids from the atomic counter.
#ifndef QUORVANE_GEOMETRY_TAXONOMY_SHELL_ANALYSIS_H
#define QUORVANE_GEOMETRY_TAXONOMY_SHELL_ANALYSIS_H

#include <quorvane/geometry/taxonomy/collection.h>

namespace quorvane {
namespace geom {
namespace taxonomy {

// The world start and end points of an edge of loop l of face f of shell s, placements
// applied from the edge outwards and exchanged when the edge runs against the boundary
// direction. False when a trim is not a point or a coordinate is not finite.
QUORVANE_GEOMETRY_API bool edge_world_points(shell const& s, face const& f, loop const& l,
                                             edge const& e, Eigen::Vector3d& start,
                                             Eigen::Vector3d& end);

// True for null, lines, straight edges, and loops and planar faces made only of them;
// false for empty loops, faces without loops and anything else.
QUORVANE_GEOMETRY_API bool is_polygonal(std::shared_ptr<item> const& i);
QUORVANE_GEOMETRY_API bool is_polygonal(std::shared_ptr<geom_item> const& i);
QUORVANE_GEOMETRY_API bool is_polygonal(std::shared_ptr<loop> const& i);

}  // namespace taxonomy

// A new collection of the leaves of c: collections, loops, faces, shells, solids, lofts
// and boolean results are entered, everything else is shared as is. Placements, styles
// and orientations of the containers are dropped. Throws std::runtime_error
// "Unexpected topology" for a null child.
QUORVANE_GEOMETRY_API std::shared_ptr<taxonomy::collection> flatten(
    std::shared_ptr<taxonomy::collection> const& c);

}  // namespace geom
}  // namespace quorvane

#endif
