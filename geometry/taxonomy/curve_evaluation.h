// Points and derivatives of curves, trimmed curves and loops, and the helpers they
// share: trims turned into curve parameters, expanded B-spline knot vectors, and
// derivative vectors mapped through placements. Results are in the coordinates of the
// evaluated item. Everything here only reads the items and may run concurrently; every
// failure is a std::runtime_error with a fixed text and nothing is logged.
#ifndef QUORVANE_GEOMETRY_TAXONOMY_CURVE_EVALUATION_H
#define QUORVANE_GEOMETRY_TAXONOMY_CURVE_EVALUATION_H

#include <quorvane/geometry/taxonomy/curve.h>
#include <quorvane/geometry/taxonomy/edge.h>
#include <quorvane/geometry/taxonomy/matrix4.h>

#include <vector>

namespace quorvane {
namespace geom {
namespace taxonomy {

// Dispatches to curve, trimmed curve or loop evaluation; throws "Evaluation not
// implemented on this geometry type" for anything else, null included.
QUORVANE_GEOMETRY_API Eigen::Vector3d evaluate_item(std::shared_ptr<item> const& i, int derivative,
                                                    double t);

// The basis parameter a trim stands for: a parameter as is, a point by its angle on a
// conic or its local z on a line. Throws for empty trims and unsupported bases.
QUORVANE_GEOMETRY_API double trim_to_parameter(std::shared_ptr<item> const& basis, trim const& value);

// Whether the points at the angles t0 and t1 of a circle or an ellipse lie less than
// `precision` apart (false for other curves). Such trims bound a full turn in either
// sense: rounding must not turn a closed conic into an arc of zero length.
QUORVANE_GEOMETRY_API bool conic_trims_coincide(curve const& c, double t0, double t1,
                                                double precision);

// The full knot vector; throws "Inconsistent B-spline curve definition".
QUORVANE_GEOMETRY_API std::vector<double> expand_knots(bspline_curve const& b);

// Order 0: the affine image of a point; above: the rotation part applied to a vector.
QUORVANE_GEOMETRY_API Eigen::Vector3d transform_derivative(std::shared_ptr<matrix4> const& placement,
                                                           int derivative, Eigen::Vector3d const& v);

}  // namespace taxonomy
}  // namespace geom
}  // namespace quorvane

#endif
