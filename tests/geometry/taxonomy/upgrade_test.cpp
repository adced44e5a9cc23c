/*
 * Tests the taxonomy's upgrade casts. dcast turns a curve into an edge, an edge or curve into a
 * loop, and a curve or loop into a face; it returns an item already of the wanted type unchanged,
 * and null when no upgrade applies. cast throws instead of returning null. The file also checks
 * angle_on_circle and the turning of a loop into a cached piecewise function of spans. The
 * UpgradeLog fixture serves the tests that count the warnings and errors logged for unsupported
 * edges.
 */
#include <quorvane/geometry/taxonomy/matrix4.h>
#include <quorvane/geometry/taxonomy/style.h>
#include <quorvane/geometry/taxonomy/upgrade.h>
#include <quorvane/parse/core/logger.h>

#include <gtest/gtest.h>

#include "geometry/geometry_test_support.h"

#include <cmath>

namespace {

using namespace quorvane::geom::taxonomy;
using namespace geometry_test_support;
using quorvane::logger;
using Eigen::Vector3d;

// Named fixture over root_log_records for the tests that read logger::root() messages.
class UpgradeLog : public root_log_records {};

TEST(Upgrade, CurvesBecomeEdges) {
  auto c = std::make_shared<circle>();
  c->radius = 1;
  // The edge holds the circle itself as basis, with parameter trims from 0 to the value below, no
  // matrix and curve_sense false.
  auto e = dcast<edge>(std::shared_ptr<item>(c));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->basis, c);
  EXPECT_EQ(std::get<double>(e->start), 0.0);
  EXPECT_EQ(std::get<double>(e->end), 6.283185307179586);
  EXPECT_FALSE(e->matrix);
  EXPECT_FALSE(e->curve_sense);

  auto l = dcast<edge>(std::shared_ptr<item>(std::make_shared<line>()));
  ASSERT_TRUE(l);
  // A line's upgraded edge keeps both trims at variant index 0, where the circle's got parameters.
  EXPECT_EQ(l->start.index(), 0u);
  EXPECT_EQ(l->end.index(), 0u);

  // offset_curve and null have no edge upgrade; an edge comes back as the same object.
  EXPECT_FALSE(dcast<edge>(std::shared_ptr<item>(std::make_shared<offset_curve>())));
  EXPECT_FALSE(dcast<edge>(std::shared_ptr<item>()));
  auto existing = std::make_shared<edge>(pt(0, 0, 0), pt(1, 0, 0));
  EXPECT_EQ(dcast<edge>(std::shared_ptr<item>(existing)), existing);
}

TEST(Upgrade, EdgesAndCurvesBecomeLoops) {
  auto e = std::make_shared<edge>(pt(0, 0, 0), pt(1, 0, 0));
  // An edge becomes a one-edge loop that holds that very edge.
  auto l = dcast<loop>(std::shared_ptr<item>(e));
  ASSERT_TRUE(l);
  ASSERT_EQ(l->children.size(), 1u);
  EXPECT_EQ(l->children[0], e);
  // A face is not turned back into a loop, and dcast does not turn a loop into a piecewise
  // function.
  EXPECT_FALSE(dcast<loop>(std::shared_ptr<item>(std::make_shared<face>())));
  auto lp = std::make_shared<loop>();
  EXPECT_EQ(dcast<loop>(std::shared_ptr<item>(lp)), lp);
  EXPECT_FALSE(dcast<piecewise_function>(std::shared_ptr<item>(lp)));
}

TEST(Upgrade, CircleBecomesFace) {
  auto c = std::make_shared<circle>();
  auto f = dcast<face>(std::shared_ptr<item>(c));
  ASSERT_TRUE(f);
  ASSERT_EQ(f->children.size(), 1u);
  // Through dcast the circle's single loop is marked external, while the direct call below leaves
  // it unmarked, so the flag comes from the dcast path.
  EXPECT_EQ(f->children[0]->external, true);
  ASSERT_EQ(f->children[0]->children.size(), 1u);
  EXPECT_EQ(f->children[0]->children[0]->basis, c);
  auto direct = curve_to_face_upgrade_impl(c);
  ASSERT_TRUE(direct);
  EXPECT_FALSE((*direct)->children[0]->external);
  // A point is not a curve, so the direct upgrade gives an empty result.
  EXPECT_FALSE(curve_to_face_upgrade_impl(std::make_shared<point3>()));
}

TEST(Upgrade, LoopToFaceMovesPlacementToTheFace) {
  auto l = std::make_shared<loop>();
  l->children.push_back(std::make_shared<edge>(pt(0, 0, 0), pt(1, 0, 0)));
  l->matrix = std::make_shared<matrix4>();
  l->orientation = false;
  l->tags = std::vector<std::string>{"a"};
  // The matrix moves to the face; a new inner loop copies orientation, tags and edges, is marked
  // external and has no matrix, while the original loop stays unmarked.
  auto f = dcast<face>(std::shared_ptr<item>(l));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->matrix, l->matrix);
  auto const& inner = *f->children[0];
  EXPECT_NE(&inner, l.get());
  EXPECT_FALSE(inner.matrix);
  EXPECT_EQ(inner.orientation, false);
  EXPECT_EQ(inner.external, true);
  EXPECT_EQ(inner.tags, l->tags);
  EXPECT_EQ(inner.children[0], l->children[0]);
  EXPECT_FALSE(l->external);
}

TEST(Upgrade, Cast) {
  try {
    // A null item throws with exactly this message.
    cast<geom_item>(std::shared_ptr<item>());
    ADD_FAILURE() << "no exception";
  } catch (std::runtime_error const& e) {
    EXPECT_STREQ(e.what(), "Unexpected topology");
  }
  // A wrong type throws as well; the right type comes back as the same pointer.
  EXPECT_THROW(cast<style>(std::shared_ptr<item>(std::make_shared<line>())), std::runtime_error);
  auto s = std::make_shared<style>();
  EXPECT_EQ(cast<style>(std::shared_ptr<item>(s)), s);
}

TEST(Upgrade, AngleOnCircleUsesItsFrame) {
  auto c = std::make_shared<circle>();
  c->radius = 1;
  // Centre 5 0 0, axis along world z, local x along world y: 5 3 0 lies on local x at angle 0 and
  // 4 0 0 on local y at a quarter turn, and the distance from the centre does not matter.
  c->matrix = std::make_shared<matrix4>(Vector3d(5, 0, 0), Vector3d::UnitZ(), Vector3d::UnitY());
  EXPECT_NEAR(angle_on_circle(c, pt(5, 3, 0)), 0, 1e-12);
  EXPECT_NEAR(angle_on_circle(c, pt(4, 0, 0)), pi / 2, 1e-12);
}

TEST_F(UpgradeLog, LoopOfStraightEdgesBecomesCachedPiecewiseFunction) {
  // A 3-4-5 right triangle gives span lengths 3, 4 and 5 and an end parameter of 12.
  auto a = pt(0, 0, 0), b = pt(3, 0, 0), c = pt(3, 4, 0);
  auto l = std::make_shared<loop>();
  l->children = {std::make_shared<edge>(a, b), std::make_shared<edge>(b, c),
                 std::make_shared<edge>(c, a)};
  auto f = loop_to_function_item_upgrade_impl(l);
  ASSERT_TRUE(f);
  auto const& spans = (*f)->spans();
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_DOUBLE_EQ(spans[0]->length(), 3);
  EXPECT_DOUBLE_EQ(spans[1]->length(), 4);
  EXPECT_DOUBLE_EQ(spans[2]->length(), 5);
  EXPECT_DOUBLE_EQ((*f)->end(), 12);
  auto const& first = static_cast<functor_item const&>(*spans[0]);
  // Straight spans carry type_group 5 and type_code 1; the circular span below expects type_code
  // 2.
  EXPECT_EQ(first.type_group, 5);
  EXPECT_EQ(first.type_code, 1);
  // Evaluating at 1 puts the frame's translation column at 1 0 0, one unit along the first edge,
  // so the parameter is arc length.
  Eigen::Matrix4d const m = (*first.fn)(1.0);
  EXPECT_LT((m.block<3, 1>(0, 3) - Vector3d(1, 0, 0)).norm(), 1e-12);
  // A second call returns the cached function, and nothing is logged.
  EXPECT_EQ(loop_to_function_item_upgrade_impl(l), f);
  EXPECT_EQ(logger::root().messages().size(), 0u);
}

TEST_F(UpgradeLog, CircularEdgeLengthIsNotReduced) {
  auto c = std::make_shared<circle>();
  c->radius = 2;
  auto e = std::make_shared<edge>();
  e->basis = c;
  // Start 350 and end 10 degrees: the span covers 340 degrees instead of the 20 across zero, so
  // its length is 2 times 340 degrees in radians.
  e->start = 350 * pi / 180;
  e->end = 10 * pi / 180;
  auto l = std::make_shared<loop>();
  l->children = {e};
  auto f = loop_to_function_item_upgrade_impl(l);
  ASSERT_TRUE(f);
  EXPECT_NEAR((*f)->length(), 2 * 340 * pi / 180, 1e-12);
  EXPECT_EQ(static_cast<functor_item const&>(*(*f)->spans()[0]).type_code, 2);

  // A blank start trim makes the conversion fail with nothing cached and nothing logged.
  e->start = boost::blank();
  auto blank_trim = std::make_shared<loop>();
  blank_trim->children = {e};
  EXPECT_FALSE(loop_to_function_item_upgrade_impl(blank_trim));
  EXPECT_FALSE(blank_trim->cached_function);
  EXPECT_EQ(logger::root().messages().size(), 0u);
}

TEST_F(UpgradeLog, UnsupportedEdgesAreLogged) {
  auto ell = std::make_shared<ellipse>();
  auto over_ellipse = std::make_shared<edge>(pt(0, 0, 0), pt(1, 0, 0));
  over_ellipse->basis = ell;
  auto l = std::make_shared<loop>();
  l->children = {over_ellipse};
  // An edge over an ellipse still converts, with one warning that it is treated as straight.
  EXPECT_TRUE(loop_to_function_item_upgrade_impl(l));
  EXPECT_EQ(logger::root().count("UNS020"), 1u);
  EXPECT_EQ(logger::root().messages().at(0).message,
            "Basis curve not supported - edge is treated as a straight line edge");
  EXPECT_EQ(logger::root().messages().at(0).severity, logger::warning);

  auto param = std::make_shared<edge>();
  param->basis = std::make_shared<line>();
  param->start = 0.0;
  param->end = 1.0;
  auto bad = std::make_shared<loop>();
  bad->children = {std::make_shared<edge>(pt(0, 0, 0), pt(1, 0, 0)), param};
  // A line edge trimmed by parameters fails the whole loop and logs one error, even though the
  // first edge alone would convert.
  EXPECT_FALSE(loop_to_function_item_upgrade_impl(bad));
  EXPECT_FALSE(bad->cached_function);
  EXPECT_EQ(logger::root().count("UNS021"), 1u);
  EXPECT_EQ(logger::root().messages().back().message, "Basis curve not supported");
  EXPECT_EQ(logger::root().messages().back().severity, logger::error);
}

}  // namespace
