/*
 * Tests of conversions the abstract kernel performs before a concrete kernel sees an item. Lofts
 * and swept disks are replaced by one closed polyhedral shell, loft refusals follow the kernel's
 * error flags, and function items become loops that keep their instance. test_kernel builds a
 * named kernel with settings and a record_logger, while the local loop_kernel records the loops it
 * receives. Circles are cut into eight segments, so expected volumes come from the area of a
 * regular octagon.
 */
#include <quorvane/geometry/conversion/abstract_kernel.h>
#include <quorvane/geometry/taxonomy/function_item.h>
#include <quorvane/parse/model/file.h>

#include <gtest/gtest.h>

#include "geometry/conversion/kernel_test_support.h"
#include "geometry/geometry_test_support.h"
#include "support/test_schema.h"

#include <cmath>
#include <functional>

namespace {

using namespace quorvane::geom;
using namespace quorvane::geom::taxonomy;
using namespace geometry_test_support;
using namespace kernel_test_support;
using kernels::abstract_kernel;

// Area of a regular n-gon inscribed in a circle of radius r; for r 1 and n 8 this is 4·sin(π/4),
// about 2.828.
double regular_polygon_area(double r, int n) { return n / 2.0 * r * r * std::sin(2 * pi / n); }

// A face bounded by one loop holding a single full arc from 0 to 2π.
std::shared_ptr<face> disk(double r) {
  auto l = std::make_shared<loop>();
  l->children.push_back(arc(circle_of(r), 0, 2 * pi));
  return face_of({l});
}

// Eight segments per circle, so the volumes below match regular_polygon_area(r, 8).
settings eight_segments() {
  settings s;
  s.get<settings_detail::CircleSegments>() = 8;
  return s;
}

// A line span of the given length running along +x from `from`.
std::shared_ptr<functor_item> straight(Eigen::Vector3d const& from, double length) {
  return line_span(from, {1, 0, 0}, length);
}

double volume(conversion_result const& r) { return r.shape->volume().data()->to_double(); }

class base_conversions : public ::testing::Test {
 protected:
  record_logger log;
};

// Lofts and swept disks reach the kernel as one closed shell of planar faces.
TEST_F(base_conversions, lofts_and_sweeps_become_shells) {
  // A disk of radius 1.5 swept along a vertical polyline from z 3 to z 10, length 7, so its volume
  // is the octagon area times 7.
  auto sweep = std::make_shared<sweep_along_curve>();
  sweep->basis = disk(1.5);
  sweep->directrix = polyline({{1, 2, 3}, {1, 2, 10}});
  // Circles a section apart: made polygonal (octagons) before they become a polyhedron.
  auto circles = loft_of({disk(1), disk(1)});
  // The second section sits 2 higher, giving a loft of height 2 over an octagon.
  circles->children[1]->matrix = translation(0, 0, 2);
  struct row {
    char const* name;
    std::shared_ptr<item> input;
    double volume;
  } const rows[] = {
      {"polygonal loft", loft_of({face_of({square(1, 0)}), face_of({square(1, 1)})}), 1},
      {"loft of circles", circles, regular_polygon_area(1, 8) * 2},
      {"swept disk", sweep, regular_polygon_area(1.5, 8) * 7},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    auto k = test_kernel("poly", eight_segments(), log);
    std::vector<conversion_result> results;
    ASSERT_TRUE(k->convert(r.input, results)) << testing::PrintToString(log.lines());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].shape->is_closed());
    EXPECT_NEAR(volume(results[0]), r.volume, 1e-9);
    EXPECT_NE(results[0].item_id, r.input->id) << "the result comes from the replacement shell";
    // A successful replacement leaves the log empty.
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST_F(base_conversions, replacement_goes_through_the_same_kernel) {
  auto const l = loft_of({face_of({square(1, 0)}), face_of({square(1, 1)})});
  std::vector<conversion_result> results;
  // The replacement shell reaches the null kernel, which refuses it, so the error names a shell
  // rather than a loft.
  auto k = test_kernel("null", settings(), log);
  EXPECT_FALSE(k->convert(l, results));
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "UNS002 No support (after considering item upgrade) for shell in kernel null"});

  // Refusals of the loft code follow the kernel's flags like any conversion error.
  log.clear();
  auto poly = test_kernel("poly", settings(), log);
  // A single section is refused with GEO027 and is only logged while errors are not propagated.
  auto single = loft_of({face_of({square(1, 0)})});
  EXPECT_FALSE(poly->convert(single, results));
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "GEO027 Loft requires at least two polygonal sections and a polygonal directrix"});
  // With propagate_errors_ set, the same refusal throws instead of returning false.
  poly->propagate_errors_ = true;
  EXPECT_THROW(poly->convert(single, results), std::runtime_error);
}

// A kernel that converts loops only, keeping the instance each loop carries.
class loop_kernel : public abstract_kernel {
 public:
  using abstract_kernel::abstract_kernel;
  using abstract_kernel::convert_impl;
  // Records each loop and returns one result tagged with the loop's id and a default matrix4
  // placement.
  bool convert_impl(std::shared_ptr<loop> l, std::vector<conversion_result>& results) override {
    loops.push_back(l);
    conversion_result r;
    r.item_id = l->id;
    r.placement = std::make_shared<matrix4>();
    results.push_back(r);
    return true;
  }
  bool supports_boolean_operations() const override { return false; }
  bool convert_openings(express::base const&, opening_list const&,
                        std::vector<conversion_result> const&, matrix4 const&,
                        std::vector<conversion_result>&) override {
    return false;
  }
  // The clone starts with an empty loops list.
  abstract_kernel* clone(quorvane::logger& l) const override { return new loop_kernel(name_, settings_, l); }

  std::vector<std::shared_ptr<loop>> loops;
};

TEST_F(base_conversions, function_items_become_polylines_with_their_instance) {
  quorvane::logger model_log;
  // An IfcWall with id 8 in an empty test-schema model; the function items carry it as their
  // instance.
  quorvane::file model(&quorvane::test::test_schema(), quorvane::filetype::spf, "", model_log);
  auto const alignment = model.create(quorvane::test::test_schema().declaration_by_name("IfcWall"), 8);

  auto const first = straight({0, 0, 0}, 40);
  auto const second = straight({40, 0, 0}, 60);
  struct row {
    char const* name;
    std::shared_ptr<function_item> input;
    std::vector<Eigen::Vector3d> points;
  } const rows[] = {
      {"one span", straight({0, 0, 0}, 40), {{0, 0, 0}, {40, 0, 0}}},
      {"two spans", std::make_shared<piecewise_function>(0, piecewise_function::spans_t{first, second}),
       {{0, 0, 0}, {40, 0, 0}, {100, 0, 0}}},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    // The loop made from the function item must carry this same instance.
    r.input->instance = alignment;
    loop_kernel k("loops", settings(), log);
    std::vector<conversion_result> results;
    ASSERT_TRUE(k.convert(r.input, results));
    ASSERT_EQ(k.loops.size(), 1u);
    auto const& l = *k.loops[0];
    EXPECT_EQ(l.instance, alignment);
    // corners() gives one point fewer than the polyline has, so the last child's end point is
    // appended to complete the list.
    EXPECT_EQ(corners(l).size() + 1, r.points.size());
    std::vector<Eigen::Vector3d> points = corners(l);
    points.push_back(std::get<1>(l.children.back()->end)->ccomponents());
    for (std::size_t i = 0; i < r.points.size(); ++i) expect_near(points[i], r.points[i]);

    // The test kernel turns the same loop into an open polyline.
    auto poly = test_kernel("poly", settings(), log);
    std::vector<conversion_result> wire;
    ASSERT_TRUE(poly->convert(r.input, wire));
    std::string text;
    wire[0].shape->serialize(matrix4(), text);
    // The serialized shape starts as one open piece made of a wire, unlike the closed shells
    // above.
    EXPECT_EQ(text.substr(0, 24), "shape 1\npiece open\nwire ");
    EXPECT_FALSE(wire[0].shape->is_closed());
  }
}

}  // namespace
