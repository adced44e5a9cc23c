/*
 * Computes adaptive sample distances along a range. deflection_samples sorts and thins the seeds,
 * then gives each seed interval to a sampler. The sampler evaluates the callback at the quarter
 * points and recursively bisects while the flatness test fails, appending the bisection points to
 * one output vector in ascending order. function_item_evaluator::evaluation_points feeds it the
 * item's boundaries as seeds and a callback that samples only the directrix origin, and caches the
 * result.
 */
#include <quorvane/geometry/taxonomy/adaptive_sampling.h>

#include <quorvane/geometry/taxonomy/function_item_evaluator.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quorvane {
namespace geom {

namespace {

// Distance of s from the segment a-b (clamped projection).
double chord_deviation(Eigen::Vector3d const& a, Eigen::Vector3d const& b,
                       Eigen::Vector3d const& s) {
  // For a zero-length segment t stays 0, so the result is the distance from a. Example: a=(0,0,0),
  // b=(2,0,0), s=(3,1,0) gives t=1.5, clamped to 1, so the distance is |(1,1,0)| ≈ 1.414.
  Eigen::Vector3d const ab = b - a;
  double const sq = ab.squaredNorm();
  double t = 0;
  if (sq > 0) {
    t = (s - a).dot(ab) / sq;
    if (t < 0) t = 0;
    if (t > 1) t = 1;
  }
  return (s - (a + t * ab)).norm();
}

// Holds references to the callback and to the output vector, so it must not outlive the locals of
// deflection_samples. The recursion depth grows with log2 of the interval length over minimum_.
class sampler {
 public:
  sampler(std::function<sampled_section(double)> const& f, double linear, double angular,
          double minimum, std::vector<double>& out)
      : f_(f), linear_(linear), angular_(angular), minimum_(minimum), out_(out) {}

  // Bisects [a, b] until every piece passes; appends the inner distances in order.
  void refine(sampled_section const& A, sampled_section const& B, double a, double b) {
    // Intervals no longer than minimum_ are left as they are even when not flat; this bounds the
    // recursion.
    if (b - a <= minimum_) return;
    // M2 becomes an end of both halves, so each level costs three calls of f. Example: for [0, 8]
    // it samples 2, 4 and 6; on failure it refines [0, 4], adds 4, then refines [4, 8].
    double const q = (b - a) / 4;
    sampled_section const M1 = f_(a + q);
    sampled_section const M2 = f_(a + 2 * q);
    sampled_section const M3 = f_(a + 3 * q);
    if (flat(A, M1, M2, M3, B)) return;
    double const mid = a + 2 * q;
    refine(A, M2, a, mid);
    // Adding the midpoint between the two recursive calls keeps out_ ascending.
    add(mid);
    refine(M2, B, mid, b);
  }

  // The test of one interval between seeds p and q, refining it when it fails.
  void seed_interval(sampled_section const& A, sampled_section const& B, double p, double q) {
    // Written as a negation so that a NaN length also returns without sampling.
    if (!(q - p > minimum_)) return;
    double const d = q - p;
    sampled_section const M1 = f_(p + d / 4);
    sampled_section const M2 = f_(p + d / 2);
    sampled_section const M3 = f_(p + 3 * d / 4);
    if (flat(A, M1, M2, M3, B)) return;
    refine(A, M2, p, p + d / 2);
    add(p + d / 2);
    refine(M2, B, p + d / 2, q);
  }

 private:
  // A range far longer than the tolerances (huge coordinates) would otherwise be cut
  // until memory runs out.
  void add(double u) {
    if (out_.size() >= max_deflection_samples) {
      throw std::runtime_error("Deflection sampling exceeds the maximum sample count");
    }
    out_.push_back(u);
  }

  bool flat(sampled_section const& A, sampled_section const& M1, sampled_section const& M2,
            sampled_section const& M3, sampled_section const& B) const {
    // Compares the direction of the first quarter chord with that of the last, which is 0 for a
    // straight run. A zero-length chord skips the angle check, so the test falls through to the
    // boundary checks.
    Eigen::Vector3d const w1 = M1.origin - A.origin;
    Eigen::Vector3d const w2 = B.origin - M3.origin;
    double const lengths = w1.norm() * w2.norm();
    double angle = 0;
    if (lengths > 0) angle = std::acos(std::max(-1.0, std::min(1.0, w1.dot(w2) / lengths)));
    if (angle > angular_) return false;

    // Boundaries and points past the shorter end section are ignored. A middle section with fewer
    // boundaries or points is checked only where it has them.
    std::size_t const boundaries = std::min(A.boundaries.size(), B.boundaries.size());
    for (std::size_t k = 0; k < boundaries; ++k) {
      auto const& a = A.boundaries[k];
      auto const& b = B.boundaries[k];
      std::size_t const n = std::min(a.size(), b.size());
      for (auto const* m : {&M1, &M2, &M3}) {
        if (k >= m->boundaries.size()) continue;
        auto const& s = m->boundaries[k];
        std::size_t const count = std::min(n, s.size());
        for (std::size_t j = 0; j < count; ++j) {
          if (chord_deviation(a[j], b[j], s[j]) > linear_) return false;
        }
      }
      // A quarter of the distance of each quad's fourth corner from the plane of the
      // other three: the twist between consecutive sections.
      for (std::size_t j = 1; j < n; ++j) {
        // N is the normal of the triangle a[j], a[j-1], b[j-1]. The dotted vector is the quad's
        // twist, which is zero for a parallelogram. Collinear corners give a near-zero normal and
        // skip the check.
        Eigen::Vector3d const N = (a[j] - a[j - 1]).cross(b[j - 1] - a[j - 1]);
        double const len = N.norm();
        if (len < 1e-12) continue;
        if (std::abs(N.dot(a[j - 1] - a[j] - b[j - 1] + b[j])) / len / 4 > linear_) return false;
      }
    }
    return true;
  }

  std::function<sampled_section(double)> const& f_;
  double linear_;
  double angular_;
  double minimum_;
  std::vector<double>& out_;
};

}  // namespace

// Seeds within precision of the last kept seed are dropped, so duplicates collapse. Example: {1,
// 0, 0.0001, 1} with precision 0.001 becomes {0, 1}.
std::vector<double> deflection_samples(std::vector<double> seeds,
                                       std::function<sampled_section(double)> const& f,
                                       double linear, double angular, double precision) {
  std::sort(seeds.begin(), seeds.end());
  std::vector<double> kept;
  for (double s : seeds) {
    if (kept.empty() || s - kept.back() > precision) kept.push_back(s);
  }
  if (kept.size() <= 1) return kept;

  // Example: precision 1e-5 and linear 0.01 stop bisection at intervals of 0.01.
  double const minimum = std::max(precision, linear);
  // Intervals halve until they are no longer than the minimum: it must be positive.
  if (!(minimum > 0)) {
    throw std::runtime_error("Deflection sampling requires a positive tolerance");
  }

  // Each seed follows its interval's bisection points, and f runs once per seed. B is moved into A
  // to start the next interval.
  std::vector<double> out{kept.front()};
  sampler s(f, linear, angular, minimum, out);
  sampled_section A = f(kept.front());
  for (std::size_t i = 1; i < kept.size(); ++i) {
    sampled_section B = f(kept[i]);
    s.seed_interval(A, B, kept[i - 1], kept[i]);
    out.push_back(kept[i]);
    A = std::move(B);
  }
  return out;
}

std::vector<double> function_item_evaluator::evaluation_points() const {
  // After the first call the stored result is returned without sampling again.
  if (evaluation_points_) return *evaluation_points_;
  std::vector<double> seeds = boundaries();
  settings const& s = evaluator_->get_settings();
  double const precision = s.get<settings_detail::Precision>().get();
  double const angular = s.get<settings_detail::AngularDeflection>().get();
  double const linear = s.get<settings_detail::LinearDeflection>().get();
  // Each section holds one boundary with only the origin, the translation column of the evaluated
  // matrix. So the chord test measures the origin's deviation, and the twist loop never runs.
  auto const origin_only = [this](double u) {
    sampled_section section;
    section.origin = evaluate(u).block<3, 1>(0, 3);
    section.boundaries.push_back({section.origin});
    return section;
  };
  evaluation_points_ = deflection_samples(std::move(seeds), origin_only, linear, angular, precision);
  return *evaluation_points_;
}

}  // namespace geom
}  // namespace quorvane
