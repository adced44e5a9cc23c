// Numbers owned by a geometry kernel, held without knowing their type. A kernel
// implements `kernel_number`; `opaque_number` shares one such number and
// `opaque_coordinate<N>` (N = 3 or 4) groups N of them with the arithmetic geometry code
// needs. All arithmetic happens in the kernel's number type; only the double
// conversions pass through doubles. Copies share the numbers. Operations never change
// their operands; a kernel's numbers are used from one thread at a time.
#ifndef QUORVANE_GEOMETRY_TAXONOMY_OPAQUE_NUMBER_H
#define QUORVANE_GEOMETRY_TAXONOMY_OPAQUE_NUMBER_H

#include <quorvane/geometry/taxonomy/export.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace geom {

class QUORVANE_GEOMETRY_API kernel_number {
 public:
  virtual ~kernel_number();
  virtual double to_double() const = 0;
  // Exact text of the number, for the kernel's own diagnostics.
  virtual std::string to_string() const = 0;
  virtual std::shared_ptr<kernel_number> add(kernel_number const* other) const = 0;
  virtual std::shared_ptr<kernel_number> subtract(kernel_number const* other) const = 0;
  virtual std::shared_ptr<kernel_number> multiply(kernel_number const* other) const = 0;
  virtual std::shared_ptr<kernel_number> divide(kernel_number const* other) const = 0;
  virtual std::shared_ptr<kernel_number> negate() const = 0;
  // A new number of the same implementation holding v.
  virtual std::shared_ptr<kernel_number> from_double(double v) const = 0;
};

class QUORVANE_GEOMETRY_API opaque_number {
 public:
  opaque_number() = default;
  explicit opaque_number(std::shared_ptr<kernel_number> number) : number_(std::move(number)) {}
  virtual ~opaque_number();

  // The held number; throws std::runtime_error "Empty opaque number" when empty.
  kernel_number* data() const;
  bool empty() const { return !number_; }
  std::shared_ptr<kernel_number> const& shared() const { return number_; }

 private:
  std::shared_ptr<kernel_number> number_;
};

// Every operation that needs an element's number throws std::runtime_error "Empty opaque
// number" when it is empty, checking in element order before using it.
template <std::size_t N>
class QUORVANE_GEOMETRY_API opaque_coordinate {
 public:
  static opaque_number as_number(opaque_number n) { return n; }

  std::size_t size() const { return N; }
  // An empty number when i >= N.
  opaque_number get(std::size_t i) const;
  // Does nothing when i >= N.
  void set(std::size_t i, opaque_number const& v);
  // Throws for i >= N or an empty element.
  double get_double(std::size_t i) const;
  std::vector<double> to_double() const;

  opaque_coordinate operator-() const;
  opaque_coordinate operator+(opaque_coordinate const& b) const;
  opaque_coordinate operator-(opaque_coordinate const& b) const;
  opaque_coordinate operator*(opaque_number const& s) const;
  opaque_coordinate operator/(opaque_number const& s) const;
  // Multiplies by a number of value f made by element 0.
  opaque_coordinate scale(double f) const;
  opaque_number dot(opaque_coordinate const& b) const;
  double norm() const;
  // Divided by the length; a zero-length coordinate is returned unchanged (shared).
  opaque_coordinate normalized() const;
  // Divided by the largest absolute element; unchanged when that is 0.
  opaque_coordinate normalized_by_max_abs() const;

 private:
  std::array<opaque_number, N> elements_;
};

extern template class QUORVANE_GEOMETRY_API opaque_coordinate<3>;
extern template class QUORVANE_GEOMETRY_API opaque_coordinate<4>;

}  // namespace geom
}  // namespace quorvane

#endif
