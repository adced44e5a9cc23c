// The handles of one declaration's instances in the in-memory store, and the map of
// such lists by declaration.
//
// A read lists millions of instances, each of which the store's id table already holds
// under its step id. While every entry names the instance the table holds under the
// entry's id, a list keeps only the ids (4 bytes an entry instead of a 16-byte handle)
// and makes handles when they are asked for: the handles handed out are the same. An
// entry that names anything else (an instance the table does not hold under its id, or
// one the table is about to let go of) turns the list into a list of handles for good.
//
// Owned by the store's type map, which binds every list to the store's id table; the
// table must outlive its lists. Not thread-safe, as the store.
#ifndef QUORVANE_PARSE_MODEL_TYPE_LIST_H
#define QUORVANE_PARSE_MODEL_TYPE_LIST_H

#include <quorvane/parse/core/export.h>
#include <quorvane/parse/core/express.h>
#include <quorvane/parse/model/id_table.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

namespace quorvane {

class declaration;
class instance_data;

namespace impl {

class QUORVANE_PARSE_API type_list {
 public:
  using table_type = id_table<std::shared_ptr<instance_data>>;
  using value_type = express::base;
  using size_type = std::size_t;

  // Positions by index, so they survive a change of form. Dereferencing makes a handle.
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = express::base;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = express::base;

    const_iterator() = default;
    const_iterator(type_list const* list, difference_type at) : list_(list), at_(at) {}

    express::base operator*() const { return (*list_)[static_cast<std::size_t>(at_)]; }
    express::base operator[](difference_type n) const { return (*list_)[static_cast<std::size_t>(at_ + n)]; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++at_;
      return before;
    }
    const_iterator& operator--() {
      --at_;
      return *this;
    }
    const_iterator operator--(int) {
      const_iterator before = *this;
      --at_;
      return before;
    }
    const_iterator& operator+=(difference_type n) {
      at_ += n;
      return *this;
    }
    const_iterator& operator-=(difference_type n) {
      at_ -= n;
      return *this;
    }
    friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
    friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
    friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(const_iterator const& a, const_iterator const& b) { return a.at_ - b.at_; }
    friend bool operator==(const_iterator const& a, const_iterator const& b) { return a.at_ == b.at_; }
    friend bool operator!=(const_iterator const& a, const_iterator const& b) { return a.at_ != b.at_; }
    friend bool operator<(const_iterator const& a, const_iterator const& b) { return a.at_ < b.at_; }
    friend bool operator>(const_iterator const& a, const_iterator const& b) { return a.at_ > b.at_; }
    friend bool operator<=(const_iterator const& a, const_iterator const& b) { return a.at_ <= b.at_; }
    friend bool operator>=(const_iterator const& a, const_iterator const& b) { return a.at_ >= b.at_; }

    difference_type index() const { return at_; }

   private:
    type_list const* list_ = nullptr;
    difference_type at_ = 0;
  };
  using iterator = const_iterator;
  using reverse_iterator = std::reverse_iterator<const_iterator>;
  using const_reverse_iterator = reverse_iterator;

  // A list without table keeps handles only.
  type_list() = default;
  explicit type_list(table_type const* table) : table_(table) {}
  // The list becomes these handles, in this order.
  type_list& operator=(std::initializer_list<express::base> handles);

  std::size_t size() const { return by_handle_ ? handles_.size() : ids_.size(); }
  bool empty() const { return size() == 0; }
  // The handle at position i (an empty handle when the table lost the instance).
  express::base operator[](std::size_t i) const {
    if (by_handle_) return handles_[i];
    auto const held = table_->find(ids_[i]);
    return held == table_->end() ? express::base() : express::base(held->second);
  }
  express::base front() const { return (*this)[0]; }
  express::base back() const { return (*this)[size() - 1]; }
  // The step id at position i, without making a handle.
  std::uint32_t id_at(std::size_t i) const { return by_handle_ ? handles_[i].id() : ids_[i]; }

  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, static_cast<std::ptrdiff_t>(size())); }
  reverse_iterator rbegin() const { return reverse_iterator(end()); }
  reverse_iterator rend() const { return reverse_iterator(begin()); }
  // Where the entries are stored: unchanged as long as the list is neither grown nor
  // reordered.
  void const* data() const {
    return by_handle_ ? static_cast<void const*>(handles_.data()) : static_cast<void const*>(ids_.data());
  }

  void push_back(express::base const& handle);
  // The instance the table holds under `id` (the common case of a read, which makes no
  // handle for it) or any other instance with that id.
  void push_back(std::uint32_t id, std::shared_ptr<instance_data> const& instance) {
    if (!by_handle_ && names_(id, instance)) {
      if (!ids_.empty() && id < ids_.back()) ascending_ = false;
      ids_.push_back(id);
      return;
    }
    push_handle_(express::base(instance));
  }
  // The same for a handle whose step id the caller knows.
  void push_back(std::uint32_t id, express::base const& handle) {
    if (!by_handle_ && names_(id, handle)) {
      if (!ids_.empty() && id < ids_.back()) ascending_ = false;
      ids_.push_back(id);
      return;
    }
    push_handle_(handle);
  }
  // Inserts before pos; returns the position of the new entry.
  const_iterator insert(const_iterator pos, express::base const& handle);
  // Returns the position after the erased entry.
  const_iterator erase(const_iterator pos);

  // Puts the entries in ascending step-id order; entries with equal ids keep their
  // relative order. Whether an ordered list is left untouched is up to the caller.
  void sort_by_id();
  // Whether the ids never descend from one entry to the next.
  bool ordered() const;
  // Every entry's handle, in order, appended to out.
  void append_to(std::vector<express::base>& out) const;
  std::vector<express::base> handles() const {
    std::vector<express::base> out;
    append_to(out);
    return out;
  }
  // Removes one entry naming each of `dropping`'s handles (a repeat removes one more),
  // in one pass; the others keep their order. Handles that are not listed are passed
  // over.
  void remove_all(std::vector<express::base> const& dropping);
  // The positions, ascending, of the entries remove_all(dropping) removes, for a removal
  // worked out before it is made. `names_left` is set when an entry naming one of these
  // instances by id would stay (the list held it more often than it is dropped).
  std::vector<std::size_t> removal_positions(std::vector<express::base> const& dropping, bool& names_left) const;
  // Removes the entries at these positions (ascending, as removal_positions gives them),
  // keeping the order of the rest. Allocates nothing, so it cannot fail.
  void remove_positions(std::vector<std::size_t> const& positions) noexcept;
  // Called before the table lets go of the instance it holds under `id`: an entry naming
  // it by id would name nothing afterwards, so the list then keeps handles.
  void release_id(std::uint32_t id);
  // Whether entries are kept as step ids (else as handles).
  bool holds_ids() const { return !by_handle_; }
  // Bytes the entries take, filled ones only.
  std::size_t entry_bytes() const {
    return by_handle_ ? handles_.size() * sizeof(express::base) : ids_.size() * sizeof(std::uint32_t);
  }

 private:
  // Whether the table holds exactly `instance` under `id`.
  bool names_(std::uint32_t id, std::shared_ptr<instance_data> const& instance) const {
    if (table_ == nullptr) return false;
    auto const held = table_->find(id);
    return held != table_->end() && held->second && held->second == instance;
  }
  bool names_(std::uint32_t id, express::base const& handle) const {
    if (table_ == nullptr) return false;
    auto const held = table_->find(id);
    if (held == table_->end() || !held->second) return false;
    std::weak_ptr<instance_data> const& weak = handle.weak();
    return !weak.owner_before(held->second) && !held->second.owner_before(weak);
  }
  bool names_(express::base const& handle) const;
  void push_handle_(express::base const& handle);
  void to_handles_();

  table_type const* table_ = nullptr;
  std::vector<std::uint32_t> ids_;
  std::vector<express::base> handles_;
  bool by_handle_ = false;
  // Kept for the id form: whether ids_ ascends, so that an id is found by bisection.
  bool ascending_ = true;
};

// The per-declaration lists of a store: a map whose subscript binds each new list to
// the store's id table.
class type_list_map : public std::map<declaration const*, type_list> {
 public:
  explicit type_list_map(type_list::table_type const* table) : table_(table) {}
  type_list& operator[](declaration const* decl) { return try_emplace(decl, table_).first->second; }

 private:
  type_list::table_type const* table_;
};

}  // namespace impl
}  // namespace quorvane

#endif
