// Unbounded parametric curves: line, circle, ellipse, B-spline curve and offset curve.
// Each lies in the local frame of its placement `matrix` (empty: identity). Members are
// public and filled by the maker; nothing is validated. Evaluation and polygons only
// read the curve and may run on several threads at once.
#ifndef QUORVANE_GEOMETRY_TAXONOMY_CURVE_H
#define QUORVANE_GEOMETRY_TAXONOMY_CURVE_H

#include <quorvane/geometry/taxonomy/item.h>
#include <quorvane/geometry/taxonomy/point3.h>

#include <optional>
#include <vector>

namespace quorvane {
namespace geom {
class settings;
namespace taxonomy {

// The most segments one polygonal approximation of a curve or trimmed curve may have,
// whether asked for or derived from the settings; more is refused, since it only comes
// from absurd radii, deflections or counts and would exhaust memory.
constexpr int max_polygon_segments = 1000000;

class QUORVANE_GEOMETRY_API curve : public geom_item {
 public:
  using geom_item::geom_item;
  ~curve() override;

  // Point (derivative 0) or derivative of that order at t, with the placement applied.
  // Throws std::runtime_error for a negative order, an unsupported curve type or a
  // parameter outside a B-spline's range.
  Eigen::Vector3d evaluate(int derivative, double t) const;

  // Points of a line, circle or ellipse from t0 to t1 in n segments (n <= 0: chosen from
  // the settings); (-inf, +inf) is a full turn of a conic. Throws std::runtime_error
  // for other infinite bounds and other curve types, "Curve polygon exceeds the maximum
  // segment count" past max_polygon_segments and "Curve polygon has non-finite
  // coordinates" when a point overflows.
  std::vector<point3> to_polygon(settings const& s, double t0, double t1, int n) const;
};

// The local z axis: the point at t is (0, 0, t).
class QUORVANE_GEOMETRY_API line : public curve {
 public:
  using curve::curve;
  item* clone_() const override;
  kinds kind() const override { return LINE; }
  void print(std::ostream& os, int indent = 0) const override;
  std::size_t calc_hash() const override;
};

// About the local origin in the local xy plane, starting on the local x axis.
class QUORVANE_GEOMETRY_API circle : public curve {
 public:
  double radius = 0;

  using curve::curve;
  item* clone_() const override;
  kinds kind() const override { return CIRCLE; }
  void print(std::ostream& os, int indent = 0) const override;
  std::size_t calc_hash() const override;
};

// Semi-axis `radius` along local x, `radius2` along local y.
class QUORVANE_GEOMETRY_API ellipse : public curve {
 public:
  double radius = 0;
  double radius2 = 0;

  using curve::curve;
  item* clone_() const override;
  kinds kind() const override { return ELLIPSE; }
  void print(std::ostream& os, int indent = 0) const override;
  std::size_t calc_hash() const override;
};

// Rational when `weights` is set (one per control point); `knots` holds distinct values
// and `multiplicities` how often each repeats.
class QUORVANE_GEOMETRY_API bspline_curve : public curve {
 public:
  std::vector<std::shared_ptr<point3>> control_points;
  std::vector<int> multiplicities;
  std::vector<double> knots;
  std::optional<std::vector<double>> weights;
  int degree = 0;

  using curve::curve;
  item* clone_() const override;
  kinds kind() const override { return BSPLINE_CURVE; }
  std::size_t calc_hash() const override;
};

// The basis moved by `offset` along reference x tangent.
class QUORVANE_GEOMETRY_API offset_curve : public curve {
 public:
  std::shared_ptr<direction3> reference;
  double offset = 0;
  std::shared_ptr<item> basis;

  using curve::curve;
  item* clone_() const override;
  kinds kind() const override { return OFFSET_CURVE; }
  std::size_t calc_hash() const override;
};

}  // namespace taxonomy
}  // namespace geom
}  // namespace quorvane

#endif
