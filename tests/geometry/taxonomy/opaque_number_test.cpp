/*
 * Tests opaque numbers and fixed-size opaque coordinates over a kernel_number backed by a double.
 * That number logs each value the library converts through from_double. num and coord wrap such
 * numbers, and all numbers share one log. Empty numbers throw "Empty opaque number" when used.
 * Out-of-range get returns empty and out-of-range set does nothing. Arithmetic works element by
 * element and leaves the operands unchanged. scale and normalisation build their factor once
 * through element 0, and a zero vector comes back with its own element pointers.
 */
#include <quorvane/geometry/taxonomy/opaque_number.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <vector>

namespace {

using namespace quorvane::geom;

// A kernel number over double that records which values the library asked it to make.
struct recorded_number : kernel_number {
  // The log pointer may be null. It is passed to every number derived from this one, so one
  // coordinate's results share one log.
  explicit recorded_number(double v, std::vector<double>* made = nullptr) : value(v), log(made) {}
  double value;
  std::vector<double>* log;

  // Makes results of arithmetic without logging them, so the log holds only values converted from
  // double.
  std::shared_ptr<kernel_number> make(double v) const {
    return std::make_shared<recorded_number>(v, log);
  }
  // Reads the other operand as a recorded_number. Every number in these tests comes from num, so
  // the cast holds here.
  static double of(kernel_number const* n) { return static_cast<recorded_number const*>(n)->value; }

  double to_double() const override { return value; }
  std::string to_string() const override {
    std::ostringstream os;
    os << value;
    return os.str();
  }
  std::shared_ptr<kernel_number> add(kernel_number const* o) const override { return make(value + of(o)); }
  std::shared_ptr<kernel_number> subtract(kernel_number const* o) const override {
    return make(value - of(o));
  }
  std::shared_ptr<kernel_number> multiply(kernel_number const* o) const override {
    return make(value * of(o));
  }
  std::shared_ptr<kernel_number> divide(kernel_number const* o) const override {
    return make(value / of(o));
  }
  std::shared_ptr<kernel_number> negate() const override { return make(-value); }
  std::shared_ptr<kernel_number> from_double(double v) const override {
    // Only conversions from double are recorded, which lets the tests count how often the library
    // asks for a factor.
    if (log) log->push_back(v);
    return make(v);
  }
};

opaque_number num(double v, std::vector<double>* log = nullptr) {
  return opaque_number(std::make_shared<recorded_number>(v, log));
}

opaque_coordinate<3> coord(double x, double y, double z, std::vector<double>* log = nullptr) {
  opaque_coordinate<3> c;
  c.set(0, num(x, log));
  c.set(1, num(y, log));
  c.set(2, num(z, log));
  return c;
}

// Passes only if f throws runtime_error with exactly the empty-number message.
void expect_empty_error(std::function<void()> const& f) {
  try {
    f();
    ADD_FAILURE() << "no exception";
  } catch (std::runtime_error const& e) {
    EXPECT_STREQ(e.what(), "Empty opaque number");
  }
}

TEST(OpaqueNumber, EmptyNumbersAndOutOfRangeIndices) {
  expect_empty_error([] { opaque_number().data(); });
  auto c = coord(1, 2, 3);
  // An out-of-range get gives an empty number rather than throwing. get_double on it then throws
  // the empty error.
  EXPECT_TRUE(c.get(5).empty());
  expect_empty_error([&] { c.get_double(5); });
  // An out-of-range set is ignored, so the coordinate still reads {1,2,3}.
  c.set(5, num(9));
  EXPECT_EQ(c.to_double(), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(c.size(), 3u);
  EXPECT_EQ(opaque_coordinate<4>().size(), 4u);
  // A default coordinate has N empty elements, so converting it throws.
  expect_empty_error([] { opaque_coordinate<4>().to_double(); });
}

TEST(OpaqueNumber, Arithmetic) {
  auto const a = coord(1, 2, 3), b = coord(4, 5, 6);
  EXPECT_EQ((a + b).to_double(), (std::vector<double>{5, 7, 9}));
  EXPECT_EQ((b - a).to_double(), (std::vector<double>{3, 3, 3}));
  EXPECT_EQ((-a).to_double(), (std::vector<double>{-1, -2, -3}));
  EXPECT_EQ((a * num(2)).to_double(), (std::vector<double>{2, 4, 6}));
  EXPECT_EQ((b / num(2)).to_double(), (std::vector<double>{2, 2.5, 3}));
  // 1*4 + 2*5 + 3*6 = 32.
  EXPECT_EQ(a.dot(b).data()->to_double(), 32);
  EXPECT_DOUBLE_EQ(coord(3, 4, 0).norm(), 5);
  EXPECT_EQ(a.to_double(), (std::vector<double>{1, 2, 3}));  // operands unchanged
  auto shared = opaque_coordinate<3>::as_number(a.get(1));
  // as_number wraps the same shared element rather than a copy.
  EXPECT_EQ(shared.shared(), a.get(1).shared());
}

TEST(OpaqueNumber, EmptyOperandElementThrows) {
  auto const a = coord(1, 2, 3);
  auto b = coord(1, 2, 3);
  // An empty element in either operand, or an empty scalar, makes the whole operation throw.
  b.set(1, opaque_number());
  expect_empty_error([&] { a + b; });
  expect_empty_error([&] { a.dot(b); });
  expect_empty_error([&] { a * opaque_number(); });
}

TEST(OpaqueNumber, ScaleAsksElementZeroForTheFactor) {
  std::vector<double> made;
  auto const c = coord(1, -2, 3, &made);
  EXPECT_EQ(c.scale(2).to_double(), (std::vector<double>{2, -4, 6}));
  // The factor 2 is converted once, through element 0's from_double, then multiplied into each
  // element.
  EXPECT_EQ(made, (std::vector<double>{2}));
  auto empty_first = coord(1, 2, 3);
  empty_first.set(0, opaque_number());
  // With element 0 empty there is nothing to convert the factor through, so scale throws.
  expect_empty_error([&] { empty_first.scale(2); });
}

TEST(OpaqueNumber, Normalisation) {
  std::vector<double> made;
  auto const c = coord(-4, 2, 1, &made);
  // The largest absolute value of (-4,2,1) is 4. It is converted once and divides each element.
  EXPECT_EQ(c.normalized_by_max_abs().to_double(), (std::vector<double>{-1, 0.5, 0.25}));
  EXPECT_EQ(made, (std::vector<double>{4}));
  // The length of (3,0,4) is 5, giving 0.6 and 0.8.
  auto const unit = coord(3, 0, 4).normalized().to_double();
  EXPECT_DOUBLE_EQ(unit[0], 0.6);
  EXPECT_DOUBLE_EQ(unit[2], 0.8);

  auto const zero = coord(0, 0, 0);
  auto const same = zero.normalized();
  auto const same_too = zero.normalized_by_max_abs();
  for (std::size_t i = 0; i < 3; ++i) {
    // A zero vector is returned unchanged, with the very same element pointers, by both
    // normalisations.
    EXPECT_EQ(same.get(i).shared(), zero.get(i).shared());
    EXPECT_EQ(same_too.get(i).shared(), zero.get(i).shared());
  }
  // NaN never becomes the maximum; a NaN length still divides.
  auto const with_nan = coord(NAN, 2, 1).normalized_by_max_abs().to_double();
  // The NaN is skipped, so the maximum is 2 and element 1 becomes 1.
  EXPECT_EQ(with_nan[1], 1);
  // The length of (NaN,0,0) is NaN, and 0 divided by NaN gives NaN.
  EXPECT_TRUE(std::isnan(coord(NAN, 0, 0).normalized().get_double(1)));
}

}  // namespace
