/*
 * Defines the collections' shared copying, reversing and printing once in a template, explicitly
 * instantiated for the five child types. It also gives each concrete kind its clone, hash and
 * extra printed members. Hashes start from the kind and the children's hashes and mix in the
 * kind's own fields. Clones use the copy constructors, which share the children.
 */
#include <quorvane/geometry/taxonomy/collection.h>

#include <quorvane/geometry/taxonomy/hash_support.h>
#include <quorvane/geometry/taxonomy/matrix4.h>

#include <algorithm>
#include <ostream>

namespace quorvane {
namespace geom {
namespace taxonomy {

// geom_item is default-constructed rather than copied from other, so only the vector of shared
// child pointers carries over.
template <typename T>
collection_base<T>::collection_base(collection_base const& other)
    : geom_item(), children(other.children) {}

template <typename T>
collection_base<T>::~collection_base() = default;

template <typename T>
void collection_base<T>::reverse() {
  // Reversing both the order and each child turns edges a→b, b→c into c→b, b→a.
  std::reverse(children.begin(), children.end());
  for (auto& c : children) c->reverse();
}

template <typename T>
void collection_base<T>::print(std::ostream& os, int indent) const {
  // Prints the kind name, then the placement only when it is not identity, then the children and
  // the kind-specific members, each four spaces deeper.
  os << std::string(indent, ' ') << kind_to_string(this->kind()) << '\n' << std::flush;
  if (matrix && !matrix->is_identity()) matrix->print(os, indent + 4);
  for (auto const& c : children) c->print(os, indent + 4);
  print_impl(os, indent + 4);
}

template <typename T>
void collection_base<T>::print_impl(std::ostream&, int) const {}

// These must match the extern declarations in the header; a new child type needs both.
template class collection_base<geom_item>;
template class collection_base<edge>;
template class collection_base<loop>;
template class collection_base<face>;
template class collection_base<shell>;

loop::~loop() = default;
item* loop::clone_() const { return new loop(*this); }
std::size_t loop::calc_hash() const {
  std::size_t s = hashing::kind_hash(LOOP, hashing::children(children));
  hashing::combine(s, external);
  hashing::combine(s, closed);
  return s;
}

face::~face() = default;
item* face::clone_() const { return new face(*this); }
std::size_t face::calc_hash() const {
  std::size_t s = hashing::kind_hash(FACE, hashing::children(children));
  // A missing basis contributes 0.
  hashing::combine(s, basis ? basis->hash() : std::size_t(0));
  return s;
}
void face::print_impl(std::ostream& os, int indent) const {
  if (basis) {
    os << std::string(indent, ' ') << "basis\n" << std::flush;
    basis->print(os, indent + 4);
  }
}

shell::~shell() = default;
item* shell::clone_() const { return new shell(*this); }
std::size_t shell::calc_hash() const {
  std::size_t s = hashing::kind_hash(SHELL, hashing::children(children));
  hashing::combine(s, closed);
  return s;
}
void shell::print_impl(std::ostream& os, int indent) const {
  // Prints unknown when the flag is unset, else yes or no.
  os << std::string(indent, ' ') << "closed "
     << (closed ? (*closed ? "yes" : "no") : "unknown") << '\n'
     << std::flush;
}

solid::~solid() = default;
item* solid::clone_() const { return new solid(*this); }
std::size_t solid::calc_hash() const {
  // Hashed from children only; the placement is not mixed in.
  return hashing::kind_hash(SOLID, hashing::children(children));
}

loft::~loft() = default;
item* loft::clone_() const { return new loft(*this); }
std::size_t loft::calc_hash() const {
  std::size_t s = hashing::kind_hash(LOFT, hashing::children(children));
  // A missing axis contributes 0.
  hashing::combine(s, axis ? axis->hash() : std::size_t(0));
  return s;
}
void loft::print_impl(std::ostream& os, int indent) const {
  // The axis label is printed even when there is no axis.
  os << std::string(indent, ' ') << "axis\n" << std::flush;
  if (axis) axis->print(os, indent + 4);
}

collection::~collection() = default;
item* collection::clone_() const { return new collection(*this); }
std::size_t collection::calc_hash() const {
  return hashing::kind_hash(COLLECTION, hashing::children(children));
}

boolean_result::~boolean_result() = default;
item* boolean_result::clone_() const { return new boolean_result(*this); }
std::size_t boolean_result::calc_hash() const {
  std::size_t s = hashing::kind_hash(BOOLEAN_RESULT, hashing::children(children));
  // The operation's enum value takes part in the hash alongside the operands.
  hashing::combine(s, static_cast<std::size_t>(operation));
  return s;
}

node::~node() = default;
item* node::clone_() const { return new node(*this); }
// A node hashes its kind and placement only.
std::size_t node::calc_hash() const { return hashing::kind_hash(NODE, hashing::placement(matrix)); }

}  // namespace taxonomy
}  // namespace geom
}  // namespace quorvane
