// The profile of a loft at any distance along its directrix: the two cross sections
// that bracket the distance are blended (offsets, profile placements, orientations and
// loops, edge by edge or through vertex tags) and the result is placed on the directrix
// frame there. Mismatches between the two sections are warnings on the loft's logger
// and give no profile. The context belongs to one loft construction; nothing here is
// shared between threads.
#ifndef QUORVANE_GEOMETRY_LOFT_SECTION_INTERPOLATION_H
#define QUORVANE_GEOMETRY_LOFT_SECTION_INTERPOLATION_H

#include <quorvane/geometry/conversion/settings.h>
#include <quorvane/geometry/taxonomy/collection.h>
#include <quorvane/geometry/taxonomy/function_item_evaluator.h>
#include <quorvane/parse/core/logger.h>

#include <Eigen/Core>

#include <memory>
#include <optional>
#include <vector>

namespace quorvane {
namespace geom {

// A profile (face or loop in its own x-y plane) at a distance along the directrix.
struct QUORVANE_GEOMETRY_API cross_section {
  double position = 0;
  std::shared_ptr<taxonomy::geom_item> profile;
  // In the section's own frame, after its rotation and before its placement.
  Eigen::Vector3d offset = Eigen::Vector3d::Zero();
  // The third column is the normal of the section plane.
  std::optional<Eigen::Matrix3d> orientation;
  // The direction the profile's side axis is built from when an orientation is given.
  std::optional<Eigen::Vector3d> reference_direction;
};

// What the interpolation reads; filled by the loft construction.
struct QUORVANE_GEOMETRY_API interpolation_context {
  // Ascending, followed by one +infinity sentinel.
  std::vector<double> positions;
  std::vector<cross_section> sections;
  logger* log = nullptr;
  express::base instance;
  // The directrix placement at each section position; empty when no section has an
  // orientation.
  std::vector<Eigen::Matrix4d> frames;
  settings conversion_settings;
  // Borrowed.
  function_item_evaluator const* evaluator = nullptr;
};

// The placed profile (a new face or loop in world coordinates) at u, between the first
// and the last position; next is the following sample distance (+infinity when none).
// Null after a warning (GEO 41, 43 to 48) on the context's logger. Throws
// std::runtime_error for loops with different edge counts or edge samplings.
QUORVANE_GEOMETRY_API std::shared_ptr<taxonomy::geom_item> interpolate_section(
    interpolation_context const& c, double u, double next);

// The loops la and lb, rotated by ra and rb, blended at ratio t and moved by offset.
// Throws std::runtime_error "Loft interpolation requires corresponding edge counts" or
// "Loft edge sampling counts differ at edge " n.
QUORVANE_GEOMETRY_API std::shared_ptr<taxonomy::loop> interpolate_loop(
    std::shared_ptr<taxonomy::loop> const& la, std::shared_ptr<taxonomy::loop> const& lb,
    Eigen::Matrix3d const& ra, Eigen::Matrix3d const& rb, Eigen::Vector3d const& offset, double t,
    settings const& s);

// The profile's x axis, y axis and normal (columns) in the frame of the placement p:
// across the directrix without an orientation, else from the orientation's normal and
// the reference direction (p's x axis when none).
QUORVANE_GEOMETRY_API Eigen::Matrix3d section_frame(std::optional<Eigen::Matrix3d> const& o,
                                                    std::optional<Eigen::Vector3d> const& r,
                                                    Eigen::Matrix4d const& p);

}  // namespace geom
}  // namespace quorvane

#endif
