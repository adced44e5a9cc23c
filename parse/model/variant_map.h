// Non-owning map views through which a model reads and changes its GlobalId map and its
// instance map without knowing which storage holds the instances.
//
// variant_map<A, B> points at nothing (no storage), at an in-memory container A or at a
// key-value view B; it owns neither. B may be void while a map has no key-value form.
// map_transformer and set_to_map_transformer present a container of stored values (shared
// instance data, stored numbers) as a map to instance handles.
//
// Views are plain values that live as long as the storage they point into. No locks:
// changing a model's maps is part of changing the model, one thread at a time.
#ifndef QUORVANE_PARSE_MODEL_VARIANT_MAP_H
#define QUORVANE_PARSE_MODEL_VARIANT_MAP_H

#include <quorvane/parse/core/express.h>
#include <quorvane/plugin/cxx_standard.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

namespace quorvane {

// How a variant_map reaches into one kind of container. The default expects the container
// to present the map interface itself (as the transformers below do).
template <typename A>
struct map_access {
  using key_type = typename A::key_type;
  using iterator = typename A::iterator;
  using value_type = std::pair<key_type const, express::base>;

  static iterator begin(A& a) { return a.begin(); }
  static iterator end(A& a) { return a.end(); }
  static iterator find(A& a, key_type const& k) { return a.find(k); }
  static std::pair<iterator, bool> insert(A& a, value_type const& v) { return a.insert(v); }
  static std::size_t erase(A& a, key_type const& k) { return a.erase(k); }
  static std::size_t erase(A& a, iterator const& it) { return a.erase(it); }
  static value_type get(iterator const& it) { return *it; }
};

namespace detail {
template <typename B>
struct view_iterator {
  using type = typename map_access<B>::iterator;
};
// A map without key-value form: its iterator alternative can never be held.
template <>
struct view_iterator<void> {
  using type = std::monostate;
};
}  // namespace detail

template <typename A, typename B = void>
class variant_map {
 public:
  using key_type = typename map_access<A>::key_type;
  using value_type = std::pair<key_type const, express::base>;

  class iterator {
   public:
    using storage_type = std::variant<typename map_access<A>::iterator,
                                      typename detail::view_iterator<B>::type>;

    iterator() = default;
    explicit iterator(storage_type it) : it_(std::move(it)) {}
    iterator(iterator const& o) : it_(o.it_) {}
    iterator(iterator&&) noexcept = default;
    iterator& operator=(iterator const& o) {
      it_ = o.it_;
      cache_.reset();
      return *this;
    }
    iterator& operator=(iterator&&) noexcept = default;

    value_type operator*() const {
      if (it_.index() == 0) return map_access<A>::get(std::get<0>(it_));
      return get_view_(std::get<1>(it_));
    }
    // The pointee stays valid until the next arrow on this iterator or its destruction.
    value_type const* operator->() {
      cache_ = std::make_unique<value_type>(**this);
      return cache_.get();
    }
    iterator& operator++() {
      std::visit([](auto& i) { advance_(i); }, it_);
      return *this;
    }
    bool operator==(iterator const& o) const { return it_ == o.it_; }
    bool operator!=(iterator const& o) const { return !(*this == o); }

    storage_type const& position() const { return it_; }

   private:
    template <typename I>
    static void advance_(I& i) {
      if constexpr (!std::is_same_v<I, std::monostate>) ++i;
    }
    template <typename I>
    static value_type get_view_(I const& i) {
      if constexpr (std::is_same_v<I, std::monostate>) {
        (void)i;
        throw std::bad_variant_access();
      } else {
        return map_access<B>::get(i);
      }
    }

    storage_type it_;
    std::unique_ptr<value_type> cache_;
  };

  variant_map() = default;
  explicit variant_map(A* a) : target_(a) {}

  void reset() { target_ = std::monostate{}; }
  void point_at(A* a) { target_ = a; }
  template <typename V = B, typename = std::enable_if_t<!std::is_void_v<V>>>
  void point_at_view(V* b) {
    target_.template emplace<2>(b);
  }
  bool is_set() const { return target_.index() != 0; }

  iterator begin() const {
    return dispatch_([](auto& c) { return wrap_(access_of_(c).begin(c)); });
  }
  iterator end() const {
    return dispatch_([](auto& c) { return wrap_(access_of_(c).end(c)); });
  }
  iterator find(key_type const& k) const {
    return dispatch_([&k](auto& c) { return wrap_(access_of_(c).find(c, k)); });
  }
  std::pair<iterator, bool> insert(value_type const& v) {
    if (target_.index() == 0) return {iterator(), false};
    return dispatch_pair_([&v](auto& c) {
      auto r = access_of_(c).insert(c, v);
      return std::make_pair(wrap_(std::move(r.first)), r.second);
    });
  }
  std::size_t erase(key_type const& k) {
    if (target_.index() == 0) return 0;
    return dispatch_count_([&k](auto& c) { return access_of_(c).erase(c, k); });
  }
  std::size_t erase(iterator const& it) {
    if (target_.index() == 0 || it.position().index() + 1 != target_.index()) return 0;
    if (target_.index() == 1) return map_access<A>::erase(*std::get<1>(target_), std::get<0>(it.position()));
    return erase_view_(it);
  }

 private:
  using b_pointer = std::conditional_t<std::is_void_v<B>, void*, B*>;

  template <typename C>
  static map_access<C> access_of_(C&) {
    return {};
  }
  template <typename I>
  static iterator wrap_(I&& i) {
    using storage_type = typename iterator::storage_type;
    if constexpr (std::is_same_v<std::decay_t<I>, typename map_access<A>::iterator>) {
      return iterator(storage_type(std::in_place_index<0>, std::forward<I>(i)));
    } else {
      return iterator(storage_type(std::in_place_index<1>, std::forward<I>(i)));
    }
  }

  // Calls f with the held container, or returns the empty iterator without one.
  template <typename F>
  iterator dispatch_(F&& f) const {
    switch (target_.index()) {
      case 1:
        return f(*std::get<1>(target_));
      case 2:
        if constexpr (!std::is_void_v<B>) return f(*std::get<2>(target_));
        break;
      default:
        break;
    }
    return iterator();
  }
  template <typename F>
  std::pair<iterator, bool> dispatch_pair_(F&& f) {
    if (target_.index() == 1) return f(*std::get<1>(target_));
    if constexpr (!std::is_void_v<B>) {
      if (target_.index() == 2) return f(*std::get<2>(target_));
    }
    return {iterator(), false};
  }
  template <typename F>
  std::size_t dispatch_count_(F&& f) {
    if (target_.index() == 1) return f(*std::get<1>(target_));
    if constexpr (!std::is_void_v<B>) {
      if (target_.index() == 2) return f(*std::get<2>(target_));
    }
    return 0;
  }
  std::size_t erase_view_(iterator const& it) {
    if constexpr (std::is_void_v<B>) {
      (void)it;
      return 0;
    } else {
      return map_access<B>::erase(*std::get<2>(target_), std::get<1>(it.position()));
    }
  }

  std::variant<std::monostate, A*, b_pointer> target_;
};

namespace detail {

// What the transformers' iterators share: an underlying iterator It, the borrowed
// function F that makes a handle of what it stands on, and the value operator-> points
// at (rebuilt on each call, dropped on copy). D supplies operator*.
template <typename D, typename It, typename F, typename V>
class transforming_iterator {
 public:
  transforming_iterator() = default;
  transforming_iterator(It it, F const* f) : it_(std::move(it)), f_(f) {}
  transforming_iterator(transforming_iterator const& o) : it_(o.it_), f_(o.f_) {}
  transforming_iterator& operator=(transforming_iterator const& o) {
    it_ = o.it_;
    f_ = o.f_;
    cache_.reset();
    return *this;
  }
  transforming_iterator(transforming_iterator&&) noexcept = default;
  transforming_iterator& operator=(transforming_iterator&&) noexcept = default;

  V const* operator->() {
    cache_ = std::make_unique<V>(*static_cast<D const&>(*this));
    return cache_.get();
  }
  D& operator++() {
    ++it_;
    return static_cast<D&>(*this);
  }
  bool operator==(D const& o) const { return it_ == static_cast<transforming_iterator const&>(o).it_; }
  bool operator!=(D const& o) const { return !(*this == o); }

 protected:
  ~transforming_iterator() = default;

  It it_{};
  F const* f_ = nullptr;

 private:
  std::unique_ptr<V> cache_;
};

}  // namespace detail

// Presents a container of stored values as a map to instance handles: F turns a stored
// value into a handle, G (unless void) an instance handle into the value to store.
// Does not own the container.
template <typename C, typename F, typename G = void>
class map_transformer {
 public:
  using key_type = typename C::key_type;
  using value_type = std::pair<key_type const, express::base>;

  class iterator : public detail::transforming_iterator<iterator, typename C::iterator, F, value_type> {
    using iterator_base = detail::transforming_iterator<iterator, typename C::iterator, F, value_type>;

   public:
    using iterator_base::iterator_base;

    value_type operator*() const { return value_type(this->it_->first, (*this->f_)(this->it_->second)); }
    typename C::iterator const& base_iterator() const { return this->it_; }
  };

  map_transformer(C* container, F f) : container_(container), f_(std::move(f)) {}
  template <typename G2 = G, typename = std::enable_if_t<!std::is_void_v<G2>>>
  map_transformer(C* container, F f, G2 g) : container_(container), f_(std::move(f)), g_(std::move(g)) {}

  iterator begin() const { return iterator(container_->begin(), &f_); }
  iterator end() const { return iterator(container_->end(), &f_); }
  iterator find(key_type const& k) const { return iterator(container_->find(k), &f_); }
  std::size_t erase(key_type const& k) { return container_->erase(k); }
  std::size_t erase(iterator const& it) {
    if (it.base_iterator() == container_->end()) return 0;
    container_->erase(it.base_iterator());
    return 1;
  }
  template <typename G2 = G, typename = std::enable_if_t<!std::is_void_v<G2>>>
  std::pair<iterator, bool> insert(value_type const& v) {
    auto r = container_->insert({v.first, g_(v.second)});
    return {iterator(r.first, &f_), r.second};
  }

 private:
  using g_holder = std::conditional_t<std::is_void_v<G>, std::monostate, G>;

  C* container_;
  F f_;
  g_holder g_{};
};

// Presents a set of numbers as a map from number to instance; F loads the instance.
// Does not own the set.
template <typename S, typename F>
class set_to_map_transformer {
 public:
  using key_type = unsigned int;
  using value_type = std::pair<key_type const, express::base>;

  class iterator : public detail::transforming_iterator<iterator, typename S::iterator, F, value_type> {
    using iterator_base = detail::transforming_iterator<iterator, typename S::iterator, F, value_type>;

   public:
    using iterator_base::iterator_base;

    value_type operator*() const {
      auto n = *this->it_;
      return value_type(static_cast<key_type>(n), (*this->f_)(n));
    }
  };

  set_to_map_transformer(S* set, F f) : set_(set), f_(std::move(f)) {}

  iterator begin() const { return iterator(set_->begin(), &f_); }
  iterator end() const { return iterator(set_->end(), &f_); }
  std::size_t erase(key_type k) { return set_->erase(k); }

 private:
  S* set_;
  F f_;
};

}  // namespace quorvane

#endif
