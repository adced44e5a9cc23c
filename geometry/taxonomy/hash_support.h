// Building blocks of the item hashes, shared by the item sources of this folder. The
// values follow Boost's hash_combine and value hashes, so stored hashes stay
// comparable across builds. Internal: not part of the installed interface.
#ifndef QUORVANE_GEOMETRY_TAXONOMY_HASH_SUPPORT_H
#define QUORVANE_GEOMETRY_TAXONOMY_HASH_SUPPORT_H

#include <quorvane/geometry/taxonomy/eigen_base.h>
#include <quorvane/geometry/taxonomy/item.h>

#include <boost/container_hash/hash.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {
namespace geom {
namespace taxonomy {
namespace hashing {

inline void combine(std::size_t& seed, std::size_t v) { boost::hash_combine(seed, v); }
inline void combine(std::size_t& seed, double v) { boost::hash_combine(seed, v); }
inline void combine(std::size_t& seed, int v) {
  boost::hash_combine(seed, static_cast<std::size_t>(v));
}
inline void combine(std::size_t& seed, std::string const& v) { boost::hash_combine(seed, v); }
// Unset 0, false 1, true 2.
inline void combine(std::size_t& seed, std::optional<bool> const& v) {
  combine(seed, static_cast<std::size_t>(v ? (*v ? 2 : 1) : 0));
}
// By identity: Boost's pointer hash of the address.
inline void combine(std::size_t& seed, void const* p) {
  boost::hash_combine(seed, p);
}

// Hash of the stored components: rows + cols, then std::hash of each stored value.
template <typename T>
std::size_t components(eigen_base<T> const& v) {
  std::size_t seed = 0;
  combine(seed, static_cast<std::size_t>(T::RowsAtCompileTime + T::ColsAtCompileTime));
  if (v.components_) {
    T const& m = *v.components_;
    for (Eigen::Index i = 0; i < m.size(); ++i) combine(seed, std::hash<double>()(m.data()[i]));
  }
  return seed;
}

// The placement component hash: an empty pointer counts as a matrix storing nothing.
template <typename M>
std::size_t placement(std::shared_ptr<M> const& m) {
  if (m) return components<Eigen::Matrix4d>(*m);
  return components(eigen_base<Eigen::Matrix4d>());
}

// Boost's hash of the tuple (kind, c mod 2^32).
inline std::size_t kind_hash(kinds k, std::size_t c) {
  std::size_t seed = 0;
  combine(seed, static_cast<std::size_t>(k));
  combine(seed, static_cast<std::size_t>(static_cast<std::uint32_t>(c)));
  return seed;
}

// The combined cached hashes of the children, in order.
template <typename T>
std::size_t children(std::vector<std::shared_ptr<T>> const& items) {
  std::size_t seed = 0;
  for (auto const& c : items) combine(seed, c->hash());
  return seed;
}

}  // namespace hashing
}  // namespace taxonomy
}  // namespace geom
}  // namespace quorvane

#endif
