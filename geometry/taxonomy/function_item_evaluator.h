// Evaluation of alignment function items: a function_item_evaluator turns a function
// item into 4x4 placements at distances u along it. It picks, by the item's kind, one
// fn_evaluator (functor, piecewise, gradient, cant or offset), which it owns alone;
// composite items own nested evaluators for their parts. The evaluator shares the item
// and never changes it.
//
// Threads: none of this is synchronised. The piecewise span cache and the cache of
// adaptive evaluation points are written by const calls, so one evaluator (with all
// that is nested in it) belongs to one thread; separate evaluators of one item may run
// in parallel.
#ifndef QUORVANE_GEOMETRY_TAXONOMY_FUNCTION_ITEM_EVALUATOR_H
#define QUORVANE_GEOMETRY_TAXONOMY_FUNCTION_ITEM_EVALUATOR_H

#include <quorvane/geometry/conversion/settings.h>
#include <quorvane/geometry/taxonomy/collection.h>
#include <quorvane/geometry/taxonomy/export.h>
#include <quorvane/geometry/taxonomy/function_item.h>
#include <quorvane/parse/core/logger.h>

#include <Eigen/Core>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace quorvane {
namespace geom {

// One member of the evaluator family. Keeps its own copy of the settings and logs to
// the conversion logger of the thread that made it (conversion_log.h).
class QUORVANE_GEOMETRY_API fn_evaluator {
 public:
  explicit fn_evaluator(settings const& s);
  fn_evaluator(fn_evaluator const&) = default;
  fn_evaluator& operator=(fn_evaluator const&) = delete;
  virtual ~fn_evaluator();

  // A heap copy owned by the caller.
  virtual fn_evaluator* clone() const = 0;
  virtual Eigen::Matrix4d evaluate(double u) const = 0;
  // Throw std::runtime_error "Function item not initialized" when a nested part is
  // missing.
  virtual double start() const = 0;
  virtual double end() const = 0;
  virtual double length() const = 0;
  // Ascending distances where spans meet, range ends included.
  virtual std::vector<double> boundaries() const = 0;

  settings const& get_settings() const { return settings_; }
  // The Precision setting, 1e-5 when unset.
  double precision() const;

 protected:
  settings settings_;
  logger* logger_;
};

class QUORVANE_GEOMETRY_API function_item_evaluator {
 public:
  // A null item or one of an unsupported kind logs GEO 38 "Unexpected function type"
  // (error) to l and leaves the evaluator uninitialised.
  function_item_evaluator(settings const& s,
                          std::shared_ptr<taxonomy::function_item const> const& item, logger& l);
  // Clones the owned evaluator (an uninitialised one stays uninitialised) and the cache.
  function_item_evaluator(function_item_evaluator const& other);
  function_item_evaluator& operator=(function_item_evaluator const&) = delete;
  ~function_item_evaluator();

  bool initialized() const { return evaluator_ != nullptr; }

  // Everything below throws std::runtime_error "Function item not initialized" when
  // the evaluator is uninitialised.

  // The placement at u; its bottom row is (0, 0, 0, 1) unless ComputeCurvature is set
  // and true.
  Eigen::Matrix4d evaluate(double u) const;
  double start() const;
  double end() const;
  double length() const;
  std::vector<double> boundaries() const;

  // n + 1 (2 when n is 0) equally spaced distances over [s, e] clipped to the range.
  std::vector<double> evaluation_points(double s, double e, unsigned n) const;
  // The adaptive sampling distances of the whole item; computed once, then copied from
  // the cache.
  std::vector<double> evaluation_points() const;

  // A loop of straight edges through the origins of the placements at us, in order, no
  // closing edge, marked as an outer boundary.
  std::shared_ptr<taxonomy::loop> evaluate(std::vector<double> const& us) const;
  std::shared_ptr<taxonomy::loop> evaluate(double s, double e, unsigned n) const;
  std::shared_ptr<taxonomy::loop> evaluate() const;

 private:
  fn_evaluator const& owned() const;

  std::unique_ptr<fn_evaluator> evaluator_;
  mutable std::optional<std::vector<double>> evaluation_points_;
  logger* logger_;
};

// The point of a transition curve at distance u: x, y and the heading theta(u), with
// theta(s) = s / a + s^2 b / (2 |b|^3) + s^3 / (3 c^3) (a zero parameter drops its term).
QUORVANE_GEOMETRY_API std::array<double, 3> helmert_curve_point(double a, double b, double c,
                                                                double u);

}  // namespace geom
}  // namespace quorvane

#endif
