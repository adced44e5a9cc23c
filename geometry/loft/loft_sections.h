// Preparation of loft sections for interpolation and triangulation: whether a loft is
// already polygonal, a copy whose corresponding edges are sampled alike (compatible),
// and a copy whose boundaries are straight edges only (polygonal). The source loft is
// never changed; what is not rebuilt (axis, face surfaces, trim points, unchanged
// loops) is shared with it. Only reads the source and draws ids from the atomic item
// counter, so calls on one loft may run at the same time.
#ifndef QUORVANE_GEOMETRY_LOFT_LOFT_SECTIONS_H
#define QUORVANE_GEOMETRY_LOFT_LOFT_SECTIONS_H

#include <quorvane/geometry/conversion/settings.h>
#include <quorvane/geometry/taxonomy/collection.h>

#include <memory>
#include <vector>

namespace quorvane {
namespace geom {

// The axis (when present) and every section are polygonal; false without sections.
QUORVANE_GEOMETRY_API bool is_polygonal_loft(taxonomy::loft const& l);

// A new loft whose sections correspond boundary by boundary and edge by edge: every
// untagged edge carries the common segment count of its position, and curved positions
// whose edges differ are resampled into straight edges. Exterior boundaries of faces
// come first. Throws std::runtime_error when the sections do not correspond.
QUORVANE_GEOMETRY_API std::shared_ptr<taxonomy::loft> make_compatible_sections(
    taxonomy::loft const& l, settings const& s);

// The compatible loft with every boundary made of straight edges and without
// placement or reversal of its own. Throws std::runtime_error.
QUORVANE_GEOMETRY_API std::shared_ptr<taxonomy::loft> make_polygonal_sections(
    taxonomy::loft const& l, settings const& s);

// Throws std::runtime_error "Loft has a missing section" for a null section and "Loft
// section has a missing boundary or edge" for a null loop of a face section or a null
// edge of a loop; returns quietly otherwise.
QUORVANE_GEOMETRY_API void require_complete_sections(taxonomy::loft const& l);

// A section's boundaries, exterior ones first (a loop without flag counts as exterior
// only when it is its face's only loop); a loop section is its own single boundary.
QUORVANE_GEOMETRY_API std::vector<std::shared_ptr<taxonomy::loop>> exterior_first_loops(
    taxonomy::face const& f);

}  // namespace geom
}  // namespace quorvane

#endif
