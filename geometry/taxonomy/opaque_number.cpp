/*
 * Implements the kernel-number wrappers. checked turns an empty pointer into the "Empty opaque
 * number" error. Each coordinate operation builds every result element through the kernel's
 * virtual arithmetic, so the result is a new set of numbers. Element 0's implementation makes the
 * numbers created from doubles. The member templates are defined here and instantiated only for 3
 * and 4 elements.
 */
#include <quorvane/geometry/taxonomy/opaque_number.h>

#include <cmath>
#include <stdexcept>

namespace quorvane {
namespace geom {

namespace {

[[noreturn]] void throw_empty() { throw std::runtime_error("Empty opaque number"); }

kernel_number* checked(std::shared_ptr<kernel_number> const& n) {
  if (!n) throw_empty();
  return n.get();
}

}  // namespace

kernel_number::~kernel_number() = default;

opaque_number::~opaque_number() = default;

kernel_number* opaque_number::data() const { return checked(number_); }

template <std::size_t N>
opaque_number opaque_coordinate<N>::get(std::size_t i) const {
  // Out of range gives an empty number rather than an error.
  return i < N ? elements_[i] : opaque_number();
}

template <std::size_t N>
void opaque_coordinate<N>::set(std::size_t i, opaque_number const& v) {
  if (i < N) elements_[i] = v;
}

template <std::size_t N>
double opaque_coordinate<N>::get_double(std::size_t i) const {
  // An out-of-range index reports the same "Empty opaque number" error as an empty element.
  if (i >= N) throw_empty();
  return elements_[i].data()->to_double();
}

template <std::size_t N>
std::vector<double> opaque_coordinate<N>::to_double() const {
  std::vector<double> values;
  values.reserve(N);
  // Throws at the first empty element, and the values gathered so far are discarded.
  for (auto const& e : elements_) values.push_back(e.data()->to_double());
  return values;
}

template <std::size_t N>
opaque_coordinate<N> opaque_coordinate<N>::operator-() const {
  opaque_coordinate r;
  for (std::size_t i = 0; i < N; ++i) r.elements_[i] = opaque_number(elements_[i].data()->negate());
  return r;
}

template <std::size_t N>
opaque_coordinate<N> opaque_coordinate<N>::operator+(opaque_coordinate const& b) const {
  opaque_coordinate r;
  for (std::size_t i = 0; i < N; ++i) {
    r.elements_[i] = opaque_number(elements_[i].data()->add(b.elements_[i].data()));
  }
  return r;
}

template <std::size_t N>
opaque_coordinate<N> opaque_coordinate<N>::operator-(opaque_coordinate const& b) const {
  opaque_coordinate r;
  for (std::size_t i = 0; i < N; ++i) {
    r.elements_[i] = opaque_number(elements_[i].data()->subtract(b.elements_[i].data()));
  }
  return r;
}

template <std::size_t N>
opaque_coordinate<N> opaque_coordinate<N>::operator*(opaque_number const& s) const {
  opaque_coordinate r;
  for (std::size_t i = 0; i < N; ++i) {
    r.elements_[i] = opaque_number(elements_[i].data()->multiply(s.data()));
  }
  return r;
}

template <std::size_t N>
opaque_coordinate<N> opaque_coordinate<N>::operator/(opaque_number const& s) const {
  opaque_coordinate r;
  for (std::size_t i = 0; i < N; ++i) {
    r.elements_[i] = opaque_number(elements_[i].data()->divide(s.data()));
  }
  return r;
}

template <std::size_t N>
opaque_coordinate<N> opaque_coordinate<N>::scale(double f) const {
  // The scalar is created by element 0's kernel, so element 0 must be non-empty even when it is
  // the only element used.
  opaque_number const s(elements_[0].data()->from_double(f));
  return *this * s;
}

template <std::size_t N>
opaque_number opaque_coordinate<N>::dot(opaque_coordinate const& b) const {
  // The sum stays in the kernel's number type. Each product and partial sum the kernel returns is
  // checked for emptiness before it is used.
  std::shared_ptr<kernel_number> acc = elements_[0].data()->multiply(b.elements_[0].data());
  for (std::size_t i = 1; i < N; ++i) {
    auto const term = elements_[i].data()->multiply(b.elements_[i].data());
    acc = checked(acc)->add(checked(term));
  }
  checked(acc);
  return opaque_number(acc);
}

template <std::size_t N>
double opaque_coordinate<N>::norm() const {
  return std::sqrt(dot(*this).data()->to_double());
}

template <std::size_t N>
opaque_coordinate<N> opaque_coordinate<N>::normalized() const {
  // The length passes through double and is converted back by from_double. For example, (3, 4, 0)
  // has dot 25 and length 5, which gives (0.6, 0.8, 0).
  double const n = std::sqrt(dot(*this).data()->to_double());
  if (n == 0.0) return *this;
  return *this / opaque_number(elements_[0].data()->from_double(n));
}

template <std::size_t N>
opaque_coordinate<N> opaque_coordinate<N>::normalized_by_max_abs() const {
  // For example, (-6, 3, 2) has largest magnitude 6, which gives (-1, 0.5, 2/6).
  double m = 0.0;
  for (auto const& e : elements_) {
    double const v = std::abs(e.data()->to_double());
    if (v > m) m = v;
  }
  if (m == 0.0) return *this;
  return *this / opaque_number(elements_[0].data()->from_double(m));
}

// These instantiations match the header's extern declarations. No other size has definitions.
template class opaque_coordinate<3>;
template class opaque_coordinate<4>;

}  // namespace geom
}  // namespace quorvane
