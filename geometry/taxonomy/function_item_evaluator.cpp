/*
 * Builds one evaluator per function item by switching on the item's kind and then casting it, so
 * the class must match the kind. A piecewise evaluator finds the span that holds u, caches it and
 * evaluates it at the local distance through a nested function_item_evaluator. The gradient, cant
 * and offset evaluators each hold two nested evaluators and combine their matrices. The wrapper
 * resets bottom rows, spaces sampling distances and joins placement origins into a polyline, and
 * transition-curve points come from numerically integrating the unit tangent.
 */
#include <quorvane/geometry/taxonomy/function_item_evaluator.h>

#include <quorvane/geometry/loft/profile_helpers.h>
#include <quorvane/geometry/taxonomy/conversion_log.h>

#include <boost/math/quadrature/gauss_kronrod.hpp>

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>

namespace quorvane {
namespace geom {

namespace {

char const* const not_initialized = "Function item not initialized";

// True only when the ComputeCurvature setting is present and true; an absent setting counts as
// false.
bool computes_curvature(settings const& s) {
  auto const& c = s.get<settings_detail::ComputeCurvature>();
  return c.has() && c.get();
}

// Keeps start, the inner values of both lists that lie farther than p from the last
// kept value and from end, then end.
std::vector<double> merge_boundaries(std::vector<double> const& first,
                                     std::vector<double> const& second, double start, double end,
                                     double p) {
  std::vector<double> inner;
  for (auto const* list : {&first, &second}) {
    for (double v : *list) {
      // Values on or outside (start, end) are dropped, so each range end appears exactly once in
      // the result.
      if (v > start && v < end) inner.push_back(v);
    }
  }
  std::sort(inner.begin(), inner.end());
  std::vector<double> result{start};
  // Values within p of the last kept value or of end are dropped: first {0, 10, 20}, second {0,
  // 10.000001, 15, 20}, start 0, end 20 and p 1e-5 give {0, 10, 15, 20}.
  for (double v : inner) {
    if (v - result.back() > p && end - v > p) result.push_back(v);
  }
  result.push_back(end);
  return result;
}

}  // namespace

fn_evaluator::fn_evaluator(settings const& s)
    : settings_(s), logger_(&quorvane::geom::conversion_logger()) {}

fn_evaluator::~fn_evaluator() = default;

double fn_evaluator::precision() const { return settings_.get<settings_detail::Precision>().get(); }

}  // namespace geom
}  // namespace quorvane

using quorvane::geom::fn_evaluator;
using quorvane::geom::function_item_evaluator;
namespace taxonomy = quorvane::geom::taxonomy;

class functor_fn_evaluator : public fn_evaluator {
 public:
  functor_fn_evaluator(quorvane::geom::settings const& s,
                       std::shared_ptr<taxonomy::functor_item const> item)
      : fn_evaluator(s), item_(std::move(item)) {}

  fn_evaluator* clone() const override { return new functor_fn_evaluator(*this); }
  // u goes to the span function unchanged, so it is measured from the span's start at 0.
  Eigen::Matrix4d evaluate(double u) const override { return (*item_->fn)(u); }
  double start() const override { return item_->start(); }
  double end() const override { return item_->end(); }
  double length() const override { return item_->length(); }
  // A functor item is a single span, so its only boundaries are its two ends.
  std::vector<double> boundaries() const override { return {start(), end()}; }

 private:
  std::shared_ptr<taxonomy::functor_item const> item_;
};

class piecewise_fn_evaluator : public fn_evaluator {
 public:
  piecewise_fn_evaluator(quorvane::geom::settings const& s,
                         std::shared_ptr<taxonomy::piecewise_function const> item)
      : fn_evaluator(s), item_(std::move(item)) {}

  // The clone starts with an empty span cache.
  piecewise_fn_evaluator(piecewise_fn_evaluator const& other)
      : fn_evaluator(other), item_(other.item_) {}

  fn_evaluator* clone() const override { return new piecewise_fn_evaluator(*this); }

  Eigen::Matrix4d evaluate(double u) const override {
    // Fast path: a u inside the last span found, ends included, reuses that span's nested
    // evaluator.
    if (span_ && span_start_ <= u && u <= span_end_) {
      return span_evaluator_->evaluate(u - span_start_);
    }
    // The clamp affects only the search. A u outside the range selects a span at that end, which
    // is then evaluated at the unclamped local distance u - span_start_.
    double const x = std::min(end(), std::max(u, start()));
    double const p = precision();
    double acc = start();
    // The cache is cleared first so that a failed search leaves no stale span behind.
    span_.reset();
    span_start_ = span_end_ = 0;
    for (auto const& span : item_->spans()) {
      double const l = span->length();
      // Each span covers [acc, acc + l + p), so a distance on a join belongs to the earlier span.
      // Lengths 10 and 5 from start 0 with p = 1e-5 put x = 10 in the first span, evaluated at its
      // end.
      if (x >= acc && x < acc + l + p) {
        span_ = span;
        span_start_ = acc;
        span_end_ = acc + l;
        break;
      }
      acc += l;
    }
    if (!span_) {
      logger_->message(quorvane::logger::error, "GEO", 37, "piecewise span not found.",
                       express::base());
    }
    // If no span was found, span_ is null, so the nested evaluator logs GEO 38 and the evaluate
    // call below throws "Function item not initialized".
    span_evaluator_ = std::make_shared<function_item_evaluator>(settings_, span_, *logger_);
    return span_evaluator_->evaluate(u - span_start_);
  }

  double start() const override { return item_->start(); }
  double end() const override { return item_->end(); }
  double length() const override { return item_->length(); }

  // Nested boundaries are shifted from each span's own start to its place in this function. Only
  // values above the last kept one are added, so shared joins appear once: two functor spans of
  // lengths 10 and 5 from start 0 give {0, 10, 15}.
  std::vector<double> boundaries() const override {
    std::vector<double> result{start()};
    double acc = start();
    for (auto const& span : item_->spans()) {
      // A fresh nested evaluator per span, so this does not touch the evaluate cache.
      function_item_evaluator const nested(settings_, span, *logger_);
      for (double v : nested.boundaries()) {
        double const w = acc - span->start() + v;
        if (w > result.back()) result.push_back(w);
      }
      acc += span->length();
    }
    return result;
  }

 private:
  std::shared_ptr<taxonomy::piecewise_function const> item_;
  mutable double span_start_ = 0;
  mutable double span_end_ = 0;
  mutable std::shared_ptr<taxonomy::function_item const> span_;
  mutable std::shared_ptr<function_item_evaluator> span_evaluator_;
};

// Shared shape of the gradient, cant and offset evaluators: two nested evaluators whose
// ranges and boundaries combine.
class composite_fn_evaluator : public fn_evaluator {
 public:
  // Both nested evaluators are built here. A null or unsupported part only logs and leaves its
  // evaluator uninitialised, which start and end then report by throwing.
  composite_fn_evaluator(quorvane::geom::settings const& s,
                         std::shared_ptr<taxonomy::function_item const> const& first,
                         std::shared_ptr<taxonomy::function_item const> const& second)
      : fn_evaluator(s),
        first_(s, first, quorvane::geom::conversion_logger()),
        second_(s, second, quorvane::geom::conversion_logger()) {}

  // The range both parts cover.
  double start() const override {
    require_parts();
    return std::max(second_.start(), first_.start());
  }
  double end() const override {
    require_parts();
    return std::min(second_.end(), first_.end());
  }

  // Uses the virtual start and end, so a subclass that changes the range gets a matching length.
  double length() const override { return end() - start(); }

  // Each part's boundaries are clipped to this evaluator's range and merged, with precision() as
  // the minimum gap.
  std::vector<double> boundaries() const override {
    return quorvane::geom::merge_boundaries(first_.boundaries(), second_.boundaries(), start(),
                                            end(), precision());
  }

 protected:
  // A missing part would otherwise surface as a null dereference in the item's range.
  void require_parts() const {
    if (!first_.initialized() || !second_.initialized()) throw std::runtime_error(
        quorvane::geom::not_initialized);
  }

  function_item_evaluator first_;
  function_item_evaluator second_;
};

class gradient_fn_evaluator : public composite_fn_evaluator {
 public:
  gradient_fn_evaluator(quorvane::geom::settings const& s,
                        std::shared_ptr<taxonomy::gradient_function const> item)
      : composite_fn_evaluator(s, item->get_horizontal(), item->get_vertical()),
        item_(std::move(item)) {}

  fn_evaluator* clone() const override { return new gradient_fn_evaluator(*this); }

  Eigen::Matrix4d evaluate(double u) const override {
    Eigen::Matrix4d const h = first_.evaluate(u);
    Eigen::Matrix4d const v = second_.evaluate(u);
    // The vertical describes elevation in its own x-y plane: swap y and z.
    static int const p[4] = {0, 2, 1, 3};
    Eigen::Matrix4d m;
    for (int r = 0; r < 4; ++r) {
      // A vertical translation of (50, 3, 0) becomes (50, 0, 3) here; the 50 is its distance along
      // and is cleared next.
      for (int c = 0; c < 4; ++c) m(r, c) = v(p[r], p[c]);
    }
    // Clearing the vertical's x translation keeps the horizontal's position along the alignment,
    // so h * m adds only the elevation.
    m(0, 3) = 0;
    return h * m;
  }

 private:
  std::shared_ptr<taxonomy::gradient_function const> item_;
};

class cant_fn_evaluator : public composite_fn_evaluator {
 public:
  cant_fn_evaluator(quorvane::geom::settings const& s,
                    std::shared_ptr<taxonomy::cant_function const> item)
      : composite_fn_evaluator(s, item->get_gradient(), item->get_cant()), item_(std::move(item)) {}

  fn_evaluator* clone() const override { return new cant_fn_evaluator(*this); }

  Eigen::Matrix4d evaluate(double u) const override {
    Eigen::Matrix4d const g = first_.evaluate(u);
    Eigen::Matrix4d const c = second_.evaluate(u);
    // s1 is the gradient's slope: the z component of its x axis over that axis' horizontal length.
    double const s1 = g(2, 0) / std::hypot(g(0, 0), g(1, 0));
    // s2 is the ratio of the z to the x component of the cant's x axis.
    double const s2 = c(2, 0) / c(0, 0);
    // phi is the difference between the angle of the summed slopes and the sum of the two slope
    // angles. It is 0 when either slope is 0, and s1 = s2 = 0.1 give about -0.0019 rad.
    double const phi = std::atan(s1 + s2) - std::atan(s1) - std::atan(s2);
    double const cs = std::cos(phi);
    double const sn = std::sin(phi);
    Eigen::Matrix3d r;
    // A rotation by phi about the local y axis, applied between the gradient and cant rotations.
    r << cs, 0, -sn, 0, 1, 0, sn, 0, cs;
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.block<3, 3>(0, 0) = g.block<3, 3>(0, 0) * r * c.block<3, 3>(0, 0);
    // The position is the gradient's, raised by the cant's y translation.
    m.block<3, 1>(0, 3) = Eigen::Vector3d(g(0, 3), g(1, 3), g(2, 3) + c(1, 3));
    return m;
  }

 private:
  std::shared_ptr<taxonomy::cant_function const> item_;
};

class offset_fn_evaluator : public composite_fn_evaluator {
 public:
  offset_fn_evaluator(quorvane::geom::settings const& s,
                      std::shared_ptr<taxonomy::offset_function const> item)
      : composite_fn_evaluator(s, item->get_basis(), item->get_offset()), item_(std::move(item)) {}

  fn_evaluator* clone() const override { return new offset_fn_evaluator(*this); }

  // The offset placement is applied in the basis's frame.
  Eigen::Matrix4d evaluate(double u) const override {
    return first_.evaluate(u) * second_.evaluate(u);
  }

  // Overrides the shared overlap rule: the range is exactly the basis's, and length() and
  // boundaries() follow it through the virtual calls.
  double start() const override {
    require_parts();
    return first_.start();
  }
  double end() const override {
    require_parts();
    return first_.end();
  }

 private:
  std::shared_ptr<taxonomy::offset_function const> item_;
};

namespace quorvane {
namespace geom {

namespace {

// The evaluator for item when it really is of class Item, else null.
template <class Item, class Evaluator>
std::unique_ptr<fn_evaluator> make_evaluator(
    settings const& s, std::shared_ptr<taxonomy::function_item const> const& item) {
  // dynamic_pointer_cast yields null on a class mismatch, which leaves the caller's evaluator
  // empty.
  if (auto f = std::dynamic_pointer_cast<Item const>(item)) return std::make_unique<Evaluator>(s, f);
  return nullptr;
}

}  // namespace

function_item_evaluator::function_item_evaluator(
    settings const& s, std::shared_ptr<taxonomy::function_item const> const& item, logger& l)
    : logger_(&l) {
  using namespace taxonomy;
  // The class must match the kind: an item whose kind names another class is refused.
  switch (item ? item->kind() : FUNCTION_ITEM) {
    case FUNCTOR_ITEM:
      evaluator_ = make_evaluator<functor_item, functor_fn_evaluator>(s, item);
      break;
    case PIECEWISE_FUNCTION:
      evaluator_ = make_evaluator<piecewise_function, piecewise_fn_evaluator>(s, item);
      break;
    case GRADIENT_FUNCTION:
      evaluator_ = make_evaluator<gradient_function, gradient_fn_evaluator>(s, item);
      break;
    case CANT_FUNCTION:
      evaluator_ = make_evaluator<cant_function, cant_fn_evaluator>(s, item);
      break;
    case OFFSET_FUNCTION:
      evaluator_ = make_evaluator<offset_function, offset_fn_evaluator>(s, item);
      break;
    default:
      break;
  }
  // Every unmatched case ends here: a null item (switched on as FUNCTION_ITEM), an unsupported
  // kind, or a class that does not match its kind.
  if (!evaluator_) {
    logger_->message(logger::error, "GEO", 38, "Unexpected function type", express::base());
  }
}

// A deep copy: the clone owns its own fn_evaluator tree, whose piecewise span caches start empty,
// while the logger pointer is shared.
function_item_evaluator::function_item_evaluator(function_item_evaluator const& other)
    : evaluator_(other.evaluator_ ? other.evaluator_->clone() : nullptr),
      evaluation_points_(other.evaluation_points_),
      logger_(other.logger_) {}

function_item_evaluator::~function_item_evaluator() = default;

fn_evaluator const& function_item_evaluator::owned() const {
  if (!evaluator_) throw std::runtime_error(not_initialized);
  return *evaluator_;
}

Eigen::Matrix4d function_item_evaluator::evaluate(double u) const {
  fn_evaluator const& e = owned();
  Eigen::Matrix4d m = e.evaluate(u);
  if (!computes_curvature(e.get_settings())) m.row(3) = Eigen::RowVector4d(0, 0, 0, 1);
  return m;
}

double function_item_evaluator::start() const { return owned().start(); }
double function_item_evaluator::end() const { return owned().end(); }
double function_item_evaluator::length() const { return owned().length(); }
std::vector<double> function_item_evaluator::boundaries() const { return owned().boundaries(); }

std::vector<double> function_item_evaluator::evaluation_points(double s, double e,
                                                               unsigned n) const {
  fn_evaluator const& f = owned();
  unsigned const count = n == 0 ? 1 : n;
  double const lo = f.start();
  // Clipping example: range [0, 100], s = -5, e = 50 and n = 4 give b = 0, step 12.5 and the
  // points 0, 12.5, 25, 37.5, 50.
  double const b = std::max(s, lo);
  // lo + (end - lo) is the range end, so the upper limit is min(end, e).
  double const step = (std::min(lo + (f.end() - lo), e) - b) / count;
  std::vector<double> result;
  result.reserve(count + 1);
  // i runs up to count inclusive, giving count + 1 points, the last at the clipped upper limit up
  // to rounding.
  for (unsigned i = 0; i <= count; ++i) result.push_back(b + i * step);
  return result;
}

std::shared_ptr<taxonomy::loop> function_item_evaluator::evaluate(
    std::vector<double> const& us) const {
  std::vector<std::shared_ptr<taxonomy::point3>> points;
  points.reserve(us.size());
  for (double u : us) {
    Eigen::Matrix4d const m = evaluate(u);
    // Only the translation column of each placement is used; the orientation is dropped.
    points.push_back(std::make_shared<taxonomy::point3>(Eigen::Vector3d(m.block<3, 1>(0, 3))));
  }
  return polygon_from_points(points, true);
}

std::shared_ptr<taxonomy::loop> function_item_evaluator::evaluate(double s, double e,
                                                                  unsigned n) const {
  return evaluate(evaluation_points(s, e, n));
}

std::shared_ptr<taxonomy::loop> function_item_evaluator::evaluate() const {
  return evaluate(evaluation_points());
}

std::array<double, 3> helmert_curve_point(double a, double b, double c, double u) {
  auto const heading = [a, b, c](double s) {
    double t = 0;
    // A zero parameter skips its term, which avoids dividing by zero. With only a = 100 the
    // heading is s / 100, a circular arc of radius 100.
    if (a != 0) t += s / a;
    if (b != 0) t += s * s * b / (2 * std::abs(b) * b * b);
    if (c != 0) t += s * s * s / (3 * c * c * c);
    return t;
  };
  // The unit tangent at distance t u, as a complex number so that its real and imaginary parts
  // integrate to x and y together.
  auto const tangent = [&heading, u](double t) {
    double const th = heading(t * u);
    return std::complex<double>(std::cos(th), std::sin(th));
  };
  // Substituting s = t u turns the tangent integral over [0, u] into u times an integral over [0,
  // 1]. It is computed with 15-point Gauss-Kronrod, at most 15 refinement levels and a 1e-12
  // tolerance.
  std::complex<double> const integral =
      boost::math::quadrature::gauss_kronrod<double, 15>::integrate(tangent, 0.0, 1.0, 15, 1e-12);
  // u = 0 gives {0, 0, 0}.
  return {u * integral.real(), u * integral.imag(), heading(u)};
}

}  // namespace geom
}  // namespace quorvane
