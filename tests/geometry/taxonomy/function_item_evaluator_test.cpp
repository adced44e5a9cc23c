/*
 * Tests function_item_evaluator, which turns function items into 4x4 placement matrices at a given
 * distance. The items are piecewise spans, functor spans and gradient, cant and offset
 * combinations. The evaluator also reports start, end and merged span boundaries, and samples
 * items into loops of edges. Probe spans write their span index and local distance into the
 * translation, so a test can see which span answered. Broken items are checked to log GEO038 or
 * GEO037 and to throw "Function item not initialized" on every query. The closing tests check
 * helmert_curve_point against closed forms and a Fresnel series.
 */
#include <quorvane/geometry/conversion/settings.h>
#include <quorvane/geometry/taxonomy/function_item_evaluator.h>

#include <gtest/gtest.h>

#include "geometry/geometry_test_support.h"

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

namespace {

using namespace quorvane::geom;
using namespace quorvane::geom::taxonomy;
using namespace geometry_test_support;
using quorvane::logger;
using Eigen::Matrix4d;
using Eigen::Vector3d;

// A span whose placement records which span was asked for which local distance:
// origin (index, u, 0), and a bottom row that is not (0, 0, 0, 1).
std::shared_ptr<functor_item> probe_span(int index, double length) {
  auto f = std::make_shared<functor_item>();
  f->length_ = length;
  f->fn = std::make_shared<lambda_span_function>([index](double u) {
    Matrix4d m = Matrix4d::Identity();
    m(0, 3) = index;
    m(1, 3) = u;
    // The 7 survives only when ComputeCurvature is set. Otherwise the evaluator returns a bottom
    // row of (0, 0, 0, 1), as the lookup and curvature tests expect.
    m(3, 0) = 7;
    return m;
  });
  return f;
}

std::shared_ptr<piecewise_function> piecewise(double start,
                                              piecewise_function::spans_t const& spans) {
  return std::make_shared<piecewise_function>(start, spans);
}

// Reads the translation column, which is the point the frame places.
Vector3d origin_of(Matrix4d const& m) { return m.block<3, 1>(0, 3); }

class RootLog : public root_log_records {};

TEST(FunctionItemEvaluator, PiecewiseSpanLookup) {
  settings s;
  // Two spans of 10 starting at 100 cover 100 to 110 and 110 to 120.
  auto const pw = piecewise(100, {probe_span(0, 10), probe_span(1, 10)});
  function_item_evaluator ev(s, pw, logger::root());
  struct row {
    char const* name;
    double u;
    int span;
    double local;
  } const rows[] = {
      {"inside the first span", 105, 0, 5},
      {"the joint belongs to the earlier span", 110, 0, 10},
      {"within precision past the joint", 110.000001, 0, 10.000001},
      {"inside the second span", 115, 1, 5},
      {"beyond the end", 130, 1, 20},
      {"before the start", 90, 0, -10},
      {"back into the first span", 101, 0, 1},
  };
  // At 110.000001 the evaluator stays in span 0 with a local distance of 10.000001, so the local
  // distance is not clamped. At 130 the last span is extrapolated to 20, and at 90 the first span
  // is extrapolated to -10. The row at 101 follows the row at 130, so lookups must also move
  // backwards.
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    Matrix4d const m = ev.evaluate(r.u);
    EXPECT_EQ(m(0, 3), r.span);
    EXPECT_NEAR(m(1, 3), r.local, 1e-9);
    EXPECT_EQ(m.row(3), Eigen::RowVector4d(0, 0, 0, 1));
  }
  EXPECT_EQ(ev.start(), 100);
  EXPECT_EQ(ev.end(), 120);
  // Boundaries are the start plus each span's end: 100, 110 and 120.
  EXPECT_EQ(ev.boundaries(), (std::vector<double>{100, 110, 120}));
}

TEST(FunctionItemEvaluator, ComputeCurvatureKeepsTheBottomRow) {
  settings s;
  s.get<settings_detail::ComputeCurvature>() = true;
  // The evaluator reads ComputeCurvature when it is built, which is why a second evaluator is
  // built after the setting changes.
  function_item_evaluator ev(s, probe_span(0, 10), logger::root());
  EXPECT_EQ(ev.evaluate(3)(3, 0), 7);
  s.get<settings_detail::ComputeCurvature>() = false;
  function_item_evaluator reset(s, probe_span(0, 10), logger::root());
  EXPECT_EQ(reset.evaluate(3)(3, 0), 0);
}

// Horizontal along x from the origin, vertical: distance on x, elevation 5 + 0.1 x.
std::shared_ptr<gradient_function> example_gradient(double length = 100) {
  // The horizontal runs along x, and the vertical starts at elevation 5 and climbs 0.1 per unit of
  // distance.
  auto h = piecewise(0, {line_span({0, 0, 0}, {1, 0, 0}, length)});
  auto v = piecewise(0, {line_span({0, 5, 0}, {1, 0.1, 0}, length)});
  return std::make_shared<gradient_function>(h, v);
}

TEST(FunctionItemEvaluator, GradientRaisesTheHorizontalByTheVertical) {
  settings s;
  function_item_evaluator ev(s, example_gradient(), logger::root());
  for (double u : {0.0, 12.5, 50.0, 100.0}) {
    SCOPED_TRACE(u);
    Matrix4d const m = ev.evaluate(u);
    // For example, u = 50 gives the origin (50, 0, 10).
    EXPECT_TRUE(origin_of(m).isApprox(Vector3d(u, 0, 5 + 0.1 * u), 1e-12));
    // The x axis follows the slope, z stays up-ish, and the frame is orthonormal.
    Vector3d const x = m.block<3, 1>(0, 0);
    EXPECT_TRUE(x.isApprox(Vector3d(1, 0, 0.1).normalized(), 1e-12));
    EXPECT_TRUE((m.block<3, 3>(0, 0).transpose() * m.block<3, 3>(0, 0))
                    .isApprox(Eigen::Matrix3d::Identity(), 1e-12));
  }
}

TEST(FunctionItemEvaluator, LevelCantRaisesTheGradientOrigin) {
  settings s;
  auto g = example_gradient();
  // Level cant: x along x, y translation 0.25 raises the origin.
  auto c = piecewise(0, {line_span({0, 0.25, 0}, {1, 0, 0}, 100)});
  auto cant = std::make_shared<cant_function>(g, c);
  auto level_g = std::make_shared<gradient_function>(
      piecewise(0, {line_span({0, 0, 0}, {1, 0, 0}, 100)}),
      piecewise(0, {line_span({0, 5, 0}, {1, 0, 0}, 100)}));
  function_item_evaluator ev(s, std::make_shared<cant_function>(level_g, c), logger::root());
  function_item_evaluator gev(s, level_g, logger::root());
  function_item_evaluator cev(s, c, logger::root());
  Matrix4d const m = ev.evaluate(40);
  Matrix4d const G = gev.evaluate(40);
  Matrix4d const C = cev.evaluate(40);
  Eigen::Matrix3d const expected = G.block<3, 3>(0, 0) * C.block<3, 3>(0, 0);
  EXPECT_TRUE((m.block<3, 3>(0, 0).isApprox(expected, 1e-12)));
  // The cant's 0.25 is added to the level elevation of 5, giving 5.25.
  EXPECT_TRUE(origin_of(m).isApprox(Vector3d(40, 0, 5.25), 1e-12));
  EXPECT_EQ(m.row(3), Eigen::RowVector4d(0, 0, 0, 1));

  // A sloped gradient keeps the combined frame orthonormal.
  function_item_evaluator sloped(s, cant, logger::root());
  Matrix4d const n = sloped.evaluate(40);
  // With the slope, 5 + 0.1 * 40 = 9, plus the cant's 0.25, gives 9.25.
  EXPECT_TRUE(origin_of(n).isApprox(Vector3d(40, 0, 9.25), 1e-12));
  EXPECT_TRUE((n.block<3, 3>(0, 0).transpose() * n.block<3, 3>(0, 0))
                  .isApprox(Eigen::Matrix3d::Identity(), 1e-12));
}

TEST(FunctionItemEvaluator, OffsetMultipliesBasisAndOffset) {
  settings s;
  auto basis = piecewise(0, {line_span({0, 0, 0}, {0, 1, 0}, 20)});
  auto offset = piecewise(0, {line_span({0, 2, 0}, {1, 0, 0}, 50)});
  function_item_evaluator ev(s, std::make_shared<offset_function>(basis, offset), logger::root());
  EXPECT_EQ(ev.start(), 0);
  // Start and end come from the basis length of 20, not from the offset length of 50.
  EXPECT_EQ(ev.end(), 20);
  // Basis along y: its side axis is -x, so the offset's y of 2 lands at x = -2.
  EXPECT_TRUE(origin_of(ev.evaluate(5)).isApprox(Vector3d(-2, 10, 0), 1e-12));
}

TEST(FunctionItemEvaluator, BoundaryMergeDropsNearDuplicates) {
  settings s;
  auto h = piecewise(0, {line_span({0, 0, 0}, {1, 0, 0}, 50), line_span({50, 0, 0}, {1, 0, 0}, 50)});
  auto v = piecewise(0, {line_span({0, 0, 0}, {1, 0, 0}, 49.999995),
                         line_span({49.999995, 0, 0}, {1, 0, 0}, 50.000005)});
  // The horizontal has boundaries 0, 50 and 100, and the vertical has 0, 49.999995 and 100.
  function_item_evaluator ev(s, std::make_shared<gradient_function>(h, v), logger::root());
  auto const b = ev.boundaries();
  // 50 and 49.999995 differ by 5e-6 and merge into one boundary; b[1] shows that the smaller value
  // is the one kept. The last boundary is a sum of two lengths, so it is compared with a
  // tolerance.
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(b[1], 49.999995);
  EXPECT_NEAR(b[2], 100, 1e-12);
}

TEST(FunctionItemEvaluator, EquallySpacedPoints) {
  settings s;
  function_item_evaluator ev(s, line_span({0, 0, 0}, {1, 0, 0}, 50), logger::root());
  // The line is 50 long, so the range 0 to 100 is cut to 0 to 50. A count of 0 yields only the two
  // ends, and 4 yields steps of 12.5. The range 10 to 30 lies inside the line and is kept.
  EXPECT_EQ(ev.evaluation_points(0, 100, 0), (std::vector<double>{0, 50}));
  EXPECT_EQ(ev.evaluation_points(0, 100, 4), (std::vector<double>{0, 12.5, 25, 37.5, 50}));
  EXPECT_EQ(ev.evaluation_points(10, 30, 2), (std::vector<double>{10, 20, 30}));

  auto const l = ev.evaluate(0, 100, 4);
  EXPECT_EQ(l->external, true);
  ASSERT_EQ(l->children.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    auto const a = std::get<1>(l->children[i]->start);
    EXPECT_TRUE(a->ccomponents().isApprox(Vector3d(12.5 * i, 0, 0)));
    if (i > 0) {
      // Adjacent edges share the same point object, not merely equal coordinates.
      EXPECT_EQ(a, std::get<1>(l->children[i - 1]->end));
    }
  }
}

TEST(FunctionItemEvaluator, CopiesAreIndependent) {
  settings s;
  auto const pw = piecewise(0, {probe_span(0, 10), probe_span(1, 10)});
  function_item_evaluator ev(s, pw, logger::root());
  ev.evaluate(15);
  // The copy is made after ev has looked up span 1, yet it answers from span 0 at 5. Afterwards ev
  // still answers span 1 at 15, so lookups on one evaluator leave the other unchanged.
  function_item_evaluator copy(ev);
  EXPECT_EQ(copy.evaluate(5)(0, 3), 0);
  EXPECT_EQ(ev.evaluate(15)(0, 3), 1);
}

class FunctionItemEvaluatorLog : public RootLog {};

TEST_F(FunctionItemEvaluatorLog, UnsupportedItemsStayUninitialised) {
  // Claims to be a piecewise function but is a functor item.
  struct impostor : functor_item {
    // The reported kind names a piecewise function while the object is a functor_item, so the
    // evaluator must refuse it just as it refuses null.
    kinds kind() const override { return PIECEWISE_FUNCTION; }
  };
  settings s;
  logger given;
  // The records format makes the logger keep its messages, so code, text and severity can be read
  // back. Each row clears it to see exactly one message.
  given.output_format(logger::records);
  struct row {
    char const* name;
    std::shared_ptr<function_item const> item;
  } const rows[] = {
      {"null item", nullptr},
      {"class does not match kind", std::make_shared<impostor>()},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    given.clear();
    function_item_evaluator ev(s, r.item, given);
    EXPECT_FALSE(ev.initialized());
    ASSERT_EQ(given.messages().size(), 1u);
    EXPECT_STREQ(given.messages()[0].code, "GEO038");
    EXPECT_EQ(given.messages()[0].message, "Unexpected function type");
    EXPECT_EQ(given.messages()[0].severity, logger::error);
    try {
      ev.evaluate(0.0);
      ADD_FAILURE() << "no exception";
    } catch (std::runtime_error const& e) {
      EXPECT_STREQ(e.what(), "Function item not initialized");
    }
    EXPECT_THROW(ev.boundaries(), std::runtime_error);
    EXPECT_THROW(ev.evaluation_points(0, 1, 1), std::runtime_error);
    EXPECT_THROW(ev.evaluation_points(), std::runtime_error);

    // A copy of an uninitialised evaluator is uninitialised as well.
    function_item_evaluator copy(ev);
    EXPECT_FALSE(copy.initialized());
    EXPECT_THROW(copy.evaluate(0.0), std::runtime_error);
  }
  // The messages went only to the given logger, so the root logger stays empty.
  EXPECT_EQ(logger::root().messages().size(), 0u);
}

TEST_F(FunctionItemEvaluatorLog, MissingNestedPartsThrowInsteadOfCrashing) {
  settings s;
  auto const h = piecewise(0, {line_span({0, 0, 0}, {1, 0, 0}, 10)});
  auto const g = example_gradient();
  struct row {
    char const* name;
    std::shared_ptr<function_item const> item;
  } const rows[] = {
      {"gradient without vertical", std::make_shared<gradient_function>(h, nullptr)},
      {"gradient without horizontal", std::make_shared<gradient_function>(nullptr, h)},
      {"cant without gradient", std::make_shared<cant_function>(nullptr, h)},
      {"cant without cant", std::make_shared<cant_function>(g, nullptr)},
      {"cant over a broken gradient",
       std::make_shared<cant_function>(std::make_shared<gradient_function>(h, nullptr), h)},
      {"offset without basis", std::make_shared<offset_function>(nullptr, h)},
      {"offset without offset", std::make_shared<offset_function>(g, nullptr)},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    logger::root().clear();
    function_item_evaluator ev(s, r.item, logger::root());
    // Here the evaluator still reports itself initialized, but it logs GEO038 once for the missing
    // part. Every query throws instead of following a null pointer.
    EXPECT_TRUE(ev.initialized());
    EXPECT_EQ(logger::root().count("GEO038"), 1u);
    for (auto const& call : std::vector<std::function<void()>>{
             [&] { ev.start(); }, [&] { ev.end(); }, [&] { ev.length(); },
             [&] { ev.boundaries(); }, [&] { ev.evaluate(1.0); }}) {
      try {
        call();
        ADD_FAILURE() << "no exception";
      } catch (std::runtime_error const& e) {
        EXPECT_STREQ(e.what(), "Function item not initialized");
      }
    }
  }
}

TEST_F(FunctionItemEvaluatorLog, DistanceOutsideEverySpan) {
  settings s;
  // An empty span list gives no span for any distance. GEO037 is logged before GEO038, which is
  // why the first message is the span-not-found text.
  function_item_evaluator ev(s, piecewise(0, piecewise_function::spans_t{}), logger::root());
  EXPECT_THROW(ev.evaluate(0.0), std::runtime_error);
  EXPECT_EQ(logger::root().count("GEO037"), 1u);
  EXPECT_EQ(logger::root().count("GEO038"), 1u);
  ASSERT_FALSE(logger::root().messages().empty());
  EXPECT_EQ(logger::root().messages()[0].message, "piecewise span not found.");
}

// The sum of the Fresnel series of a clothoid with parameter A at arc length s.
std::pair<double, double> clothoid_series(double A, double s) {
  // The terms tau^k / k! alternate in pairs between x and y: k = 0 adds to x, 1 adds to y, 2
  // subtracts from x and 3 subtracts from y. Each term is divided by 2k + 1, and the sums are
  // scaled by s at the end. At the largest ratio of 0.5, tau is 0.125, so 30 terms are far beyond
  // double precision.
  double const tau = s * s / (2 * A * A);
  double x = 0, y = 0, term = 1;  // term = tau^k / k!
  for (int k = 0; k < 30; ++k) {
    double const sign = (k / 2) % 2 == 0 ? 1 : -1;
    if (k % 2 == 0) {
      x += sign * term / (2 * k + 1);
    } else {
      y += sign * term / (2 * k + 1);
    }
    term *= tau / (k + 1);
  }
  return {s * x, s * y};
}

TEST(HelmertCurvePoint, ClosedForms) {
  struct row {
    char const* name;
    double a, b, c, u;
    double x, y, theta;
  };
  std::vector<row> rows = {
      {"straight", 0, 0, 0, 12, 12, 0, 0},
      {"straight at zero", 0, 0, 0, 0, 0, 0, 0},
  };
  for (double a : {10.0, -25.0}) {
    for (double u : {1.0, 7.5, 30.0}) {
      // A pure a term is a circular arc of radius a. For a = -25 the sine and cosine forms give a
      // right turn, with y and theta negative.
      rows.push_back({"arc", a, 0, 0, u, a * std::sin(u / a), a * (1 - std::cos(u / a)), u / a});
    }
  }
  for (double A : {20.0, 100.0}) {
    for (double ratio : {0.1, 0.3, 0.5}) {
      double const u = ratio * A;
      auto const xy = clothoid_series(A, u);
      // A pure b term is a clothoid with parameter A, whose heading is u^2 / (2 A^2).
      rows.push_back({"clothoid", 0, A, 0, u, xy.first, xy.second, u * u / (2 * A * A)});
    }
  }
  for (auto const& r : rows) {
    SCOPED_TRACE(std::string(r.name) + " a=" + std::to_string(r.a) + " b=" + std::to_string(r.b) +
                 " u=" + std::to_string(r.u));
    auto const p = helmert_curve_point(r.a, r.b, r.c, r.u);
    EXPECT_NEAR(p[0], r.x, 1e-10);
    EXPECT_NEAR(p[1], r.y, 1e-10);
    // The heading has a closed form in every row, so it gets a much tighter tolerance than the
    // series-based coordinates.
    EXPECT_NEAR(p[2], r.theta, 1e-14);
  }
}

TEST(HelmertCurvePoint, NegativeQuadraticTermTurnsRight) {
  auto const left = helmert_curve_point(0, 50, 0, 20);
  auto const right = helmert_curve_point(0, -50, 0, 20);
  // Negating b mirrors the curve across the x axis: x is unchanged and y and the heading change
  // sign.
  EXPECT_NEAR(left[0], right[0], 1e-12);
  EXPECT_NEAR(left[1], -right[1], 1e-12);
  EXPECT_LT(right[2], 0);
  // Cubic term alone: theta = u^3 / (3 c^3).
  EXPECT_NEAR(helmert_curve_point(0, 0, 10, 6)[2], 216.0 / 3000.0, 1e-15);
}

}  // namespace
