// Polylines of curves, trimmed curves and loops. Every point made here is a new point3
// and so draws a new id from the item counter.
#include <quorvane/geometry/conversion/settings.h>
#include <quorvane/geometry/taxonomy/collection.h>
#include <quorvane/geometry/taxonomy/curve_evaluation.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace quorvane {
namespace geom {
namespace taxonomy {

namespace {

constexpr double two_pi = 6.283185307179586;
constexpr double half_pi = 1.5707963267948966;

using namespace settings_detail;

[[noreturn]] void too_many_segments() {
  throw std::runtime_error("Curve polygon exceeds the maximum segment count");
}

// A segment count given as a double (possibly huge or not a number) as an int, checked
// before the conversion so that it stays defined.
int checked_segments(double m) {
  // The negated test also refuses NaN and +inf. A zero or negative count becomes 1.
  if (!(m <= max_polygon_segments)) too_many_segments();
  return static_cast<int>(std::max(1.0, m));
}

int conic_segments(settings const& s, double r1, double r2, double span) {
  auto const& fixed = s.get<CircleSegments>();
  double m;
  // A fixed count per full turn, at least 3, is scaled by the span: 16 per turn over a span of π
  // gives 8.
  if (fixed.has() && *fixed.value >= 1) {
    m = std::ceil(std::max(*fixed.value, 3) * (span / two_pi));
  } else {
    double const r = std::max(r1, r2);
    double const L = s.get<LinearDeflection>().get();
    double const A = s.get<AngularDeflection>().get();
    double linear = half_pi;
    if (L > 0 && r > L) {
      // The chord angle whose sagitta equals L. For r = 1 and L = 0.01 it is about 0.283, so a
      // full turn takes ceil(22.2) = 23 segments; an angular deflection of 0.1 would make that 63.
      double const a = 2 * std::acos(1 - L / r);
      // When L/r is so small that 1 − L/r rounds to 1, acos gives 0, and the quarter-turn step is
      // kept.
      if (a > 0) linear = std::min(a, half_pi);
    }
    double const step = A > 0 ? std::min(A, linear) : linear;
    m = std::ceil(span / step);
  }
  return checked_segments(m);
}

// Points made from finite input can still overflow (huge radii or placements).
std::vector<point3> finite_or_throw(std::vector<point3> points) {
  for (auto const& p : points) {
    if (!p.ccomponents().allFinite()) {
      throw std::runtime_error("Curve polygon has non-finite coordinates");
    }
  }
  return points;
}

Eigen::Vector3d point_of(std::shared_ptr<point3> const& p) {
  return p ? p->ccomponents() : zero_vector();
}

}  // namespace

std::vector<point3> curve::to_polygon(settings const& s, double t0, double t1, int n) const {
  double const inf = std::numeric_limits<double>::infinity();
  // Only conics take (−inf, +inf) as a full turn. A line with infinite bounds throws.
  if (kind() != LINE && t0 == -inf && t1 == inf) {
    t0 = 0.0;
    t1 = two_pi;
  } else if (!std::isfinite(t0) || !std::isfinite(t1)) {
    throw std::runtime_error("Cannot represent infinite curve segment");
  }

  if (n > max_polygon_segments) too_many_segments();
  std::vector<point3> points;
  if (kind() == LINE) {
    // Without a count a line gets a single segment; the settings are not used.
    int const m = n >= 1 ? n : 1;
    points.reserve(m + 1);
    for (int i = 0; i <= m; ++i) {
      points.emplace_back(
          transform_point(matrix, Eigen::Vector3d(0, 0, t0 + i * (t1 - t0) / m)));
    }
    return finite_or_throw(std::move(points));
  }

  double r1, r2;
  if (auto const* c = dynamic_cast<circle const*>(this)) {
    r1 = r2 = c->radius;
  } else if (auto const* e = dynamic_cast<ellipse const*>(this)) {
    r1 = e->radius;
    r2 = e->radius2;
  } else {
    throw std::runtime_error("Polygonal approximation not implemented on this curve type");
  }
  double const a0 = std::fmod(t0, two_pi);
  double a1 = std::fmod(t1, two_pi);
  // The angle always increases. Equal angles give a full turn, and t0 = 3π/2 with t1 = π/2 gives a
  // half turn through 0.
  if (a0 >= a1) a1 += two_pi;
  double const span = a1 - a0;
  int const m = n >= 1 ? n : conic_segments(s, r1, r2, span);
  points.reserve(m + 1);
  for (int i = 0; i <= m; ++i) {
    double const a = a0 + i * span / m;
    points.emplace_back(
        transform_point(matrix, Eigen::Vector3d(r1 * std::cos(a), r2 * std::sin(a), 0)));
  }
  return finite_or_throw(std::move(points));
}

std::vector<point3> trimmed_curve::to_polygon(settings const& s) const {
  std::vector<point3> points;
  auto const* p0 = std::get_if<std::shared_ptr<point3>>(&start);
  auto const* p1 = std::get_if<std::shared_ptr<point3>>(&end);
  // Ends are exact copies of a and b, so loop::to_polygon can merge them with neighbours.
  if ((!basis || basis->kind() == LINE) && p0 && p1) {
    Eigen::Vector3d const a = point_of(*p0);
    Eigen::Vector3d const b = point_of(*p1);
    if (segment_count > max_polygon_segments) too_many_segments();
    int const m = segment_count > 1 ? segment_count : 1;
    points.reserve(m + 1);
    points.emplace_back(a);
    for (int i = 1; i < m; ++i) points.emplace_back(Eigen::Vector3d(a + (b - a) * i / m));
    points.emplace_back(b);
  } else {
    std::shared_ptr<item> c = basis;
    while (auto const* tc = dynamic_cast<trimmed_curve const*>(c.get())) c = tc->basis;
    auto const* cv = dynamic_cast<curve const*>(c.get());
    if (!cv) throw std::runtime_error("Unsupported curve basis");
    double t0, t1;
    if (start.index() == 0 && end.index() == 0 &&
        (cv->kind() == CIRCLE || cv->kind() == ELLIPSE)) {
      t0 = 0.0;
      t1 = two_pi;
    } else {
      t0 = trim_to_parameter(c, start);
      t1 = trim_to_parameter(c, end);
      if (conic_trims_coincide(*cv, t0, t1, s.get<Precision>().get())) t1 = t0;
    }
    // Against the sense the arc from t0 down to t1 is the increasing arc from t1 to t0, reversed.
    // For t0 = π/2 and t1 = 0 the quarter arc starts at π/2.
    bool const against = curve_sense && !*curve_sense;
    if (against) std::swap(t0, t1);
    points = cv->to_polygon(s, t0, t1, segment_count);
    if (against) std::reverse(points.begin(), points.end());
  }
  if (orientation && !*orientation) std::reverse(points.begin(), points.end());
  // This placement comes on top of the one the basis applied.
  if (matrix) {
    for (auto& p : points) p.components() = transform_point(matrix, p.ccomponents());
  }
  return finite_or_throw(std::move(points));
}

std::vector<point3> loop::to_polygon(settings const& s) const {
  double const precision = s.get<Precision>().get();
  std::vector<point3> points;
  for (auto const& e : children) {
    std::vector<point3> part = e->to_polygon(s);
    if (part.empty()) continue;
    auto first = part.begin();
    // A part whose first point lies within the precision of the previous end drops that point, so
    // shared vertices appear once.
    if (!points.empty() &&
        (points.back().ccomponents() - first->ccomponents()).norm() < precision) {
      ++first;
    }
    points.insert(points.end(), first, part.end());
  }
  // Closing appends the first point once more, only when the ends are farther apart than the
  // precision.
  if (closed.value_or(false) && points.size() >= 2 &&
      (points.front().ccomponents() - points.back().ccomponents()).norm() > precision) {
    points.push_back(points.front());
  }
  if (orientation && !*orientation) std::reverse(points.begin(), points.end());
  if (matrix) {
    for (auto& p : points) p.components() = transform_point(matrix, p.ccomponents());
  }
  return finite_or_throw(std::move(points));
}

}  // namespace taxonomy
}  // namespace geom
}  // namespace quorvane
