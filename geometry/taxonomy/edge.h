// Trimmed pieces of curves: `trimmed_curve` (abstract) and its concrete form `edge`,
// the element of a loop. A trim is nothing, a shared point or a parameter on the basis.
// The orientation flag says whether the edge is used from start to end (unset or true);
// `curve_sense` is a property of the trimming itself. Members are public; the points
// of point trims are shared with whoever else holds them.
#ifndef QUORVANE_GEOMETRY_TAXONOMY_EDGE_H
#define QUORVANE_GEOMETRY_TAXONOMY_EDGE_H

#include <quorvane/geometry/taxonomy/item.h>
#include <quorvane/geometry/taxonomy/point3.h>

#include <boost/blank.hpp>

#include <variant>
#include <vector>

namespace quorvane {
namespace geom {
class settings;
namespace taxonomy {

using trim = std::variant<boost::blank, std::shared_ptr<point3>, double>;

class QUORVANE_GEOMETRY_API trimmed_curve : public geom_item {
 public:
  trim start;
  trim end;
  // A curve or another trimmed curve; empty for a straight piece between two points.
  std::shared_ptr<item> basis;
  // Unset counts as true.
  std::optional<bool> curve_sense;
  // Straight segments for the polygon; 0 leaves it to the settings.
  int segment_count = 0;

  using geom_item::geom_item;
  ~trimmed_curve() override;

  // Flips the orientation (unset becomes false).
  void reverse() override;
  void print(std::ostream& os, int indent = 0) const override;

  // Point or derivative at x in [0, 1]; throws std::runtime_error outside it, for a
  // negative order and for an unsupported basis. Trims of a conic whose points lie less
  // than the default precision (1e-5) apart bound a full turn in either sense.
  Eigen::Vector3d evaluate(int derivative, double x) const;

  // Points from start to end in the direction of the item, placement applied. Trims of a
  // conic whose points lie less than the `Precision` setting apart bound a full turn in
  // either sense. Throws std::runtime_error as curve::to_polygon does.
  std::vector<point3> to_polygon(settings const& s) const;
};

class QUORVANE_GEOMETRY_API edge : public trimmed_curve {
 public:
  edge() = default;
  // Point trims sharing a and b.
  edge(std::shared_ptr<point3> const& a, std::shared_ptr<point3> const& b);

  item* clone_() const override;
  kinds kind() const override { return EDGE; }
  std::size_t calc_hash() const override;
};

}  // namespace taxonomy
}  // namespace geom
}  // namespace quorvane

#endif
