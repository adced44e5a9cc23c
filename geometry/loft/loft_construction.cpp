/*
 * make_loft sorts a copy of the sections by position and swaps in profiles made mutually
 * compatible. It then clips the swept range to the overlap of the section positions and the
 * directrix length. Adaptive sampling is seeded at the range ends, at interior directrix
 * boundaries and at interior section positions, and one placed profile is interpolated per
 * accepted sample through a shared interpolation_context. section_points turns a face or loop into
 * world point lists; the sampling callback uses it to report each sample's boundaries to
 * deflection_samples.
 */
#include <quorvane/geometry/loft/loft_construction.h>

#include <quorvane/geometry/loft/loft_sections.h>
#include <quorvane/geometry/taxonomy/adaptive_sampling.h>
#include <quorvane/geometry/taxonomy/function_item_evaluator.h>
#include <quorvane/geometry/taxonomy/matrix4.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

namespace quorvane {
namespace geom {

using namespace taxonomy;

std::shared_ptr<loft> make_loft(settings const& s, express::base instance,
                                std::shared_ptr<function_item> const& directrix,
                                std::vector<cross_section>& sections, logger& log) {
  double const inf = std::numeric_limits<double>::infinity();
  // Works on a copy so the caller's sections stay unchanged; stable_sort keeps sections with equal
  // positions in their input order.
  std::vector<cross_section> sorted = sections;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](cross_section const& a, cross_section const& b) { return a.position < b.position; });
  if (sorted.size() < 2) throw std::runtime_error("Loft requires at least two cross sections");

  {
    // A temporary loft carries the profiles through make_compatible_sections in one call. The
    // results are mapped back by index, in sorted order.
    loft profiles;
    profiles.instance = instance;
    for (auto const& c : sorted) profiles.children.push_back(c.profile);
    auto const compatible = make_compatible_sections(profiles, s);
    for (std::size_t i = 0; i < sorted.size(); ++i) sorted[i].profile = compatible->children[i];
  }

  auto result = std::make_shared<loft>();
  result->instance = instance;
  // A null directrix yields a loft that has an instance but no children.
  if (!directrix) return result;

  function_item_evaluator const evaluator(s, directrix, log);
  double const first = sorted.front().position;
  double const last = sorted.back().position;
  double const length = evaluator.length();
  // The swept range is the overlap of [first, last] with [0, length]. Sections at 5 and 120 on a
  // curve of length 100 give [5, 100].
  double const lo = std::max(first, 0.0);
  double const hi = std::min(last, length);
  // Also catches a negative range, where all sections lie beyond the curve's end.
  if (hi - lo < 1e-9) {
    log.message(logger::warning, "GEO", 40,
                "Empty sweep domain with start at " + std::to_string(first) + " end at " +
                    std::to_string(last) + " and curve domain length " + std::to_string(length),
                instance);
    return nullptr;
  }

  interpolation_context context;
  for (auto const& c : sorted) context.positions.push_back(c.position);
  // A trailing infinity follows the section positions, so positions has one more entry than
  // sections.
  context.positions.push_back(inf);
  context.log = &log;
  context.instance = instance;
  context.conversion_settings = s;
  context.evaluator = &evaluator;
  // Frames are evaluated only when some section carries an orientation. Each position is clamped
  // into [lo, hi], so sections outside the curve use the end frames.
  bool const oriented = std::any_of(sorted.begin(), sorted.end(),
                                    [](cross_section const& c) { return c.orientation.has_value(); });
  if (oriented) {
    for (auto const& c : sorted) {
      context.frames.push_back(evaluator.evaluate(std::min(hi, std::max(lo, c.position))));
    }
  }
  context.sections = std::move(sorted);

  // The strict comparisons below keep duplicates of lo and hi out. The position loop stops before
  // the infinity sentinel.
  std::vector<double> seeds{lo, hi};
  for (double b : evaluator.boundaries()) {
    if (b > lo && b < hi) seeds.push_back(b);
  }
  for (std::size_t i = 0; i + 1 < context.positions.size(); ++i) {
    double const p = context.positions[i];
    if (p > lo && p < hi) seeds.push_back(p);
  }

  double const precision = s.get<settings_detail::Precision>().get();
  double const angular = s.get<settings_detail::AngularDeflection>().get();
  double const linear = s.get<settings_detail::LinearDeflection>().get();

  // Once an interpolation has failed (and logged why), the loft is abandoned: later
  // samples only follow the directrix.
  bool failed = false;
  // Always gives the directrix origin at u. After a failure the boundaries stay empty, so later
  // samples follow only the curve.
  auto const sample = [&](double u) {
    sampled_section section;
    section.origin = evaluator.evaluate(u).block<3, 1>(0, 3);
    if (failed) return section;
    auto const placed = interpolate_section(context, u, inf);
    if (!placed) {
      failed = true;
      return section;
    }
    section.boundaries = section_points(placed);
    return section;
  };
  // The returned distances are the accepted samples, in ascending order.
  std::vector<double> const samples = deflection_samples(seeds, sample, linear, angular, precision);
  // A failure during sampling discards everything; the interpolation has already logged the
  // warning.
  if (failed) return nullptr;

  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Each profile is interpolated with the next sample's distance; the last gets infinity.
    double const next = i + 1 < samples.size() ? samples[i + 1] : inf;
    auto placed = interpolate_section(context, samples[i], next);
    // A failure in this final pass also returns null, dropping the children built so far.
    if (!placed) return nullptr;
    result->children.push_back(placed);
  }
  return result;
}

std::vector<std::vector<Eigen::Vector3d>> section_points(std::shared_ptr<geom_item> const& i) {
  static settings const defaults;
  std::vector<std::vector<Eigen::Vector3d>> result;
  std::vector<std::shared_ptr<loop>> loops;
  std::shared_ptr<matrix4> placement;
  bool const is_face = i && i->kind() == FACE;
  if (is_face) {
    auto const& f = static_cast<face const&>(*i);
    loops = f.children;
    // The placement is used only when the face matrix has components; otherwise it stays null.
    if (f.matrix && f.matrix->has_components()) placement = f.matrix;
  } else if (i && i->kind() == LOOP) {
    loops.push_back(std::static_pointer_cast<loop>(i));
  } else {
    return result;
  }
  for (auto const& l : loops) {
    std::vector<point3> const polygon = l->to_polygon(defaults);
    // Loops giving an empty polygon are skipped, so the result can hold fewer lists than there are
    // loops.
    if (polygon.empty()) continue;
    std::vector<Eigen::Vector3d> points;
    points.reserve(polygon.size() + 1);
    for (auto const& p : polygon) points.push_back(transform_point(placement, p.ccomponents()));
    // Only face loops without a closed flag are closed, and only when first and last differ by
    // more than 1e-9.
    if (is_face && !l->closed && (points.front() - points.back()).norm() > 1e-9) {
      points.push_back(points.front());
    }
    result.push_back(std::move(points));
  }
  return result;
}

}  // namespace geom
}  // namespace quorvane
