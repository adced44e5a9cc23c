// Blending of two loft profiles whose vertices carry tags: vertices are matched through
// equal tags instead of edge by edge, so consecutive profiles may have different vertex
// counts and coinciding vertices may carry several tags. Used by the section
// interpolation of the loft construction and, for the tag sets, by the loft
// triangulation. Reads the loops and builds new items only; no shared state.
#ifndef QUORVANE_GEOMETRY_LOFT_LOFT_TAGGED_LOOPS_H
#define QUORVANE_GEOMETRY_LOFT_LOFT_TAGGED_LOOPS_H

#include <quorvane/geometry/taxonomy/collection.h>
#include <quorvane/parse/core/logger.h>

#include <Eigen/Core>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quorvane {
namespace geom {

using tag_set = std::set<std::string>;

// The vertices of a tagged loop (its trim points, shared) with one tag set each: tag 0
// for the start of the first edge and tag k + 1 for the end of edge k; a degenerate
// edge adds its tag to the previous vertex. Needs edges.size() + 1 tags; throws
// std::bad_variant_access for a trim that is not a point.
struct QUORVANE_GEOMETRY_API tagged_vertices {
  std::vector<std::shared_ptr<taxonomy::point3>> points;
  std::vector<tag_set> tags;
};
QUORVANE_GEOMETRY_API tagged_vertices loop_points_with_tags(taxonomy::loop const& l,
                                                            std::vector<std::string> const& tags);

QUORVANE_GEOMETRY_API tag_set union_of_tag_sets(std::vector<tag_set> const& sets);
// False when either set is empty.
QUORVANE_GEOMETRY_API bool tag_sets_intersect(tag_set const& a, tag_set const& b);
// "a, b, c"; empty for an empty set.
QUORVANE_GEOMETRY_API std::string join_tags(tag_set const& s);

// What one tagged blend needs besides the two loops.
struct tagged_blend {
  Eigen::Matrix3d ra = Eigen::Matrix3d::Identity();
  Eigen::Matrix3d rb = Eigen::Matrix3d::Identity();
  Eigen::Vector3d offset = Eigen::Vector3d::Zero();
  double t = 0;
  // The next sample distance and the position of the upper section: past it, a blended
  // vertex takes every tag of B's coinciding vertices.
  double next = 0;
  double position_b = 0;
  logger* log = nullptr;
  express::base instance;
};

// Blends the tagged loops la and lb and attaches the result to `result` (a face gets a
// new untagged loop, a loop takes the blended edges, tags and la's closed flag).
// Returns false after one warning (GEO 45 to 48) on the blend's logger.
QUORVANE_GEOMETRY_API bool blend_tagged_loops(taxonomy::loop const& la, taxonomy::loop const& lb,
                                              tagged_blend const& b,
                                              taxonomy::geom_item& result);

}  // namespace geom
}  // namespace quorvane

#endif
