/*
 * Computes points and derivatives of curves, trimmed curves and loops. curve::evaluate works in
 * the local frame by kind: closed forms for lines and conics, a homogeneous spline for B-splines,
 * and the basis for offset curves. The placement is applied last. trimmed_curve::evaluate maps x
 * in [0, 1] affinely onto a parameter range of the innermost curve and scales derivatives by the
 * chain rule. loop::evaluate gives each child one unit of parameter, and evaluate_item is the
 * shared entry that offset curves also use to reach their basis.
 */
#include <quorvane/geometry/taxonomy/curve_evaluation.h>

#include <quorvane/geometry/conversion/settings.h>
#include <quorvane/geometry/taxonomy/collection.h>

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <unsupported/Eigen/Splines>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quorvane {
namespace geom {
namespace taxonomy {

namespace {

constexpr double two_pi = 6.283185307179586;

Eigen::Vector3d point_of(std::shared_ptr<point3> const& p) {
  return p ? p->ccomponents() : zero_vector();
}

// The points (w·P, w) form a polynomial spline in four dimensions. Derivatives of the rational
// curve follow from the quotient rule, C(k) = (A(k) − Σ binom(k, j)·w(j)·C(k−j)) / w for j = 1..k.
// Without weights every w is 1, so the correction terms drop out.
Eigen::Vector3d bspline_derivative(bspline_curve const& b, int d, double t) {
  std::vector<double> const U = expand_knots(b);
  std::size_t const n = b.control_points.size();
  int const p = b.degree;
  // With n control points and degree p the valid range is [U[p], U[n]]. For degree 2, four points
  // and knots 0,0,0,1,2,2,2 that is [0, 2].
  if (t < U[p] || t > U[n]) throw std::runtime_error("Parameter outside of the B-spline curve");

  using spline4 = Eigen::Spline<double, 4>;
  // The end of the range may lie on a repeated knot, where the spline module would pick
  // an interval of zero length and divide by it. The last interval of non-zero length
  // gives the limit from the left; it only needs the control points up to its own, so
  // the spline is cut after them and t becomes the end of the cut spline.
  std::size_t used = n;
  // Example: degree 2, four points, knots 0,0,0,1,1,1,1 and t = 1. U[3] equals U[4], so k drops to
  // 2 (never below p) and used becomes 3, which keeps knots 0,0,0,1,1,1 and the first three
  // points.
  if (t == U[n]) {
    std::size_t k = n - 1;
    while (k > static_cast<std::size_t>(p) && !(U[k] < U[k + 1])) --k;
    used = k + 1;
  }
  spline4::KnotVectorType knots(used + p + 1);
  for (std::size_t i = 0; i < used + p + 1; ++i) knots(i) = U[i];
  spline4::ControlPointVectorType ctrls(4, used);
  for (std::size_t i = 0; i < used; ++i) {
    double const w = b.weights ? (*b.weights)[i] : 1.0;
    ctrls.col(i) << w * point_of(b.control_points[i]), w;
  }
  spline4 const spline(knots, ctrls);
  // The spline module only answers up to the degree; higher orders vanish.
  int const m = std::min(d, p);
  // Column k of A is the order-k derivative of (w·P, w) for k = 0..m; row 3 is the weight.
  auto const A = spline.derivatives(t, m);

  auto w_at = [&](int k) { return k <= m ? A(3, k) : 0.0; };
  if (w_at(0) == 0.0) throw std::runtime_error("B-spline curve weight vanishes");
  // Each C[k] needs all lower orders, so every order up to d is built even though only C[d] is
  // returned.
  std::vector<Eigen::Vector3d> C(d + 1);
  for (int k = 0; k <= d; ++k) {
    Eigen::Vector3d v = k <= m ? Eigen::Vector3d(A.col(k).head<3>()) : Eigen::Vector3d::Zero();
    double binom = 1.0;
    // binom(k, j) comes from binom(k, j − 1). For k = 2 this gives C[2] = (A2 − 2·w1·C[1] −
    // w2·C[0]) / w0.
    for (int j = 1; j <= k; ++j) {
      binom = binom * (k + 1 - j) / j;
      v -= binom * w_at(j) * C[k - j];
    }
    C[k] = v / w_at(0);
  }
  // Overflowing control points or a knot interval too short for the arithmetic.
  if (!C[d].allFinite()) throw std::runtime_error("B-spline curve evaluates to a non-finite point");
  return C[d];
}

// The offset direction is n = (R × T)/|R × T| with T the basis tangent, so even the point needs
// the first derivative. The derivative of N/|N| is (N′ − n(n·N′))/|N| with N′ = R × (second
// derivative of the basis); M and the projection below compute this.
Eigen::Vector3d offset_derivative(offset_curve const& c, int d, double t) {
  if (d > 1) throw std::runtime_error("Offset curve derivative not implemented beyond the first");
  if (!c.reference) throw std::runtime_error("Offset curve without reference direction");
  Eigen::Vector3d const R = c.reference->ccomponents();
  Eigen::Vector3d const T = evaluate_item(c.basis, 1, t);
  Eigen::Vector3d const N = R.cross(T);
  double const len = N.norm();
  if (len == 0.0) {
    throw std::runtime_error(
        "Offset direction undefined where the tangent is parallel to the reference direction");
  }
  Eigen::Vector3d const n = N / len;
  if (d == 0) return evaluate_item(c.basis, 0, t) + c.offset * n;
  Eigen::Vector3d const M = R.cross(evaluate_item(c.basis, 2, t)) / len;
  return T + c.offset * (M - n * n.dot(M));
}

// The curve under a chain of trimmed curves; their own trims and placements are unused.
curve const* innermost_curve(std::shared_ptr<item> const& basis, std::shared_ptr<item>* holder) {
  std::shared_ptr<item> c = basis;
  while (auto const* tc = dynamic_cast<trimmed_curve const*>(c.get())) c = tc->basis;
  auto const* result = dynamic_cast<curve const*>(c.get());
  if (!result) throw std::runtime_error("Unsupported curve basis");
  *holder = c;
  return result;
}

bool is_conic(item const& c) { return c.kind() == CIRCLE || c.kind() == ELLIPSE; }

// The precision of a default settings object, for evaluation, which takes no settings.
double default_precision() {
  static double const precision = settings().get<settings_detail::Precision>().get();
  return precision;
}

}  // namespace

// Translation drops out on differentiation, so derivatives use only the upper-left 3×3 block. A
// null placement, or one that stores nothing, leaves them unchanged.
Eigen::Vector3d transform_derivative(std::shared_ptr<matrix4> const& placement, int derivative,
                                     Eigen::Vector3d const& v) {
  if (derivative == 0) return transform_point(placement, v);
  if (!placement || !placement->has_components()) return v;
  return placement->ccomponents().block<3, 3>(0, 0) * v;
}

std::vector<double> expand_knots(bspline_curve const& b) {
  std::vector<double> U;
  // Pairs beyond the shorter list are ignored, and a multiplicity of zero or less adds nothing.
  std::size_t const count = std::min(b.knots.size(), b.multiplicities.size());
  for (std::size_t i = 0; i < count; ++i) {
    for (int k = 0; k < b.multiplicities[i]; ++k) U.push_back(b.knots[i]);
  }
  long const n = static_cast<long>(b.control_points.size());
  long const p = b.degree;
  // Example: degree 2, four points, knots {0, 1, 2} with multiplicities {3, 1, 3} give 7 = 4 + 2 +
  // 1 entries. Passing this check keeps the callers' reads of U[p] and U[n] in range.
  bool const consistent = p > 0 && n >= p + 1 && n + p + 1 == static_cast<long>(U.size()) &&
                          (!b.weights || static_cast<long>(b.weights->size()) == n);
  if (!consistent) throw std::runtime_error("Inconsistent B-spline curve definition");
  return U;
}

Eigen::Vector3d curve::evaluate(int d, double t) const {
  if (d < 0) throw std::runtime_error("Negative curve derivative");
  Eigen::Vector3d local;
  kinds const k = kind();
  if (k == LINE) {
    local = d == 0 ? Eigen::Vector3d(0, 0, t)
                   : (d == 1 ? Eigen::Vector3d(0, 0, 1) : Eigen::Vector3d::Zero());
  } else if (k == CIRCLE || k == ELLIPSE) {
    double const r1 = k == CIRCLE ? static_cast<circle const&>(*this).radius
                                  : static_cast<ellipse const&>(*this).radius;
    double const r2 = k == CIRCLE ? r1 : static_cast<ellipse const&>(*this).radius2;
    double const c = std::cos(t);
    double const s = std::sin(t);
    // Derivatives of cos and sin repeat every four orders, and d is non-negative here, so d = 5
    // gives the same vector as d = 1.
    switch (d % 4) {
      case 0: local = Eigen::Vector3d(r1 * c, r2 * s, 0); break;
      case 1: local = Eigen::Vector3d(-r1 * s, r2 * c, 0); break;
      case 2: local = Eigen::Vector3d(-r1 * c, -r2 * s, 0); break;
      default: local = Eigen::Vector3d(r1 * s, -r2 * c, 0); break;
    }
  } else if (auto const* b = dynamic_cast<bspline_curve const*>(this)) {
    local = bspline_derivative(*b, d, t);
  } else if (auto const* o = dynamic_cast<offset_curve const*>(this)) {
    local = offset_derivative(*o, d, t);
  } else {
    throw std::runtime_error("Evaluation not implemented on this curve type");
  }
  return transform_derivative(matrix, d, local);
}

Eigen::Vector3d trimmed_curve::evaluate(int d, double x) const {
  if (d < 0) throw std::runtime_error("Negative curve derivative");
  if (!(x >= 0.0 && x <= 1.0)) throw std::runtime_error("Parameter outside of the trimmed curve");
  double s = 1.0;
  // x is mirrored, and s = −1 flips odd derivatives through the (s·k)^d factor at the end.
  if (orientation && !*orientation) {
    x = 1.0 - x;
    s = -1.0;
  }

  auto const* p0 = std::get_if<std::shared_ptr<point3>>(&start);
  auto const* p1 = std::get_if<std::shared_ptr<point3>>(&end);
  Eigen::Vector3d local;
  double k = 1.0;
  // Two point trims over a null or line basis give the segment from a to b with derivative b − a.
  // The basis is not evaluated.
  if ((!basis || basis->kind() == LINE) && p0 && p1) {
    Eigen::Vector3d const a = point_of(*p0);
    Eigen::Vector3d const b = point_of(*p1);
    local = d == 0 ? Eigen::Vector3d(a + x * (b - a))
                   : (d == 1 ? Eigen::Vector3d(b - a) : Eigen::Vector3d::Zero());
  } else {
    std::shared_ptr<item> holder;
    curve const* c = innermost_curve(basis, &holder);
    bool const blank_trims = start.index() == 0 && end.index() == 0;
    double t0, t1;
    if (is_conic(*c) && blank_trims) {
      t0 = 0.0;
      t1 = two_pi;
    } else if (c->kind() == BSPLINE_CURVE && blank_trims) {
      auto const& b = static_cast<bspline_curve const&>(*c);
      std::vector<double> const U = expand_knots(b);
      t0 = U[b.degree];
      t1 = U[b.control_points.size()];
    } else {
      t0 = trim_to_parameter(holder, start);
      t1 = trim_to_parameter(holder, end);
      // With t1 = t0 the full-turn rule below applies. For trims at 0 and 1e-7 on a unit circle
      // this gives a whole circle, not an arc of 1e-7.
      if (conic_trims_coincide(*c, t0, t1, default_precision())) t1 = t0;
    }
    double t;
    if (is_conic(*c)) {
      double a0 = std::fmod(t0, two_pi);
      double a1 = std::fmod(t1, two_pi);
      if (curve_sense.value_or(true)) {
        if (a0 >= a1) a1 += two_pi;
        t = a0 + x * (a1 - a0);
      } else {
        // Against the sense the angle decreases from a0 to a1. For t0 = π/2 and t1 = 0 this gives
        // t = π/2 − x·π/2 and k = −π/2.
        if (a1 >= a0) a0 += two_pi;
        t = a0 - x * (a0 - a1);
      }
      k = a1 - a0;
    } else {
      // Non-conics take the trims in their given order; curve_sense plays no part.
      t = t0 + x * (t1 - t0);
      k = t1 - t0;
    }
    local = c->evaluate(d, t);
  }
  // t is affine in x, so the order-d derivative in x is (s·k)^d times the one in t; a full unit
  // circle has a tangent of length 2π. This placement comes on top of the basis curve's own.
  return transform_derivative(matrix, d, std::pow(s * k, d) * local);
}

// Child i covers [i, i + 1] and is evaluated at t − i.
Eigen::Vector3d loop::evaluate(int d, double t) const {
  if (d < 0) throw std::runtime_error("Negative curve derivative");
  double const n = static_cast<double>(children.size());
  if (children.empty() || !(t >= 0.0 && t <= n)) {
    throw std::runtime_error("Parameter outside of the loop");
  }
  Eigen::Vector3d v;
  if (orientation.value_or(true)) {
    // With three children, t = 3 maps to child 2 at 1 and t = 1.25 to child 1 at 0.25.
    double const i = std::min(n - 1, std::floor(t));
    v = children[static_cast<std::size_t>(i)]->evaluate(d, t - i);
  } else {
    // dy/dt = −1, so odd derivatives change sign.
    double const y = n - t;
    double const i = std::min(n - 1, std::floor(y));
    v = children[static_cast<std::size_t>(i)]->evaluate(d, y - i);
    if (d % 2 == 1) v = -v;
  }
  return transform_derivative(matrix, d, v);
}

Eigen::Vector3d evaluate_item(std::shared_ptr<item> const& i, int derivative, double t) {
  if (auto const* c = dynamic_cast<curve const*>(i.get())) return c->evaluate(derivative, t);
  if (auto const* tc = dynamic_cast<trimmed_curve const*>(i.get())) {
    return tc->evaluate(derivative, t);
  }
  if (auto const* l = dynamic_cast<loop const*>(i.get())) return l->evaluate(derivative, t);
  throw std::runtime_error("Evaluation not implemented on this geometry type");
}

bool conic_trims_coincide(curve const& c, double t0, double t1, double precision) {
  double r1, r2;
  if (auto const* ci = dynamic_cast<circle const*>(&c)) {
    r1 = r2 = ci->radius;
  } else if (auto const* e = dynamic_cast<ellipse const*>(&c)) {
    r1 = e->radius;
    r2 = e->radius2;
  } else {
    return false;
  }
  Eigen::Vector2d const a(r1 * std::cos(t0), r2 * std::sin(t0));
  Eigen::Vector2d const b(r1 * std::cos(t1), r2 * std::sin(t1));
  return (a - b).norm() < precision;
}

double trim_to_parameter(std::shared_ptr<item> const& basis, trim const& value) {
  if (auto const* d = std::get_if<double>(&value)) return *d;
  auto const* p = std::get_if<std::shared_ptr<point3>>(&value);
  if (!p) throw std::runtime_error("Unbounded or unsupported curve trim");
  auto const* c = dynamic_cast<curve const*>(basis.get());
  if (!c) throw std::runtime_error("Point projection not implemented on this geometry type");
  Eigen::Vector3d q = point_of(*p);
  // The point is brought into the local frame by the inverse placement.
  if (c->matrix) {
    Eigen::Vector4d const h = c->matrix->ccomponents().inverse() * q.homogeneous();
    q = h.head<3>();
  }
  switch (c->kind()) {
    case BSPLINE_CURVE:
      throw std::runtime_error(
          "Cartesian trim point projection is not implemented for B-spline curves");
    case LINE:
      return q.z();
    case CIRCLE:
      return std::atan2(q.y(), q.x());
    case ELLIPSE: {
      auto const& e = static_cast<ellipse const&>(*c);
      // Dividing by the semi-axes gives the parametric angle. With radius 2 and radius2 1, the
      // point (√2, √2/2) gives π/4, though its polar angle is about 0.46.
      return std::atan2(q.y() / e.radius2, q.x() / e.radius);
    }
    default:
      throw std::runtime_error("Unbounded or unsupported curve trim");
  }
}

}  // namespace taxonomy
}  // namespace geom
}  // namespace quorvane
