/*
 * Tests evaluate, which takes a derivative order and a parameter, on lines, conics, B-splines,
 * offset curves, trimmed edges and loops, along with trim_to_parameter and transform_derivative. A
 * trimmed edge maps its own 0 to 1 onto the trimmed range of its basis and scales derivatives by
 * that span, and a loop adds one unit of parameter per edge. The helpers build a circle of chosen
 * radius, an edge over any basis with trims and sense, and B-splines with closed forms, so results
 * are compared with exact numbers. Failure cases check each refusal's exact message.
 */
#include <quorvane/geometry/taxonomy/collection.h>
#include <quorvane/geometry/taxonomy/curve_evaluation.h>

#include <gtest/gtest.h>

#include "geometry/geometry_test_support.h"

#include <cmath>
#include <functional>
#include <limits>

namespace {

using namespace quorvane::geom::taxonomy;
using namespace geometry_test_support;
using Eigen::Vector3d;

std::shared_ptr<circle> unit_circle(double r = 1) {
  auto c = std::make_shared<circle>();
  c->radius = r;
  return c;
}

// Trims may be parameters, points or boost::blank for none; an unset sense behaves like true in
// the arcs below.
std::shared_ptr<edge> arc(std::shared_ptr<item> basis, trim a, trim b,
                          std::optional<bool> sense = {}) {
  auto e = std::make_shared<edge>();
  e->basis = std::move(basis);
  e->start = a;
  e->end = b;
  e->curve_sense = sense;
  return e;
}

// Quarter circle as a rational quadratic: control points (1,0), (1,1), (0,1), middle
// weight 1/sqrt(2).
std::shared_ptr<bspline_curve> quarter_circle() {
  auto b = std::make_shared<bspline_curve>();
  b->degree = 2;
  b->control_points = {pt(1, 0, 0), pt(1, 1, 0), pt(0, 1, 0)};
  b->knots = {0, 1};
  b->multiplicities = {3, 3};
  b->weights = std::vector<double>{1, std::sqrt(0.5), 1};
  return b;
}

// x = t^3 along the x axis as a cubic Bezier.
std::shared_ptr<bspline_curve> cubic() {
  auto b = std::make_shared<bspline_curve>();
  b->degree = 3;
  b->control_points = {pt(0, 0, 0), pt(0, 0, 0), pt(0, 0, 0), pt(1, 0, 0)};
  b->knots = {0, 1};
  b->multiplicities = {4, 4};
  return b;
}

TEST(CurveEvaluation, LineDerivativesAndPlacement) {
  line l;
  // The expected values show that this placement carries local z, along which the default line
  // runs, onto x. Derivatives of order 2 and above are zero.
  l.matrix = std::make_shared<matrix4>(Vector3d(1, 2, 3), Vector3d(1, 0, 0), Vector3d(0, 1, 0));
  expect_near(l.evaluate(0, 2), Vector3d(3, 2, 3));
  expect_near(l.evaluate(1, 2), Vector3d(1, 0, 0));
  EXPECT_EQ(l.evaluate(2, 2), Vector3d::Zero());
  EXPECT_EQ(l.evaluate(5, 2), Vector3d::Zero());
  expect_error([&] { l.evaluate(-1, 0); }, "Negative curve derivative");
}

// A circle's derivatives repeat every four orders, and the first derivative has length equal to
// the radius, 2. For the ellipse with radii 3 and 1, the third derivative at 0 is (3 sin 0, −cos
// 0, 0) = (0, −1, 0).
TEST(CurveEvaluation, ConicDerivativesCycle) {
  auto c = unit_circle(2);
  for (double t : {0.0, 0.3, 2.0}) {
    expect_near(c->evaluate(4, t), c->evaluate(0, t));
    expect_near(c->evaluate(1, t), Vector3d(-2 * std::sin(t), 2 * std::cos(t), 0));
  }
  ellipse e;
  e.radius = 3;
  e.radius2 = 1;
  expect_near(e.evaluate(0, pi / 2), Vector3d(0, 1, 0));
  expect_near(e.evaluate(3, 0), Vector3d(0, -1, 0));
}

// Norm 1 together with a first derivative orthogonal to the point shows that the curve stays on
// the unit circle. Steps of 0.125 are exact in binary, so t reaches exactly 1.
TEST(CurveEvaluation, RationalQuarterCircleStaysOnCircle) {
  auto b = quarter_circle();
  for (double t = 0; t <= 1.0; t += 0.125) {
    SCOPED_TRACE(t);
    Vector3d const p = b->evaluate(0, t);
    EXPECT_NEAR(p.norm(), 1.0, 1e-12);
    EXPECT_NEAR(p.dot(b->evaluate(1, t)), 0.0, 1e-12);
  }
  expect_near(b->evaluate(0, 0), Vector3d(1, 0, 0));
  expect_near(b->evaluate(0, 1), Vector3d(0, 1, 0));
  // Rational: derivatives above the degree do not vanish.
  EXPECT_GT(b->evaluate(3, 0.5).norm(), 0.0);
}

// With control values 0, 0, 0, 1 only the Bernstein term t³ survives, so the derivatives are 3t²,
// 6t, 6 and then zero.
TEST(CurveEvaluation, CubicMatchesClosedForm) {
  auto b = cubic();
  for (double t : {0.0, 0.25, 0.5, 1.0}) {
    SCOPED_TRACE(t);
    expect_near(b->evaluate(0, t), Vector3d(t * t * t, 0, 0));
    expect_near(b->evaluate(1, t), Vector3d(3 * t * t, 0, 0));
    expect_near(b->evaluate(2, t), Vector3d(6 * t, 0, 0));
    expect_near(b->evaluate(3, t), Vector3d(6, 0, 0));
    EXPECT_EQ(b->evaluate(4, t), Vector3d::Zero());
    EXPECT_EQ(b->evaluate(7, t), Vector3d::Zero());
  }
}

// Parameters just past the knot range are refused without tolerance. Multiplicities 4 and 3 give
// seven knots where four control points of degree 3 need eight, and a zero multiplicity drops its
// knot from the expansion.
TEST(CurveEvaluation, BsplineRefusals) {
  auto b = cubic();
  expect_error([&] { b->evaluate(0, 1.0000001); }, "Parameter outside of the B-spline curve");
  expect_error([&] { b->evaluate(0, -0.1); }, "Parameter outside of the B-spline curve");
  b->multiplicities = {4, 3};
  expect_error([&] { b->evaluate(0, 0.5); }, "Inconsistent B-spline curve definition");
  b = cubic();
  b->weights = std::vector<double>{1, 1};
  expect_error([&] { expand_knots(*b); }, "Inconsistent B-spline curve definition");
  b = cubic();
  b->weights = std::vector<double>{0, 0, 0, 0};
  expect_error([&] { b->evaluate(0, 0.5); }, "B-spline curve weight vanishes");
  b = cubic();
  b->multiplicities = {4, 0, 4};
  b->knots = {0, 0.5, 1};
  EXPECT_EQ(expand_knots(*b), (std::vector<double>{0, 0, 0, 0, 1, 1, 1, 1}));
}

// Degree 2 on U = 0 1 1 2 2 3 3: the range [1, 2] ends on a repeated knot that is not the
// last one.
std::shared_ptr<bspline_curve> partly_clamped_parabola() {
  auto b = std::make_shared<bspline_curve>();
  b->degree = 2;
  b->control_points = {pt(0, 0, 0), pt(1, 1, 0), pt(2, 4, 0), pt(3, 9, 0)};
  b->knots = {0, 1, 2, 3};
  b->multiplicities = {1, 2, 2, 2};
  return b;
}

// On U = 0 1 1 2 2 3 3 the end knot 2 has multiplicity 2, equal to the degree, so the curve passes
// through (2, 4, 0) there and the derivative comes from the interval before it. The unclamped
// degree-1 line on knots 0 to 4 has the range [1, 3] and ends at its last control point.
TEST(CurveEvaluation, BsplineEndsOnRepeatedKnots) {
  auto unclamped_line = std::make_shared<bspline_curve>();
  unclamped_line->degree = 1;
  unclamped_line->control_points = {pt(0, 0, 0), pt(2, 0, 0), pt(4, 0, 0)};
  unclamped_line->knots = {0, 1, 2, 3, 4};
  unclamped_line->multiplicities = {1, 1, 1, 1, 1};
  auto rational = partly_clamped_parabola();
  rational->weights = std::vector<double>{1, 2, 2, 1};
  struct row {
    char const* name;
    std::shared_ptr<bspline_curve> curve;
    int derivative;
    double t;
    Vector3d expected;
  } const rows[] = {
      {"end on a repeated inner knot", partly_clamped_parabola(), 0, 2.0, Vector3d(2, 4, 0)},
      {"first derivative there, from the left", partly_clamped_parabola(), 1, 2.0, Vector3d(2, 6, 0)},
      {"start on a repeated knot", partly_clamped_parabola(), 0, 1.0, Vector3d(0, 0, 0)},
      {"just before the end", partly_clamped_parabola(), 0, 1.999999, Vector3d(2, 3.999999, 0)},
      {"rational end on a repeated knot", rational, 0, 2.0, Vector3d(2, 4, 0)},
      {"unclamped end on a simple knot", unclamped_line, 0, 3.0, Vector3d(4, 0, 0)},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    Vector3d const got = r.curve->evaluate(r.derivative, r.t);
    EXPECT_TRUE(got.allFinite());
    expect_near(got, r.expected, 1e-5);
  }
  // A trimmed curve without trims runs over the whole range and so ends there too.
  auto whole = arc(partly_clamped_parabola(), boost::blank(), boost::blank());
  expect_near(whole->evaluate(0, 1), Vector3d(2, 4, 0));

  // A range of zero length has no interval to evaluate in.
  auto empty_range = std::make_shared<bspline_curve>();
  empty_range->degree = 1;
  empty_range->control_points = {pt(0, 0, 0), pt(1, 0, 0)};
  // Degree 1 on U = 0 1 1 3 gives the range U[1] to U[2], which are both 1.
  empty_range->knots = {0, 1, 3};
  empty_range->multiplicities = {1, 2, 1};
  expect_error([&] { empty_range->evaluate(0, 1.0); },
               "B-spline curve evaluates to a non-finite point");
}

// The basis moved by offset along z x tangent.
offset_curve offset_along_z(std::shared_ptr<item> basis, double offset) {
  offset_curve o;
  o.basis = std::move(basis);
  o.offset = offset;
  o.reference = std::make_shared<direction3>(0, 0, 1);
  return o;
}

// The line runs along x, and the offset of 2 moves it along z × x = y, so t = 3 gives (3, 2, 0)
// with the same tangent. A reference along x is parallel to that tangent and leaves no offset
// direction.
TEST(CurveEvaluation, OffsetCurve) {
  auto basis = std::make_shared<line>();
  basis->matrix = std::make_shared<matrix4>(Vector3d::Zero(), Vector3d(1, 0, 0), Vector3d(0, 1, 0));
  offset_curve o = offset_along_z(basis, 2);
  expect_near(o.evaluate(0, 3), Vector3d(3, 2, 0));
  expect_near(o.evaluate(1, 3), Vector3d(1, 0, 0));
  expect_error([&] { o.evaluate(2, 0); }, "Offset curve derivative not implemented beyond the first");
  o.reference = std::make_shared<direction3>(1, 0, 0);
  expect_error([&] { o.evaluate(0, 0); },
               "Offset direction undefined where the tangent is parallel to the reference direction");
  o.reference.reset();
  expect_error([&] { o.evaluate(0, 0); }, "Offset curve without reference direction");

  auto ring = unit_circle(1);
  // An offset of 1 on the unit circle reaches the centre, so both the point and the derivative are
  // zero.
  offset_curve around = offset_along_z(ring, 1);
  // z x tangent points inwards on a counter-clockwise circle.
  expect_near(around.evaluate(0, 0), Vector3d(0, 0, 0));
  expect_near(around.evaluate(1, 0), Vector3d(0, 0, 0));
}

// Without trims the edge covers the full turn, so its 0 to 1 spans 2 pi. The trims pi/2 to −pi/2
// run counter-clockwise through pi by default, giving the midpoint (−1, 0, 0) and the speed pi;
// against the sense the arc passes through 0.
TEST(CurveEvaluation, TrimmedCircles) {
  auto c = unit_circle();
  auto full = arc(c, boost::blank(), boost::blank());
  expect_near(full->evaluate(0, 0), full->evaluate(0, 1));
  expect_near(full->evaluate(1, 0), Vector3d(0, 2 * pi, 0));
  full->curve_sense = false;
  expect_near(full->evaluate(1, 0), Vector3d(0, -2 * pi, 0));

  auto half = arc(c, pi / 2, -pi / 2);
  expect_near(half->evaluate(0, 0.5), Vector3d(-1, 0, 0));
  expect_near(half->evaluate(1, 0), Vector3d(-pi, 0, 0));
  half->curve_sense = false;
  expect_near(half->evaluate(0, 0.5), Vector3d(1, 0, 0));
  expect_near(half->evaluate(0, 1), Vector3d(0, -1, 0));

  auto turn = arc(c, 0.0, 2 * pi);
  expect_near(turn->evaluate(0, 0.25), Vector3d(0, 1, 0));
}

// Point trims that meet up to rounding bound a full turn in either sense, as equal
// trims do; trims farther apart than the precision bound an arc.
TEST(CurveEvaluation, TrimsCoincidingUpToRoundingAreAFullTurn) {
  auto c = unit_circle(3);
  // at(a) is the point of the radius-3 circle at angle a.
  auto const at = [&](double a) { return pt(3 * std::cos(a), 3 * std::sin(a), 0); };
  struct row {
    char const* name;
    trim start, end;
    bool sense;
    Vector3d half_way;      // the point at x = 0.5
    double first_speed;     // signed length of the first derivative along y at x = 0
  } const rows[] = {
      {"equal points, with the sense", at(0), at(0), true, Vector3d(-3, 0, 0), 6 * pi},
      {"equal points, against the sense", at(0), at(0), false, Vector3d(-3, 0, 0), -6 * pi},
      {"end evaluated at 2 pi, with the sense", at(0), at(2 * pi), true, Vector3d(-3, 0, 0), 6 * pi},
      {"end evaluated at 2 pi, against the sense", at(0), at(2 * pi), false, Vector3d(-3, 0, 0),
       -6 * pi},
      {"start evaluated at 2 pi, against the sense", at(2 * pi), at(0), false, Vector3d(-3, 0, 0),
       -6 * pi},
      {"parameters a rounding apart", 0.0, -2.4492935982947064e-16, false, Vector3d(-3, 0, 0),
       -6 * pi},
      {"points a millimetre apart stay an arc", at(0), at(-0.001 / 3), false,
       Vector3d(3 * std::cos(0.0005 / 3), -3 * std::sin(0.0005 / 3), 0), -0.001},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    // A full turn gives the half-way point at angle pi and the speed 3 × 2 pi. The last row ends
    // at angle −0.001/3, an arc of length 0.001 run clockwise, so its half-way angle is −0.0005/3
    // and its speed along y is −0.001.
    auto const e = arc(c, r.start, r.end, r.sense);
    expect_near(e->evaluate(0, 0.5), r.half_way, 1e-9);
    EXPECT_NEAR(e->evaluate(1, 0).y(), r.first_speed, 1e-9);
  }
}

// Trims 5 to 2 against the sense run down the line's z axis with a derivative of −3. A straight
// edge's derivative is its end minus its start, negated after reverse. Parameters outside [0, 1],
// and NaN, are refused.
TEST(CurveEvaluation, TrimmedLineAndStraightEdges) {
  auto l = std::make_shared<line>();
  auto e = arc(l, 5.0, 2.0, false);
  expect_near(e->evaluate(0, 0), Vector3d(0, 0, 5));
  expect_near(e->evaluate(1, 0.3), Vector3d(0, 0, -3));

  edge s(pt(0, 0, 0), pt(2, 4, 0));
  expect_near(s.evaluate(0, 0.5), Vector3d(1, 2, 0));
  expect_near(s.evaluate(1, 0.5), Vector3d(2, 4, 0));
  s.reverse();
  expect_near(s.evaluate(0, 0), Vector3d(2, 4, 0));
  expect_near(s.evaluate(1, 0.5), Vector3d(-2, -4, 0));
  EXPECT_EQ(s.evaluate(2, 0.5), Vector3d::Zero());

  edge point(pt(3, 3, 3), pt(3, 3, 3));
  expect_near(point.evaluate(0, 0.7), Vector3d(3, 3, 3));
  EXPECT_EQ(point.evaluate(1, 0.7), Vector3d::Zero());

  expect_error([&] { s.evaluate(0, 1.5); }, "Parameter outside of the trimmed curve");
  expect_error([&] { s.evaluate(0, std::numeric_limits<double>::quiet_NaN()); },
               "Parameter outside of the trimmed curve");
  expect_error([&] { s.evaluate(-1, 0); }, "Negative curve derivative");
}

// The outer trims 0 to pi/2 are applied to the circle under the inner edge, so parameter 1 gives
// (0, 1, 0); the inner trims 1 to 2 and the inner orientation play no part.
TEST(CurveEvaluation, NestedTrimmedCurveUsesInnerBasisWithOuterTrims) {
  auto c = unit_circle();
  auto inner = arc(c, 1.0, 2.0);
  inner->orientation = false;
  auto outer = arc(inner, 0.0, pi / 2);
  expect_near(outer->evaluate(0, 1), Vector3d(0, 1, 0));
  auto bad = arc(std::make_shared<point3>(), 0.0, 1.0);
  expect_error([&] { bad->evaluate(0, 0); }, "Unsupported curve basis");
  auto none = arc(nullptr, 0.0, 1.0);
  expect_error([&] { none->evaluate(0, 0); }, "Unsupported curve basis");
}

// A circle point trim becomes its angle about the placed centre (10, 0, 0). A line takes the
// point's z, and the ellipse with radii 2 and 1 maps (2 cos pi/4, sin pi/4) back to pi/4. Without
// a basis, a numeric trim passes through unchanged.
TEST(CurveEvaluation, TrimToParameter) {
  auto c = unit_circle(5);
  c->matrix = std::make_shared<matrix4>(Vector3d(10, 0, 0), Vector3d::UnitZ(), Vector3d::UnitX());
  EXPECT_NEAR(trim_to_parameter(c, pt(10, 1, 0)), pi / 2, 1e-12);  // off the circle
  EXPECT_EQ(trim_to_parameter(nullptr, 0.25), 0.25);
  auto l = std::make_shared<line>();
  EXPECT_EQ(trim_to_parameter(l, pt(1, 1, 4)), 4);
  auto e = std::make_shared<ellipse>();
  e->radius = 2;
  e->radius2 = 1;
  EXPECT_NEAR(trim_to_parameter(e, pt(std::sqrt(2.0), std::sqrt(0.5), 0)), pi / 4, 1e-12);

  struct row {
    char const* name;
    std::shared_ptr<item> basis;
    trim value;
    char const* text;
  } const rows[] = {
      {"empty trim", c, boost::blank(), "Unbounded or unsupported curve trim"},
      {"no basis", nullptr, pt(0, 0, 0), "Point projection not implemented on this geometry type"},
      {"bspline", cubic(), pt(0, 0, 0),
       "Cartesian trim point projection is not implemented for B-spline curves"},
      {"offset curve", std::make_shared<offset_curve>(), pt(0, 0, 0),
       "Unbounded or unsupported curve trim"},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    expect_error([&] { trim_to_parameter(r.basis, r.value); }, r.text);
  }
}

// The three edges a→b→c→d give the range 0 to 3. At 1 the derivative is (0, 1, 0), so a shared
// parameter belongs to the following edge. Reversed, the loop runs d→c→b→a, so 2.5 lands half way
// along b→a.
TEST(CurveEvaluation, Loops) {
  auto a = pt(0, 0, 0), b = pt(1, 0, 0), c = pt(1, 1, 0), d = pt(0, 1, 0);
  auto l = std::make_shared<loop>();
  l->children = {std::make_shared<edge>(a, b), std::make_shared<edge>(b, c),
                 std::make_shared<edge>(c, d)};
  expect_near(l->evaluate(0, 3), Vector3d(0, 1, 0));
  expect_near(l->evaluate(0, 1), Vector3d(1, 0, 0));
  expect_near(l->evaluate(1, 1), Vector3d(0, 1, 0));
  l->orientation = false;
  expect_near(l->evaluate(0, 0), Vector3d(0, 1, 0));
  expect_near(l->evaluate(1, 0.5), Vector3d(1, 0, 0));
  expect_near(evaluate_item(l, 0, 2.5), Vector3d(0.5, 0, 0));

  expect_error([&] { l->evaluate(0, 3.5); }, "Parameter outside of the loop");
  loop empty;
  expect_error([&] { empty.evaluate(0, 0); }, "Parameter outside of the loop");
  expect_error([&] { evaluate_item(std::make_shared<face>(), 0, 0); },
               "Evaluation not implemented on this geometry type");
  expect_error([&] { evaluate_item(nullptr, 0, 0); },
               "Evaluation not implemented on this geometry type");
  expect_error([&] { std::make_shared<offset_curve>()->evaluate(0, 0); },
               "Offset curve without reference direction");
}

// Order 0 rotates (1, 0, 0) to (0, 1, 0) and adds the location (5, 5, 5); higher orders apply only
// the rotation. A null matrix leaves the vector unchanged.
TEST(CurveEvaluation, TransformDerivativeIgnoresTranslationAboveOrderZero) {
  auto m = std::make_shared<matrix4>(Vector3d(5, 5, 5), Vector3d::UnitZ(), Vector3d::UnitY());
  expect_near(transform_derivative(m, 0, Vector3d(1, 0, 0)), Vector3d(5, 6, 5));
  expect_near(transform_derivative(m, 1, Vector3d(1, 0, 0)), Vector3d(0, 1, 0));
  EXPECT_EQ(transform_derivative(nullptr, 2, Vector3d(1, 2, 3)), Vector3d(1, 2, 3));
}

}  // namespace
