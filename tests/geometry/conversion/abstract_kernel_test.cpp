/*
 * Tests the conversion behaviour that the abstract kernel shares, using test kernels from the
 * support header. The tests cover how the propagate-errors and last-resort flags decide whether a
 * failure throws, is logged or stays silent. They also cover how collections hand their style and
 * placement to their children's results, and how the shape cache reuses the result of an equal
 * item and logs the hit. A fixture holds an empty model, used to create wall instances that items
 * point back to, and a record logger whose lines each test compares after clearing it.
 */
#include <quorvane/geometry/conversion/abstract_kernel.h>
#include <quorvane/geometry/taxonomy/surface.h>
#include <quorvane/parse/model/file.h>

#include <gtest/gtest.h>

#include "geometry/conversion/kernel_test_support.h"
#include "geometry/geometry_test_support.h"
#include "support/test_schema.h"

#include <functional>
#include <stdexcept>

namespace {

using namespace quorvane::geom;
using namespace quorvane::geom::taxonomy;
using namespace geometry_test_support;
using namespace kernel_test_support;
using kernels::abstract_kernel;

// A face bounded by one square loop. Tests pass different `at` values for children that must be
// different faces.
std::shared_ptr<face> unit_face(double at = 0) { return face_of({square(1, 0, false, at)}); }

// Two points do not make a face: the test kernel throws "Degenerate face".
std::shared_ptr<face> degenerate_face() { return face_of({polyline({{0, 0, 0}, {1, 0, 0}})}); }

// Only the children are set; the matrix and style stay unset until a test assigns them.
std::shared_ptr<collection> collection_of(std::vector<std::shared_ptr<geom_item>> children) {
  auto c = std::make_shared<collection>();
  c->children = std::move(children);
  return c;
}

// Default settings with only the shape cache turned on or off.
settings caching(bool on) {
  settings s;
  s.get<settings_detail::CacheShapes>() = on;
  return s;
}

class kernel_test : public ::testing::Test {
 protected:
  // model_log is declared above model, so it is constructed before the file that takes it; members
  // are initialised in declaration order.
  kernel_test() : model(&quorvane::test::test_schema(), quorvane::filetype::spf, "", model_log) {}

  // The wall gets the given step id in the fixture's model. Items pointing at it have a live
  // instance whose entity and id appear in log records.
  express::base wall(int id) {
    return model.create(quorvane::test::test_schema().declaration_by_name("IfcWall"), id);
  }

  quorvane::logger model_log;
  quorvane::file model;
  // The kernels log here; each record is read back as one "CODE text" line.
  record_logger log;
};

// How a kernel behaves by its position in a hybrid kernel.
TEST_F(kernel_test, flags_decide_errors_unsupported_kinds_and_collection_children) {
  // Each row is one combination of the two flags, named for the position in a hybrid kernel that
  // it stands for.
  struct row {
    char const* name;
    bool propagate_errors;
    bool last_resort;
  } const rows[] = {
      {"standalone", false, true},
      {"first of several parts", true, false},
      {"between first and last", false, false},
      {"last of several parts", false, true},
      {"only part", true, true},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    log.clear();
    // A fresh kernel for each row, so that flags and logged lines from one row do not carry into
    // the next.
    auto k = test_kernel("poly", settings(), log);
    k->propagate_errors_ = r.propagate_errors;
    k->last_resort_ = r.last_resort;
    std::vector<conversion_result> results;

    // An exception in a conversion.
    if (r.propagate_errors) {
      // With propagate_errors the kernel's exception leaves convert and nothing is logged.
      expect_error([&] { k->convert(degenerate_face(), results); }, "Degenerate face");
      EXPECT_TRUE(log.lines().empty());
    } else {
      // Without it, convert swallows the error, returns false and logs the message under GEO027.
      EXPECT_FALSE(k->convert(degenerate_face(), results));
      EXPECT_EQ(log.lines(), std::vector<std::string>{"GEO027 Degenerate face"});
    }
    log.clear();

    // Kinds that are not dispatched, and kinds that no upgrade makes convertible.
    EXPECT_FALSE(k->convert(std::make_shared<colour>(1, 0, 0), results));
    EXPECT_FALSE(k->convert(std::make_shared<plane>(), results));
    EXPECT_TRUE(results.empty());
    if (r.last_resort) {
      EXPECT_EQ(log.lines(), (std::vector<std::string>{
                                 "UNS001 No support for colour in kernel poly",
                                 "UNS002 No support (after considering item upgrade) for plane in kernel poly"}));
    } else {
      EXPECT_TRUE(log.lines().empty());
    }
    log.clear();

    // A collection whose second of three children fails.
    auto const style = style_of(0.1, 0.2, 0.3);
    // The middle child is a plane, which this kernel cannot convert; the faces around it can be
    // converted.
    auto c = collection_of({unit_face(0), std::make_shared<plane>(), unit_face(5)});
    c->matrix = translation(0, 0, 2);
    c->surface_style = style;
    bool const ok = k->convert(c, results);
    // As last resort the collection skips the failed child and keeps both face results. Each
    // result carries the collection's style and its translation by (0, 0, 2).
    if (r.last_resort) {
      EXPECT_TRUE(ok);
      ASSERT_EQ(results.size(), 2u);
      for (auto const& res : results) {
        EXPECT_EQ(res.style, style);
        EXPECT_EQ(res.placement->ccomponents(), translation(0, 0, 2)->ccomponents());
      }
    } else {
      EXPECT_FALSE(ok);
      // The first child's result stays, unplaced and unstyled: the collection gave up.
      ASSERT_EQ(results.size(), 1u);
      EXPECT_EQ(results[0].style, nullptr);
    }
  }
}

// A child's own style outranks the collection's; a child without one takes the collection's style.
TEST_F(kernel_test, collection_keeps_styles_and_placements_of_its_children) {
  auto k = test_kernel("poly", settings(), log);
  auto const own = style_of(1, 0, 0);
  auto styled = unit_face();
  styled->surface_style = own;
  styled->matrix = translation(1, 0, 0);
  auto plain = unit_face(3);

  auto c = collection_of({styled, plain});
  c->surface_style = style_of(0, 1, 0);
  std::vector<conversion_result> results;
  ASSERT_TRUE(k->convert(c, results));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].style, own);
  EXPECT_EQ(results[1].style, c->surface_style);
  // Without a matrix of its own the collection hands the children's placements on as they are.
  EXPECT_EQ(results[0].placement, styled->matrix);

  // With its own matrix, the collection's translation is composed with the child's. (0, 2, 0) and
  // (1, 0, 0) give a result placed at (1, 2, 0).
  c->matrix = translation(0, 2, 0);
  results.clear();
  ASSERT_TRUE(k->convert(c, results));
  Eigen::Matrix4d expected = Eigen::Matrix4d::Identity();
  expected.topRightCorner<3, 1>() = Eigen::Vector3d(1, 2, 0);
  EXPECT_EQ(results[0].placement->ccomponents(), expected);
  EXPECT_EQ(styled->matrix->ccomponents()(0, 3), 1) << "the child's placement is not changed";

  // An empty collection returns false even though `results` already holds entries from before.
  EXPECT_FALSE(k->convert(collection_of({}), results)) << "an empty collection gives nothing";
}

// When the item's instance is live, the record names its entity in parentheses after the item
// kind.
TEST_F(kernel_test, unsupported_kind_names_the_entity_of_a_live_instance) {
  auto k = test_kernel("poly", settings(), log);
  auto c = std::make_shared<colour>(1, 0, 0);
  c->instance = wall(3);
  std::vector<conversion_result> results;
  EXPECT_FALSE(k->convert(c, results));
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"UNS001 No support for colour (created from IfcWall) in kernel poly"});
}

// The upgrades cast an edge, a circle or a loop to itself or to an edge first; a kernel
// without that overload ends with the repeated not_implemented_error.
TEST_F(kernel_test, kinds_without_own_conversion_end_as_not_implemented) {
  // Each row pairs an item kind with a test kernel that has no conversion for it.
  struct row {
    char const* name;
    char const* kernel;
    std::function<std::shared_ptr<item>()> make;
  } const rows[] = {
      {"loop in a kernel without loops", "null", [] { return square(); }},
      {"edge in a kernel without edges", "poly",
       [] { return std::make_shared<edge>(pt(0, 0), pt(2, 0)); }},
      {"circle upgraded to an edge", "poly", [] { return circle_of(1); }},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<conversion_result> results;
    log.clear();
    // A standalone kernel, with default flags, catches the error and logs it as GEO027 "Not
    // implemented.".
    auto standalone = test_kernel(r.kernel, settings(), log);
    EXPECT_FALSE(standalone->convert(r.make(), results));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"GEO027 Not implemented."});

    log.clear();
    // As the first part of a hybrid kernel, the same error is thrown, and nothing is logged or
    // added to results.
    auto first = test_kernel(r.kernel, settings(), log);
    first->propagate_errors_ = true;
    first->last_resort_ = false;
    EXPECT_THROW(first->convert(r.make(), results), quorvane::not_implemented_error);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(results.empty());
  }
}

// The two shells are distinct objects that share the same face objects, so their contents compare
// equal.
TEST_F(kernel_test, cache_converts_equal_items_once) {
  auto const faces = std::vector<std::shared_ptr<face>>{unit_face(0), unit_face(1)};
  auto first = std::make_shared<shell>();
  first->children = faces;
  first->instance = wall(5);
  auto second = std::make_shared<shell>();  // distinct object, equal content
  second->children = faces;
  second->instance = wall(7);

  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "cache on" : "cache off");
    log.clear();
    auto k = test_kernel("poly", caching(on), log);
    std::vector<conversion_result> results;
    ASSERT_TRUE(k->convert(first, results));
    ASSERT_TRUE(k->convert(second, results));
    ASSERT_EQ(results.size(), 2u);
    // Only with the cache on does the second conversion hand back the first one's shape object.
    EXPECT_EQ(results[0].shape == results[1].shape, on);
    if (on) {
      // The hit names the instance being converted (#7) first, then the instance whose cached
      // result was reused (#5).
      EXPECT_EQ(log.lines(), std::vector<std::string>{"SYS025 Cache hit #7 -> #5"});
    } else {
      EXPECT_TRUE(log.lines().empty());
    }
  }

  // A clone starts with an empty cache.
  auto k = test_kernel("poly", caching(true), log);
  std::vector<conversion_result> results;
  ASSERT_TRUE(k->convert(first, results));
  // The clone starts with an empty cache, so `second` is converted anew and gets its own shape.
  std::unique_ptr<abstract_kernel> clone(k->clone(log));
  ASSERT_TRUE(clone->convert(second, results));
  EXPECT_NE(results[0].shape, results[1].shape);
}

// When either side of a hit has no live instance, its id is printed as "#?".
TEST_F(kernel_test, cache_hit_of_items_without_live_instance_prints_a_placeholder) {
  auto const faces = std::vector<std::shared_ptr<face>>{unit_face(0)};
  struct row {
    char const* name;
    std::function<express::base()> first_instance;
    char const* expected;
  } const rows[] = {
      {"no instances", [] { return express::base(); }, "SYS025 Cache hit #? -> #?"},
      {"expired instance",
       [] {
         // The model `gone` is destroyed when the lambda returns, so the wall it created has
         // expired by the time the item is converted.
         quorvane::logger l;
         quorvane::file gone(&quorvane::test::test_schema(), quorvane::filetype::spf, "", l);
         return gone.create(quorvane::test::test_schema().declaration_by_name("IfcWall"), 9);
       },
       "SYS025 Cache hit #? -> #?"},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    log.clear();
    auto a = std::make_shared<shell>();
    a->children = faces;
    a->instance = r.first_instance();
    auto b = std::make_shared<shell>();
    b->children = faces;
    auto k = test_kernel("poly", caching(true), log);
    std::vector<conversion_result> results;
    ASSERT_TRUE(k->convert(a, results));
    EXPECT_TRUE(k->convert(b, results));
    EXPECT_EQ(results.size(), 2u);
    EXPECT_EQ(log.lines(), std::vector<std::string>{r.expected});
  }
}

// A kernel whose face conversion throws something that is not a std::exception.
class throwing_kernel : public abstract_kernel {
 public:
  using abstract_kernel::abstract_kernel;
  using abstract_kernel::convert_impl;
  // Every face conversion throws an int, which is not derived from std::exception.
  bool convert_impl(std::shared_ptr<face>, std::vector<conversion_result>&) override { throw 42; }
  bool supports_boolean_operations() const override { return false; }
  bool convert_openings(express::base const&, opening_list const&,
                        std::vector<conversion_result> const&, matrix4 const&,
                        std::vector<conversion_result>&) override {
    return false;
  }
  // The clone keeps this kernel's name and settings but logs to the logger it is given.
  abstract_kernel* clone(quorvane::logger& l) const override {
    return new throwing_kernel(name_, settings_, l);
  }
};

// A non-std exception is caught as unknown: convert returns false and logs GEO028. With
// propagate_errors set, the int itself leaves convert.
TEST_F(kernel_test, foreign_exception_gives_false_with_a_record) {
  throwing_kernel k("thrower", settings(), log);
  std::vector<conversion_result> results;
  EXPECT_FALSE(k.convert(unit_face(), results));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"GEO028 Unknown exception occurred while converting"});
  log.clear();
  k.propagate_errors_ = true;
  EXPECT_THROW(k.convert(unit_face(), results), int);
}

// backend_id is the name exactly as given. A kernel accepts only shapes whose backend id matches
// its own, so "Poly-Test" rejects a shape from "poly".
TEST_F(kernel_test, base_operations_and_shape_acceptance) {
  auto poly = test_kernel("poly", settings(), log);
  auto dashed = test_kernel("Poly-Test", settings(), log);
  EXPECT_EQ(poly->backend_id(), "poly");
  EXPECT_EQ(dashed->backend_id(), "Poly-Test");

  std::vector<conversion_result> results;
  ASSERT_TRUE(poly->convert(unit_face(), results));
  EXPECT_TRUE(poly->accepts(*results[0].shape));
  EXPECT_FALSE(dashed->accepts(*results[0].shape));

  std::vector<conversion_result> out;
  // The base unify and layer-set operations throw not_implemented_error for a kernel that does not
  // override them.
  EXPECT_THROW(poly->unify_shapes(results, out), quorvane::not_implemented_error);
  EXPECT_THROW(poly->apply_layerset(results, layerset_information()), quorvane::not_implemented_error);
  EXPECT_THROW(poly->apply_folded_layerset(results, layerset_information(), {}),
               quorvane::not_implemented_error);

  settings changed;
  changed.get<settings_detail::LengthUnitScale>() = 0.001;
  // set_settings replaces the kernel's settings, and the new scale is read straight back.
  poly->set_settings(changed);
  EXPECT_EQ(poly->settings().get<settings_detail::LengthUnitScale>().get(), 0.001);
}

}  // namespace
