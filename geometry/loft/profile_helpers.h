// Helpers that turn point lists into loops and tidy point lists, for the loft code and
// for mapping plugins building profiles from model data: loops of straight edges, planar
// profiles with filleted corners, fillets of an existing loop, and removal of duplicate
// points. New items draw ids from the atomic item counter; `fillet_loop` changes the loop,
// its edges and their points in place and must not run while anything else reads them.
#ifndef QUORVANE_GEOMETRY_LOFT_PROFILE_HELPERS_H
#define QUORVANE_GEOMETRY_LOFT_PROFILE_HELPERS_H

#include <quorvane/geometry/taxonomy/collection.h>
#include <quorvane/geometry/taxonomy/matrix4.h>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {
namespace geom {

// One vertex of a planar profile, with an optional fillet radius (used when above 0).
struct QUORVANE_GEOMETRY_API profile_point {
  Eigen::Vector2d point;
  std::optional<double> radius;
};

// A loop of straight edges from entry k to entry k + 1, sharing the point objects; a null
// entry starts no edge and no closing edge is added (repeat the first point for a ring).
QUORVANE_GEOMETRY_API std::shared_ptr<taxonomy::loop> polygon_from_points(
    std::vector<std::shared_ptr<taxonomy::point3>> const& points, bool external);

// A closed profile loop in the plane z = 0 (after the placement's xy part), every edge
// with its own end point, corners with a radius replaced by arcs. Makes no checks and
// logs nothing; an empty list gives an empty loop.
QUORVANE_GEOMETRY_API std::shared_ptr<taxonomy::loop> profile_helper(
    std::shared_ptr<taxonomy::matrix4> const& placement, std::vector<profile_point> const& points);

// Fillets the corners of a loop of straight edges in place and returns it. Corners too
// small for the radius stay sharp and are counted into one GEO 330 warning on the
// conversion logger (conversion_log.h); corners where the edges or the arc's chord are
// shorter than minimum_length stay sharp silently. Throws std::bad_variant_access for trims that are not points.
QUORVANE_GEOMETRY_API std::shared_ptr<taxonomy::loop> fillet_loop(std::shared_ptr<taxonomy::loop> loop,
                                                                  double radius,
                                                                  double minimum_length);

// Removes points closer than tolerance to their neighbour, one at a time, until none is;
// a closed list also compares its last point with its first.
QUORVANE_GEOMETRY_API void remove_duplicate_points_from_loop(
    std::vector<std::shared_ptr<taxonomy::point3>>& points, bool closed, double tolerance);

}  // namespace geom
}  // namespace quorvane

// Merges exactly equal consecutive points (no wrap-around), uniting their vertex tags:
// tag k belongs to point k mod n. Returns the points left and one tag set per point.
QUORVANE_GEOMETRY_API std::pair<std::vector<std::shared_ptr<quorvane::geom::taxonomy::point3>>,
                                std::vector<std::set<std::string>>>
remove_duplicate_points_from_loop(
    std::vector<std::shared_ptr<quorvane::geom::taxonomy::point3>> const& points,
    std::vector<std::string> const& tags);

#endif
