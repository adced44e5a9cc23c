// The geometry of one product in one of its output kinds. `native` holds the kernel's
// conversion results unchanged and answers shape queries over them (combined shape,
// area, volume, projected areas); `serialization` is the kernel's text form of the
// combined shape with one surface colour per result. The triangle mesh, the third kind,
// is in triangulation.h.
//
// Ownership: representations are built once and then only read; elements share them
// through std::shared_ptr. A native representation shares shapes, placements and styles
// with whoever else holds the results. Shapes returned by `item` and `as_compound` are
// new heap objects owned by the caller. The settings are read-only and shared: all the
// representations and elements one converter makes hold one record, so a product does
// not pay for a copy of its own.
// Threads: no locks; a representation is built by one thread and read afterwards.
#ifndef QUORVANE_GEOMETRY_CONVERSION_REPRESENTATION_H
#define QUORVANE_GEOMETRY_CONVERSION_REPRESENTATION_H

#include <quorvane/geometry/conversion/conversion_result.h>
#include <quorvane/geometry/conversion/settings.h>
#include <quorvane/geometry/taxonomy/export.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace geom {

class QUORVANE_GEOMETRY_API representation {
 public:
  // Holds a copy of s.
  representation(geom::settings const& s, std::string const& entity, std::string const& id);
  // Shares s, which must not be null.
  representation(std::shared_ptr<geom::settings const> s, std::string const& entity,
                 std::string const& id);
  virtual ~representation();

  geom::settings const& settings() const { return *settings_; }
  std::shared_ptr<geom::settings const> const& shared_settings() const { return settings_; }

  // The product's IFC class name, such as "IfcWall"; selects default styles.
  std::string entity;
  // The representation id the converter built; empty for meshes made by `empty`.
  std::string id;

 private:
  std::shared_ptr<geom::settings const> settings_;
};

class QUORVANE_GEOMETRY_API native : public representation {
 public:
  native(geom::settings const& s, std::string const& entity, std::string const& id,
         std::vector<conversion_result> const& results);
  native(std::shared_ptr<geom::settings const> s, std::string const& entity,
         std::string const& id, std::vector<conversion_result> results);
  ~native() override;

  // The item id of result i; 0 when i is out of range.
  int item_id(int i) const;
  // A new shape: result i moved by its placement (no unit conversion); null when i is
  // out of range.
  conversion_result_shape* item(int i) const;
  // A new compound of all results, each moved by its placement; with the unit conversion
  // on (not switched off), placements are scaled back into model units when
  // ConvertBackUnits is set and true. Null when there are no results.
  conversion_result_shape* as_compound(bool without_unit_conversion = false) const;
  // False with out = 0 when there are no results. Throw std::runtime_error "Empty opaque
  // number" when the kernel cannot tell.
  bool calculate_surface_area(double& out) const;
  bool calculate_volume(double& out) const;
  // The sums of the results' projected areas along the axes (halved for closed shapes,
  // which see every direction twice); placements are not applied. Always true.
  bool calculate_projected_surface_area(std::shared_ptr<taxonomy::matrix4> const& axes, double& x,
                                        double& y, double& z) const;

  std::vector<conversion_result> results;
};

class QUORVANE_GEOMETRY_API serialization : public representation {
 public:
  explicit serialization(native const& n);
  ~serialization() override;

  // The kernel's text of the combined shape; empty without results.
  std::string text;
  // Red, green, blue, alpha per result; -1, -1, -1, 1 for an unstyled result.
  std::vector<double> surface_styles;
  // Per result: the step id of the style's instance, or -1.
  std::vector<int> surface_style_ids;
};

}  // namespace geom
}  // namespace quorvane

#endif
