/*
 * Tests deflection_samples, which sorts and thins seed parameters and then refines the intervals
 * between them by testing each one with a section callback. It also tests function_item_evaluator,
 * which derives and caches evaluation points for a function item. The straight callback counts its
 * calls so each case's cost can be checked, ribbon adds a boundary that bends or twists, and the
 * other callbacks force winding, corner or failure cases. The sample helper passes a linear value
 * of 0.001, which also acts as the shortest interval tested, an angular tolerance of 0.5 and a
 * precision of 1e-5, below which seeds merge.
 */
#include <quorvane/geometry/conversion/settings.h>
#include <quorvane/geometry/taxonomy/adaptive_sampling.h>
#include <quorvane/geometry/taxonomy/function_item_evaluator.h>

#include <gtest/gtest.h>

#include "geometry/geometry_test_support.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

using namespace quorvane::geom;
using namespace quorvane::geom::taxonomy;
using quorvane::logger;
using Eigen::Vector3d;

using geometry_test_support::pi;

// A straight directrix along x; counts its calls.
struct straight {
  int calls = 0;
  // Only the origin is set; the section has no boundaries.
  sampled_section operator()(double u) {
    ++calls;
    sampled_section s;
    s.origin = Vector3d(u, 0, 0);
    return s;
  }
};

std::vector<double> sample(std::vector<double> seeds, straight& f, double linear = 0.001,
                           double angular = 0.5, double precision = 1e-5) {
  return deflection_samples(std::move(seeds), [&f](double u) { return f(u); }, linear, angular,
                            precision);
}

// The call counts read as one call per kept seed plus three per tested interval, at its quarter
// points: 2 + 3 = 5 for one interval and 3 + 2 × 3 = 9 for three seeds. Seeds 0 and 0.000005 are
// within the precision, so one is dropped, and an interval exactly 0.001 long costs only its two
// ends.
TEST(DeflectionSamples, SeedsOnAStraightLine) {
  struct row {
    char const* name;
    std::vector<double> seeds;
    std::vector<double> samples;
    int calls;
  } const rows[] = {
      {"no seeds", {}, {}, 0},
      {"one seed", {5}, {5}, 0},
      {"seeds within precision are thinned", {0, 0.000005, 10}, {0, 10}, 5},
      {"seeds are sorted", {3, 1, 2}, {1, 2, 3}, 3 + 2 * 3},
      {"a straight interval needs no refinement", {0, 100}, {0, 100}, 5},
      {"an interval of exactly the minimum is not tested", {0, 0.001}, {0, 0.001}, 2},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    straight f;
    EXPECT_EQ(sample(r.seeds, f), r.samples);
    EXPECT_EQ(f.calls, r.calls);
  }
}

TEST(DeflectionSamples, NonPositiveToleranceIsRefused) {
  // Both tolerances are zero, and the refusal comes before any callback call.
  straight f;
  try {
    sample({0, 1}, f, 0, 0.5, 0);
    ADD_FAILURE() << "no exception";
  } catch (std::runtime_error const& e) {
    EXPECT_STREQ(e.what(), "Deflection sampling requires a positive tolerance");
  }
  EXPECT_EQ(f.calls, 0);
  // A single seed needs no bisection, so it is still returned.
  EXPECT_EQ(sample({4}, f, 0, 0.5, 0), std::vector<double>{4});
}

// A directrix winding round a unit circle a hundred million times, against an angular
// tolerance of a nanoradian, is cut down to the minimum length everywhere; the bisection
// stops at the sample limit instead of exhausting memory.
TEST(DeflectionSamples, UnboundedRefinementIsRefused) {
  int calls = 0;
  auto const winding = [&calls](double u) {
    ++calls;
    sampled_section s;
    s.origin = Vector3d(std::cos(u), std::sin(u), 0);
    return s;
  };
  try {
    deflection_samples({0, 1e9}, winding, 0.001, 1e-9, 1e-5);
    ADD_FAILURE() << "no exception";
  } catch (std::runtime_error const& e) {
    EXPECT_STREQ(e.what(), "Deflection sampling exceeds the maximum sample count");
  }
  // More calls than max_deflection_samples show that the callback ran until the limit was reached,
  // not that the input was rejected up front; halving 1e9 radians down to 0.001 would take about
  // 1e12 samples.
  EXPECT_GT(calls, static_cast<int>(max_deflection_samples));
}

// A throwing callback ends sampling with its own exception type. An empty callback throws
// bad_function_call once it is invoked.
TEST(DeflectionSamples, CallbackExceptionsPropagate) {
  auto const f = [](double u) -> sampled_section {
    if (u > 5) throw std::logic_error("beyond");
    return sampled_section{};
  };
  EXPECT_THROW(deflection_samples({0, 10}, f, 0.001, 0.5, 1e-5), std::logic_error);
  EXPECT_THROW(deflection_samples({0, 10}, {}, 0.001, 0.5, 1e-5), std::bad_function_call);
}

// A straight directrix carrying one boundary of two points; the second point of the
// boundary either bulges sideways between the ends (a bent section) or turns about the
// directrix (a twist).
sampled_section ribbon(double u, double bulge, double twist) {
  sampled_section s;
  s.origin = Vector3d(u, 0, 0);
  // The bulge term is zero at u = 0 and u = 10 and peaks at u = 5, so a chord between the ends
  // misses it; the twist angle grows linearly to twist at u = 10.
  double const b = bulge * std::sin(pi * u / 10);
  double const t = twist * u / 10;
  s.boundaries.push_back({Vector3d(u, 0, 0), Vector3d(u, std::cos(t) + b, std::sin(t))});
  return s;
}

// A bulge of 0.0009 stays under the 0.001 linear value and adds no samples, while 0.01 exceeds it.
// The twisted ribbon refines although its origin is straight, so the boundary points alone drive
// that case.
TEST(DeflectionSamples, BoundariesDriveTheRefinement) {
  struct row {
    char const* name;
    double bulge, twist;
    bool refined;
  } const rows[] = {
      {"flat ribbon", 0, 0, false},
      {"bulge below the tolerance", 0.0009, 0, false},
      {"bulge above the tolerance", 0.01, 0, true},
      {"twisted ribbon", 0, 0.5, true},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    auto const samples = deflection_samples(
        {0, 10}, [&r](double u) { return ribbon(u, r.bulge, r.twist); }, 0.001, 0.5, 1e-5);
    EXPECT_EQ(samples.size() > 2, r.refined);
    EXPECT_TRUE(std::is_sorted(samples.begin(), samples.end()));
  }
}

TEST(DeflectionSamples, BoundariesAreComparedOnTheirCommonPrefix) {
  // The quarter samples lose the bulging point or the whole boundary: nothing to compare.
  auto const shrinking = [](double u) {
    sampled_section s;
    s.origin = Vector3d(u, 0, 0);
    if (u == 0 || u == 10) {
      s.boundaries.push_back({Vector3d(u, 0, 0), Vector3d(u, 1, 0)});
    } else if (u == 5) {
      s.boundaries.push_back({Vector3d(u, 0, 0)});
    }
    return s;
  };
  EXPECT_EQ(deflection_samples({0, 10}, shrinking, 0.001, 0.5, 1e-5),
            (std::vector<double>{0, 10}));
}

TEST(DeflectionSamples, SharpTurnFailsTheAngleTest) {
  // A corner at 5: every quarter point lies on one of the two legs, so only the angle
  // between the first and last quarter chords reveals it.
  auto const corner = [](double u) {
    sampled_section s;
    s.origin = u <= 5 ? Vector3d(u, 0, 0) : Vector3d(5, u - 5, 0);
    return s;
  };
  auto const samples = deflection_samples({0, 10}, corner, 100, 0.5, 1e-5);
  EXPECT_EQ(samples, (std::vector<double>{0, 10}));  // minimum 100 stops every test
  auto const fine = deflection_samples({0, 10}, corner, 0.001, 0.5, 1e-5);
  EXPECT_NE(std::find(fine.begin(), fine.end(), 5.0), fine.end());
}

// Default settings give 64 equal intervals over the radius-10 quarter arc of length 5 pi, so point
// i lies at i × 5 pi / 64. evaluate then turns the points into 64 edges whose starts lie on the
// circle.
TEST(EvaluationPoints, QuarterCircleIsSampledEvenly) {
  auto c = std::make_shared<circle>();
  c->radius = 10;
  auto span = std::make_shared<functor_item>();
  span->length_ = 10 * pi / 2;
  span->fn = std::make_shared<circle_edge_function>(c, 0);
  settings s;
  function_item_evaluator ev(s, span, logger::root());
  auto const points = ev.evaluation_points();
  ASSERT_EQ(points.size(), 65u);
  for (std::size_t i = 0; i < points.size(); ++i) {
    EXPECT_NEAR(points[i], i * span->length_ / 64, 1e-12);
  }
  // Cached: a copy of the evaluator answers from the cache.
  function_item_evaluator copy(ev);
  EXPECT_EQ(copy.evaluation_points(), points);

  auto const loop = ev.evaluate();
  ASSERT_EQ(loop->children.size(), 64u);
  for (auto const& e : loop->children) {
    EXPECT_NEAR(std::get<1>(e->start)->ccomponents().norm(), 10, 1e-12);
  }
}

// Two line spans of lengths 40 and 60 need no refinement, so only the span boundaries 0, 40 and
// 100 remain.
TEST(EvaluationPoints, StraightFunctionKeepsItsBoundaries) {
  auto a = std::make_shared<functor_item>();
  a->length_ = 40;
  a->fn = std::make_shared<line_edge_function>(Vector3d(0, 0, 0), Vector3d(1, 0, 0));
  auto b = std::make_shared<functor_item>();
  b->length_ = 60;
  b->fn = std::make_shared<line_edge_function>(Vector3d(40, 0, 0), Vector3d(1, 0, 0));
  settings s;
  function_item_evaluator ev(
      s, std::make_shared<piecewise_function>(0, piecewise_function::spans_t{a, b}), logger::root());
  EXPECT_EQ(ev.evaluation_points(), (std::vector<double>{0, 40, 100}));
}

// Zero linear deflection and precision are refused with a runtime_error, just as zero tolerances
// are in deflection_samples.
TEST(EvaluationPoints, ZeroTolerancesAreRefused) {
  auto c = std::make_shared<circle>();
  c->radius = 10;
  auto span = std::make_shared<functor_item>();
  span->length_ = 5;
  span->fn = std::make_shared<circle_edge_function>(c, 0);
  settings s;
  s.get<settings_detail::LinearDeflection>() = 0.0;
  s.get<settings_detail::Precision>() = 0.0;
  function_item_evaluator ev(s, span, logger::root());
  EXPECT_THROW(ev.evaluation_points(), std::runtime_error);
}

// The callback throws only on its first call. The retry samples a plain translation along x and
// returns just the ends 0 and 10, which shows that the failed attempt left nothing cached.
TEST(EvaluationPoints, FailuresAreNotCached) {
  int calls = 0;
  auto span = std::make_shared<functor_item>();
  span->length_ = 10;
  span->fn = std::make_shared<lambda_span_function>([&calls](double u) {
    if (++calls == 1) throw std::logic_error("first call fails");
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m(0, 3) = u;
    return m;
  });
  settings s;
  function_item_evaluator ev(s, span, logger::root());
  EXPECT_THROW(ev.evaluation_points(), std::logic_error);
  EXPECT_EQ(ev.evaluation_points(), (std::vector<double>{0, 10}));
}

}  // namespace
