/*
 * Tests the function items, which are spans over a parameter range: their ranges, fixed per-class
 * hashes, cloning, and the 4x4 frames that the edge functions return. The helpers build functor
 * spans of a given length and chain them into piecewise functions. The composite functions are
 * then built from those piecewise functions. A piecewise range starts at its start value and runs
 * over the sum of its span lengths. Gradient and cant functions take the overlap of their parts,
 * and an offset function keeps its basis's range. The line and circle spans are evaluated at
 * arc-length parameters, and the tests check position and axis columns.
 */
#include <quorvane/geometry/taxonomy/function_item.h>
#include <quorvane/geometry/taxonomy/matrix4.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace quorvane::geom::taxonomy;
using Eigen::Vector3d;

std::shared_ptr<functor_item> span_of(double length) {
  auto f = std::make_shared<functor_item>();
  f->length_ = length;
  return f;
}

// Spans keep the order of the given lengths, and end = start + sum of lengths. For example, start
// 2 with {1, 2.5} gives length 3.5 and end 5.5.
std::shared_ptr<piecewise_function> piecewise_of_lengths(double start, std::vector<double> const& lengths) {
  piecewise_function::spans_t spans;
  for (double l : lengths) spans.push_back(span_of(l));
  return std::make_shared<piecewise_function>(start, spans);
}

TEST(FunctionItem, PiecewiseRanges) {
  // With no spans the length is 0, so the end falls back to the start.
  auto const empty = piecewise_of_lengths(5, {});
  EXPECT_TRUE(empty->is_empty());
  EXPECT_EQ(empty->length(), 0);
  EXPECT_EQ(empty->end(), 5);
  auto const p = piecewise_of_lengths(2, {1, 2.5});
  EXPECT_EQ(p->start(), 2);
  EXPECT_EQ(p->length(), 3.5);
  EXPECT_EQ(p->end(), 5.5);
  EXPECT_EQ(span_of(4)->start(), 0);
  EXPECT_EQ(span_of(4)->length(), 4);
}

TEST(FunctionItem, PartsConstructorConcatenatesSpans) {
  auto const p1 = piecewise_of_lengths(100, {1, 2});
  auto const p2 = piecewise_of_lengths(-7, {3});
  // This constructor ignores the parts' own starts (100 and -7) and shares their span pointers in
  // order. The end is therefore 0 + 1 + 2 + 3 = 6.
  piecewise_function joined(0, std::vector<std::shared_ptr<piecewise_function>>{p1, p2});
  ASSERT_EQ(joined.spans().size(), 3u);
  EXPECT_EQ(joined.spans()[0], p1->spans()[0]);
  EXPECT_EQ(joined.spans()[2], p2->spans()[0]);
  EXPECT_EQ(joined.end(), 6);
}

TEST(FunctionItem, CompositeRangesIntersect) {
  auto const h = piecewise_of_lengths(0, {100});
  auto const v = piecewise_of_lengths(10, {110});
  // h covers [0,100] and v covers [10,120]. The gradient takes the overlap [10,100], so its length
  // is 90.
  auto const g = std::make_shared<gradient_function>(h, v);
  EXPECT_EQ(g->start(), 10);
  EXPECT_EQ(g->end(), 100);
  EXPECT_EQ(g->length(), 90);
  // The overlap of [10,100] and [20,220] is [20,100].
  cant_function c(g, piecewise_of_lengths(20, {200}));
  EXPECT_EQ(c.start(), 20);
  EXPECT_EQ(c.end(), 100);
  // The offset range follows the basis g. The second function covers [-50,950], which contains g's
  // range anyway.
  offset_function o(g, piecewise_of_lengths(-50, {1000}));
  EXPECT_EQ(o.start(), 10);
  EXPECT_EQ(o.end(), 100);
  EXPECT_EQ(o.get_basis(), g);
}

// Each pair differs in contents, including null and empty members, yet both items must give the
// same pinned value. This means these hashes depend only on the class.
TEST(FunctionItem, FixedHashesPerClass) {
  auto const h = piecewise_of_lengths(0, {1});
  auto const g = std::make_shared<gradient_function>(h, h);
  struct row {
    char const* name;
    std::shared_ptr<item> a, b;
    std::size_t expected;
  } const rows[] = {
      {"functor", span_of(1), span_of(2), 0xeee6cd1b9515e5ea},
      {"piecewise", piecewise_of_lengths(0, {}), piecewise_of_lengths(3, {4}), 0x9a0a1cd2c1177bce},
      {"gradient", g, std::make_shared<gradient_function>(h, piecewise_of_lengths(1, {})), 0x43eade58e000ed01},
      {"cant", std::make_shared<cant_function>(g, h), std::make_shared<cant_function>(g, nullptr),
       0xed016d23cb1560a8},
      {"offset", std::make_shared<offset_function>(h, h),
       std::make_shared<offset_function>(g, nullptr), 0xfeac4831a13730bb},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.a->hash(), r.expected);
    EXPECT_EQ(r.b->hash(), r.expected);
  }
  EXPECT_EQ(span_of(1)->kind(), 26);
  EXPECT_EQ(g->kind(), 28);
}

TEST(FunctionItem, CloneSharesMembers) {
  auto f = span_of(3);
  // The clone is expected to hold the same fn pointer, not a copy of the function.
  f->fn = std::make_shared<line_edge_function>();
  f->type_group = 5;
  f->type_code = 1;
  std::unique_ptr<item> c(f->clone_());
  auto const& g = static_cast<functor_item const&>(*c);
  EXPECT_EQ(g.id, f->id);
  EXPECT_EQ(g.fn, f->fn);
  EXPECT_EQ(g.type_code, 1);
  EXPECT_EQ(g.length(), 3);
}

TEST(FunctionItem, LineSpan) {
  line_edge_function f(Vector3d(1, 1, 0), Vector3d(0, 2, 0));
  // Position = origin + u * direction = (1,1,0) + 1.5*(0,2,0) = (1,4,0). The x column is the unit
  // direction, and z stays up.
  Eigen::Matrix4d const m = f(1.5);
  EXPECT_LT((m.block<3, 1>(0, 3) - Vector3d(1, 4, 0)).norm(), 1e-12);
  EXPECT_LT((m.block<3, 1>(0, 0) - Vector3d(0, 1, 0)).norm(), 1e-12);
  EXPECT_LT((m.block<3, 1>(0, 2) - Vector3d(0, 0, 1)).norm(), 1e-12);
  EXPECT_EQ(m.row(3), Eigen::RowVector4d(0, 0, 0, 1));
  // A zero origin along +X at u = 0 reproduces the identity exactly.
  EXPECT_EQ(line_edge_function(Vector3d::Zero(), Vector3d::UnitX())(0), Eigen::Matrix4d::Identity());
}

TEST(FunctionItem, CircleSpan) {
  auto c = std::make_shared<circle>();
  c->radius = 2;
  circle_edge_function f(c, 0);
  Eigen::Matrix4d const m = f(0);
  EXPECT_LT((m.block<3, 1>(0, 3) - Vector3d(2, 0, 0)).norm(), 1e-12);
  EXPECT_LT((m.block<3, 1>(0, 0) - Vector3d(0, 1, 0)).norm(), 1e-12);
  double const quarter = std::acos(-1.0);  // arc length of a quarter turn at radius 2
  Eigen::Matrix4d const q = f(quarter);
  EXPECT_LT((q.block<3, 1>(0, 3) - Vector3d(0, 2, 0)).norm(), 1e-12);
  EXPECT_LT((q.block<3, 1>(0, 0) - Vector3d(-1, 0, 0)).norm(), 1e-12);

  // Placed at height 3 with local x mapped to +Y, so local y becomes Z x Y = -X. The start point
  // (2,0,0) maps to (0,2,3), and the tangent (0,1,0) maps to (-1,0,0).
  c->matrix = std::make_shared<matrix4>(Vector3d(0, 0, 3), Vector3d::UnitZ(), Vector3d::UnitY());
  Eigen::Matrix4d const placed = f(0);
  EXPECT_LT((placed.block<3, 1>(0, 3) - Vector3d(0, 2, 3)).norm(), 1e-12);
  EXPECT_LT((placed.block<3, 1>(0, 0) - Vector3d(-1, 0, 0)).norm(), 1e-12);
}

TEST(FunctionItem, EmptyLambdaThrows) {
  lambda_span_function empty;
  // A default-constructed span holds no callable. Calling it throws std::bad_function_call from
  // the wrapped std::function.
  EXPECT_THROW(empty(0), std::bad_function_call);
  lambda_span_function one([](double u) {
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m(0, 3) = u;
    return m;
  });
  // The callable's matrix is returned as it is: column 3 of row 0 carries u.
  EXPECT_EQ(one(2.5)(0, 3), 2.5);
}

}  // namespace
