// Swept solids: `sweep` (abstract, holding the swept profile), `extrusion`, `revolve`
// and `sweep_along_curve`. Members are public; the profile, direction and directrix are
// shared items. Extrusions never have an empty basis or direction.
#ifndef QUORVANE_GEOMETRY_TAXONOMY_SWEEP_H
#define QUORVANE_GEOMETRY_TAXONOMY_SWEEP_H

#include <quorvane/geometry/taxonomy/item.h>
#include <quorvane/geometry/taxonomy/point3.h>

#include <memory>
#include <optional>

namespace quorvane {
namespace geom {
class settings;
namespace taxonomy {

class shell;

class QUORVANE_GEOMETRY_API sweep : public geom_item {
 public:
  std::shared_ptr<geom_item> basis;

  sweep() = default;
  sweep(std::shared_ptr<matrix4> const& placement, std::shared_ptr<geom_item> const& profile);
  ~sweep() override;
};

class QUORVANE_GEOMETRY_API extrusion : public sweep {
 public:
  std::shared_ptr<direction3> direction;
  double depth = 0;

  extrusion() = default;
  extrusion(std::shared_ptr<matrix4> const& placement, std::shared_ptr<geom_item> const& profile,
            std::shared_ptr<direction3> const& dir, double d);

  item* clone_() const override;
  kinds kind() const override { return EXTRUSION; }
  void print(std::ostream& os, int indent = 0) const override;
  std::size_t calc_hash() const override;
};

// The profile revolved about the axis through `axis_origin` along `axis_direction` by
// `angle` radians (unset: a full turn).
class QUORVANE_GEOMETRY_API revolve : public sweep {
 public:
  std::shared_ptr<point3> axis_origin;
  std::shared_ptr<direction3> axis_direction;
  std::optional<double> angle;

  using sweep::sweep;
  item* clone_() const override;
  kinds kind() const override { return REVOLVE; }
  std::size_t calc_hash() const override;
};

// The profile along `directrix`; the two optional items around it are the mapping's
// (a reference surface, a fixed reference direction).
class QUORVANE_GEOMETRY_API sweep_along_curve : public sweep {
 public:
  std::shared_ptr<geom_item> reference_surface;
  std::shared_ptr<geom_item> directrix;
  std::shared_ptr<geom_item> fixed_reference;

  using sweep::sweep;
  item* clone_() const override;
  kinds kind() const override { return SWEEP_ALONG_CURVE; }
  std::size_t calc_hash() const override;

  // A closed shell of planar triangles for a full or hollow circular disk profile.
  // Throws std::runtime_error for other profiles and for unusable directrices.
  std::shared_ptr<shell> to_polyhedron(settings const& s) const;
};

}  // namespace taxonomy
}  // namespace geom
}  // namespace quorvane

#endif
