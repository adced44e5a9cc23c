/*
 * Computes span placements and the ranges of function items. A straight or circular span turns a
 * local distance u into a 4x4 placement whose x axis follows the span. Each composite item gets
 * its start and end from the items it shares: a piecewise function ends at its start plus the
 * summed span lengths, gradient and cant functions cover only the overlap of their two parts, and
 * an offset function takes its basis's range unchanged.
 */
#include <quorvane/geometry/taxonomy/function_item.h>

#include <quorvane/geometry/taxonomy/matrix4.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>

namespace quorvane {
namespace geom {
namespace taxonomy {

function_item::~function_item() = default;
span_function::~span_function() = default;

Eigen::Matrix4d lambda_span_function::operator()(double u) const { return fn(u); }

Eigen::Matrix4d line_edge_function::operator()(double u) const {
  // The origin moves |direction| per unit of u because direction is not normalised: start (0,0,0),
  // direction (2,0,0) and u = 3 give (6,0,0).
  Eigen::Vector3d const o = start + u * direction;
  // y is Z x direction, so it is horizontal and perpendicular to direction; direction (2,0,0)
  // gives (0,1,0). A direction parallel to Z makes this cross product zero.
  Eigen::Vector3d const y = normalized_if_nonzero(Eigen::Vector3d::UnitZ().cross(direction));
  // z = direction x y; here (0,0,2) normalises to (0,0,1), so z is perpendicular to both direction
  // and y.
  Eigen::Vector3d const z = normalized_if_nonzero(direction.cross(y));
  return orthonormal_placement(o, z, direction);
}

Eigen::Matrix4d circle_edge_function::operator()(double u) const {
  double const r = circle->radius;
  // Arc length becomes an angle: r = 10, u = 5 and start_angle = 0 give t = 0.5 rad.
  double const t = u / r + start_angle;
  // A circle without a matrix lies in the global xy plane, centred at the origin.
  Eigen::Matrix4d const& M = circle->matrix ? circle->matrix->ccomponents() : identity_matrix();
  Eigen::Vector3d const o =
      M.block<3, 3>(0, 0) * Eigen::Vector3d(r * std::cos(t), r * std::sin(t), 0) +
      M.block<3, 1>(0, 3);
  // This is the derivative of (cos t, sin t), mapped by the same rotation block, so the x axis
  // points toward increasing angle.
  Eigen::Vector3d const d = M.block<3, 3>(0, 0) * Eigen::Vector3d(-std::sin(t), std::cos(t), 0);
  // The placement's z axis is the circle's local z axis, the third column of M.
  return orthonormal_placement(o, M.block<3, 1>(0, 2), d);
}

functor_item::~functor_item() = default;
item* functor_item::clone_() const { return new functor_item(*this); }
std::size_t functor_item::calc_hash() const { return 0xeee6cd1b9515e5ea; }

piecewise_function::piecewise_function(double start, spans_t const& spans,
                                       express::base const& instance)
    : function_item(instance), start_(start), spans_(spans) {}

piecewise_function::piecewise_function(double start,
                                       std::vector<std::shared_ptr<piecewise_function>> const& parts,
                                       express::base const& instance)
    : function_item(instance), start_(start) {
  // Only the pointers are copied, so the new function shares each span item with its part.
  for (auto const& p : parts) spans_.insert(spans_.end(), p->spans().begin(), p->spans().end());
}

piecewise_function::~piecewise_function() = default;
item* piecewise_function::clone_() const { return new piecewise_function(*this); }
std::size_t piecewise_function::calc_hash() const { return 0x9a0a1cd2c1177bce; }

double piecewise_function::length() const {
  double sum = 0;
  // With no spans the sum is 0, so end() equals start().
  for (auto const& s : spans_) sum += s->length();
  return sum;
}

gradient_function::gradient_function(std::shared_ptr<piecewise_function const> horizontal,
                                     std::shared_ptr<piecewise_function const> vertical,
                                     express::base const& instance)
    : function_item(instance), horizontal_(std::move(horizontal)), vertical_(std::move(vertical)) {}
gradient_function::~gradient_function() = default;
item* gradient_function::clone_() const { return new gradient_function(*this); }
std::size_t gradient_function::calc_hash() const { return 0x43eade58e000ed01; }
// A horizontal range of [0, 500] and a vertical range of [20, 480] give [20, 480].
double gradient_function::start() const { return std::max(vertical_->start(), horizontal_->start()); }
double gradient_function::end() const { return std::min(vertical_->end(), horizontal_->end()); }

cant_function::cant_function(std::shared_ptr<gradient_function const> gradient,
                             std::shared_ptr<piecewise_function const> cant,
                             express::base const& instance)
    : function_item(instance), gradient_(std::move(gradient)), cant_(std::move(cant)) {}
cant_function::~cant_function() = default;
item* cant_function::clone_() const { return new cant_function(*this); }
std::size_t cant_function::calc_hash() const { return 0xed016d23cb1560a8; }
// The same overlap rule as the gradient function, applied to the cant part.
double cant_function::start() const { return std::max(cant_->start(), gradient_->start()); }
double cant_function::end() const { return std::min(cant_->end(), gradient_->end()); }

offset_function::offset_function(std::shared_ptr<function_item const> basis,
                                 std::shared_ptr<piecewise_function const> offset,
                                 express::base const& instance)
    : function_item(instance), basis_(std::move(basis)), offset_(std::move(offset)) {}
offset_function::~offset_function() = default;
item* offset_function::clone_() const { return new offset_function(*this); }
std::size_t offset_function::calc_hash() const { return 0xfeac4831a13730bb; }
// The offset part's own range is not used here.
double offset_function::start() const { return basis_->start(); }
double offset_function::end() const { return basis_->end(); }

}  // namespace taxonomy
}  // namespace geom
}  // namespace quorvane
