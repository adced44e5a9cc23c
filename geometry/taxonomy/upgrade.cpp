/*
 * Builds new topology around existing items for dcast. edge_over_curve is the shared first step
 * when a curve becomes an edge, a loop or a face. A loop becomes a face by wrapping a copy of
 * itself marked external. A loop becomes a piecewise function with one span per edge, and that
 * result is cached on the loop. Curves, edges and points are shared with the input and never
 * cloned.
 */
#include <quorvane/geometry/taxonomy/upgrade.h>

#include <quorvane/geometry/taxonomy/conversion_log.h>
#include <quorvane/geometry/taxonomy/matrix4.h>
#include <quorvane/parse/core/logger.h>

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <cmath>

namespace quorvane {
namespace geom {
namespace taxonomy {

namespace {

// A full turn in radians, used as the end trim of conic edges, which start at 0.
constexpr double two_pi = 6.283185307179586;

// The new edge over a bare curve, or nothing for items that are no such curve.
std::shared_ptr<edge> edge_over_curve(std::shared_ptr<item> const& i) {
  // Tries each curve type in turn; the first match wins, and any other item gives no edge.
  std::shared_ptr<curve> c;
  bool conic = false;
  if (auto ci = dcast<circle>(i)) {
    c = ci;
    conic = true;
  } else if (auto el = dcast<ellipse>(i)) {
    c = el;
    conic = true;
  } else if (auto li = dcast<line>(i)) {
    c = li;
  } else if (auto bs = dcast<bspline_curve>(i)) {
    c = bs;
  }
  if (!c) return nullptr;
  auto e = std::make_shared<edge>();
  e->basis = c;
  if (conic) {
    e->start = 0.0;
    e->end = two_pi;
  }
  return e;
}

// A null point is read as the zero vector.
Eigen::Vector3d point_of(std::shared_ptr<point3> const& p) {
  return p ? p->ccomponents() : zero_vector();
}

// The angle a circular edge's trim stands for; nothing for an empty trim.
std::optional<double> trim_angle(std::shared_ptr<circle> const& c, trim const& t) {
  // Point trims are converted to an angle around the circle; parameter trims are taken as the
  // angle directly.
  if (auto const* p = std::get_if<std::shared_ptr<point3>>(&t)) return angle_on_circle(c, *p);
  if (auto const* d = std::get_if<double>(&t)) return *d;
  return std::nullopt;
}

std::shared_ptr<functor_item> make_span(loop const& l, double length,
                                        std::shared_ptr<span_function> fn, std::int32_t code) {
  // Each span carries the loop's instance; the caller passes code 1 for straight spans and 2 for
  // circular ones.
  auto span = std::make_shared<functor_item>(l.instance);
  span->length_ = length;
  span->fn = std::move(fn);
  span->type_group = 5;
  span->type_code = code;
  return span;
}

}  // namespace

double angle_on_circle(std::shared_ptr<circle> const& c, std::shared_ptr<point3> const& p) {
  Eigen::Vector3d q = point_of(p);
  if (c->matrix && c->matrix->has_components()) {
    // Maps the point into the circle's own frame through the inverse of its placement. For a
    // placement that moves the circle to (10,0,0), the point (10,5,0) becomes (0,5,0), which gives
    // π/2 in the range (−π, π].
    Eigen::Vector4d const h = c->matrix->ccomponents().inverse() * q.homogeneous();
    q = h.head<3>();
  }
  return std::atan2(q.y(), q.x());
}

std::optional<std::shared_ptr<edge>> curve_to_edge_upgrade_impl(std::shared_ptr<item> i) {
  auto e = edge_over_curve(i);
  if (!e) return std::nullopt;
  // Only the edge upgrade copies the instance; the loop and face upgrades below do not.
  e->instance = i->instance;
  return e;
}

std::optional<std::shared_ptr<loop>> curve_to_loop_upgrade_impl(std::shared_ptr<item> i) {
  auto e = edge_over_curve(i);
  if (!e) return std::nullopt;
  auto l = std::make_shared<loop>();
  l->children.push_back(e);
  return l;
}

std::optional<std::shared_ptr<face>> curve_to_face_upgrade_impl(std::shared_ptr<item> i) {
  auto l = curve_to_loop_upgrade_impl(std::move(i));
  if (!l) return std::nullopt;
  auto f = std::make_shared<face>();
  f->children.push_back(*l);
  return f;
}

std::optional<std::shared_ptr<loop>> edge_to_loop_upgrade_impl(std::shared_ptr<item> i) {
  auto e = dcast<edge>(i);
  if (!e) return std::nullopt;
  auto l = std::make_shared<loop>();
  l->children.push_back(e);
  return l;
}

std::optional<std::shared_ptr<face>> loop_to_face_upgrade_impl(std::shared_ptr<item> i) {
  auto found = dcast<loop>(i);
  if (!found) return std::nullopt;
  // Copies the loop, sets its instance, style and orientation from the original explicitly, and
  // marks it external; the original loop is left unchanged.
  auto copy = std::make_shared<loop>(*found);
  copy->instance = found->instance;
  copy->surface_style = found->surface_style;
  copy->orientation = found->orientation;
  copy->external = true;
  auto f = std::make_shared<face>();
  f->instance = found->instance;
  f->matrix = found->matrix;
  f->surface_style = found->surface_style;
  f->children.push_back(copy);
  return f;
}

std::optional<std::shared_ptr<piecewise_function>> loop_to_function_item_upgrade_impl(
    std::shared_ptr<item> i) {
  auto l = dcast<loop>(i);
  if (!l) return std::nullopt;
  // A cached function is returned as it is, so later changes to the loop's edges are not
  // reflected.
  if (l->cached_function) return *l->cached_function;

  piecewise_function::spans_t spans;
  for (auto const& e : l->children) {
    if (e->basis && e->basis->kind() == CIRCLE) {
      auto c = std::static_pointer_cast<circle>(e->basis);
      auto const a0 = trim_angle(c, e->start);
      auto const a1 = trim_angle(c, e->end);
      if (!a0 || !a1) return std::nullopt;
      // Arc length is the radius times the angle difference; for example, radius 2 from 0 to π/2
      // gives π.
      spans.push_back(make_span(*l, c->radius * std::abs(*a0 - *a1),
                                std::make_shared<circle_edge_function>(c, *a0), 2));
      continue;
    }
    auto const* p0 = std::get_if<std::shared_ptr<point3>>(&e->start);
    auto const* p1 = std::get_if<std::shared_ptr<point3>>(&e->end);
    // Non-circular edges need point trims at both ends; otherwise the upgrade fails and nothing is
    // cached.
    if (!p0 || !p1) {
      conversion_logger().message(logger::error, "UNS", 21, "Basis curve not supported",
                                  express::base());
      return std::nullopt;
    }
    if (e->basis && e->basis->kind() != LINE) {
      conversion_logger().message(logger::warning, "UNS", 20,
                             "Basis curve not supported - edge is treated as a straight line edge",
                             express::base());
    }
    Eigen::Vector3d const a = point_of(*p0);
    Eigen::Vector3d const d = point_of(*p1) - a;
    double const length = d.norm();
    // A zero-length edge gets a zero direction rather than a division by zero.
    Eigen::Vector3d const dir = length > 0 ? Eigen::Vector3d(d / length) : Eigen::Vector3d::Zero();
    spans.push_back(make_span(*l, length, std::make_shared<line_edge_function>(a, dir), 1));
  }
  // Spans are laid end to end starting at parameter 0.
  auto result = std::make_shared<piecewise_function>(0.0, spans);
  l->cached_function = result;
  return result;
}

}  // namespace taxonomy
}  // namespace geom
}  // namespace quorvane
