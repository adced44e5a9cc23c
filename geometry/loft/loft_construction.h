// Construction of loft items from cross sections placed along a directrix (an alignment
// function item): the sections are sorted and made compatible, the swept range is
// sampled adaptively, and one placed profile is interpolated per sample. Keeps no state
// between calls; calls on distinct inputs may run in parallel (shared items are only
// read). Warnings go to the caller's logger, evaluator messages to the root logger.
#ifndef QUORVANE_GEOMETRY_LOFT_LOFT_CONSTRUCTION_H
#define QUORVANE_GEOMETRY_LOFT_LOFT_CONSTRUCTION_H

#include <quorvane/geometry/conversion/settings.h>
#include <quorvane/geometry/loft/section_interpolation.h>
#include <quorvane/geometry/taxonomy/collection.h>
#include <quorvane/geometry/taxonomy/function_item.h>
#include <quorvane/parse/core/logger.h>

#include <memory>
#include <vector>

namespace quorvane {
namespace geom {

// A new loft whose children are placed profiles (faces or loops in world coordinates)
// at ascending sample distances; an empty loft for a null directrix. Null after a
// logged warning (GEO 40 for an empty swept range, GEO 41 and 43 to 48 from the
// interpolation). The sections are not modified. Throws std::runtime_error "Loft
// requires at least two cross sections", and passes on the errors of section
// compatibility, of the directrix evaluator and of the interpolation.
QUORVANE_GEOMETRY_API std::shared_ptr<taxonomy::loft> make_loft(
    settings const& s, express::base instance,
    std::shared_ptr<taxonomy::function_item> const& directrix,
    std::vector<cross_section>& sections, logger& log);

// The boundaries of a face (its placement applied, unflagged loops closed explicitly)
// or of a loop as world point lists; empty for any other item.
QUORVANE_GEOMETRY_API std::vector<std::vector<Eigen::Vector3d>> section_points(
    std::shared_ptr<taxonomy::geom_item> const& i);

}  // namespace geom
}  // namespace quorvane

#endif
