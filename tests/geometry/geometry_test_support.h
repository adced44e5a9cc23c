// Builders and checks shared by the geometry tests: pi, points, straight-edged rings and
// squares, faces and lofts from their parts, arcs, line spans, shell volumes, exception
// and vector checks, and a fixture that keeps the root logger's messages as records.
// Header-only; every builder returns new items drawing ids from the item counter.
#ifndef QUORVANE_TESTS_GEOMETRY_GEOMETRY_TEST_SUPPORT_H
#define QUORVANE_TESTS_GEOMETRY_GEOMETRY_TEST_SUPPORT_H

#include <quorvane/geometry/loft/profile_helpers.h>
#include <quorvane/geometry/taxonomy/collection.h>
#include <quorvane/geometry/taxonomy/curve.h>
#include <quorvane/geometry/taxonomy/function_item.h>
#include <quorvane/parse/core/logger.h>

#include "support/expect_throw.h"
#include "support/root_log_capture.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace geometry_test_support {

using namespace quorvane::geom;
using namespace quorvane::geom::taxonomy;

inline constexpr double pi = 3.141592653589793;

inline std::shared_ptr<point3> pt(double x, double y, double z = 0) {
  return std::make_shared<point3>(x, y, z);
}

// An open run of straight edges through the points.
inline std::shared_ptr<loop> polyline(std::vector<Eigen::Vector3d> const& points) {
  std::vector<std::shared_ptr<point3>> p;
  for (auto const& v : points) p.push_back(std::make_shared<point3>(v));
  return polygon_from_points(p, true);
}

// A closed ring of straight edges through the points (the first point repeated).
inline std::shared_ptr<loop> ring(std::vector<std::shared_ptr<point3>> points) {
  points.push_back(points.front());
  return polygon_from_points(points, true);
}

// A closed ring through new points at the coordinates, optionally in reverse order.
inline std::shared_ptr<loop> closed_polyline(std::vector<Eigen::Vector3d> const& points,
                                             bool reversed = false) {
  std::vector<std::shared_ptr<point3>> p;
  for (auto const& v : points) p.push_back(std::make_shared<point3>(v));
  if (reversed) std::reverse(p.begin(), p.end());
  return ring(std::move(p));
}

// The counter-clockwise square from (at, at) with the given side in the plane z.
inline std::shared_ptr<loop> square(double size = 1, double z = 0, bool reversed = false,
                                    double at = 0) {
  return closed_polyline(
      {{at, at, z}, {at + size, at, z}, {at + size, at + size, z}, {at, at + size, z}}, reversed);
}

inline std::shared_ptr<face> face_of(std::vector<std::shared_ptr<loop>> loops) {
  auto f = std::make_shared<face>();
  f->children = std::move(loops);
  return f;
}

inline std::shared_ptr<loft> loft_of(std::vector<std::shared_ptr<geom_item>> sections) {
  auto l = std::make_shared<loft>();
  l->children = std::move(sections);
  return l;
}

inline std::shared_ptr<circle> circle_of(double r) {
  auto c = std::make_shared<circle>();
  c->radius = r;
  return c;
}

// The part of the circle from parameter t0 to t1.
inline std::shared_ptr<edge> arc(std::shared_ptr<circle> const& c, double t0, double t1) {
  auto e = std::make_shared<edge>();
  e->basis = c;
  e->start = t0;
  e->end = t1;
  return e;
}

// A span running from start along direction for length.
inline std::shared_ptr<functor_item> line_span(Eigen::Vector3d const& start,
                                               Eigen::Vector3d const& direction, double length) {
  auto f = std::make_shared<functor_item>();
  f->length_ = length;
  f->fn = std::make_shared<line_edge_function>(start, direction);
  return f;
}

// The start points of the edges of a loop of point-trimmed edges.
inline std::vector<Eigen::Vector3d> corners(loop const& l) {
  std::vector<Eigen::Vector3d> out;
  for (auto const& e : l.children) out.push_back(std::get<1>(e->start)->ccomponents());
  return out;
}

// The signed volume of a shell of planar convex faces (fan per loop), every loop as
// wound: positive when the faces wind counter-clockwise seen from outside.
inline double signed_volume(shell const& s) {
  double v = 0;
  for (auto const& f : s.children) {
    for (auto const& l : f->children) {
      auto const c = corners(*l);
      for (std::size_t j = 2; j < c.size(); ++j) v += c[0].dot(c[j - 1].cross(c[j])) / 6;
    }
  }
  return v;
}

// The same where holes wind like their outer boundary and are told apart by their flag.
inline double signed_volume_with_holes(shell const& s) {
  double v = 0;
  for (auto const& f : s.children) {
    for (auto const& l : f->children) {
      auto const c = corners(*l);
      double const sign = l->external.value_or(true) ? 1 : -1;
      for (std::size_t j = 2; j < c.size(); ++j) v += sign * c[0].dot(c[j - 1].cross(c[j])) / 6;
    }
  }
  return v;
}

// f must throw std::runtime_error (or a subclass) with exactly this message.
inline void expect_error(std::function<void()> const& f, std::string const& text) {
  EXPECT_EQ(quorvane::test::error_text<std::runtime_error>(f), text);
}

inline void expect_near(Eigen::Vector3d const& a, Eigen::Vector3d const& b, double tol = 1e-12) {
  EXPECT_LT((a - b).norm(), tol) << a.transpose() << " vs " << b.transpose();
}

// Keeps the root logger's messages as records for one test and restores it afterwards.
class root_log_records : public ::testing::Test {
 private:
  quorvane::test::root_log_capture capture_;
};

}  // namespace geometry_test_support

#endif
