// Triangulation of polygonal lofts: the sections of a loft become profiles (vertex
// rings, optionally tagged), consecutive profiles are stitched with planar triangles
// and a loft of faces gets a cap at each end. The profile, stitching and triangle
// pieces are shared with the circular-disk sweep. Reads the loft and builds new items;
// only the atomic item counter is shared, so calls may run concurrently.
#ifndef QUORVANE_GEOMETRY_LOFT_LOFT_POLYHEDRON_H
#define QUORVANE_GEOMETRY_LOFT_LOFT_POLYHEDRON_H

#include <quorvane/geometry/loft/loft_tagged_loops.h>
#include <quorvane/geometry/taxonomy/collection.h>
#include <quorvane/geometry/taxonomy/matrix4.h>

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quorvane {
namespace geom {

// The most vertices the profiles of one loft, or the rings of one swept disk, may have
// together; more is refused before the shell is built, since it only comes from absurd
// sizes or settings and would exhaust memory.
constexpr std::size_t max_polyhedron_vertices = 1000000;

// One boundary of one section, ready for stitching. The first point is not repeated
// at the end of a closed ring; tag_sets is empty or holds one set per point.
struct QUORVANE_GEOMETRY_API loft_profile {
  std::vector<std::shared_ptr<taxonomy::point3>> points;
  std::vector<tag_set> tag_sets;
  bool closed = false;
  bool exterior = true;
};

// A shell of triangles (and two caps for a loft of faces, closed then) joining the
// sections in order. Throws std::runtime_error for a loft with a missing section, one
// that is not polygonal, has fewer than two sections or sections that do not
// correspond, "Loft exceeds the maximum vertex count" past max_polyhedron_vertices and
// "Loft profile has non-finite coordinates" when a placement overflows.
QUORVANE_GEOMETRY_API std::shared_ptr<taxonomy::shell> loft_to_polyhedron(taxonomy::loft const& l);

// The profile of one loop under a placement (empty: none), with new point items.
// Throws std::runtime_error "Not enough profile vertices" or "Profile vertex and tag
// counts differ".
QUORVANE_GEOMETRY_API loft_profile loft_profile_from_loop(
    std::shared_ptr<taxonomy::loop> const& l, std::shared_ptr<taxonomy::matrix4> const& placement);

// Appends the triangles between two corresponding profiles, by index or by tags.
// Throws std::runtime_error when they cannot be joined; triangles added before stay.
QUORVANE_GEOMETRY_API void stitch_profiles(taxonomy::shell& s, loft_profile const& a,
                                           loft_profile const& b);

// Appends the triangle p, q, r as a face of one closed loop unless its normal is exactly
// zero.
QUORVANE_GEOMETRY_API void add_triangle(taxonomy::shell& s, std::shared_ptr<taxonomy::point3> const& p,
                                        std::shared_ptr<taxonomy::point3> const& q,
                                        std::shared_ptr<taxonomy::point3> const& r);

}  // namespace geom
}  // namespace quorvane

#endif
