// A map from step id to a value, laid out for the ids step files use: mostly dense runs
// from 1 up. Such ids sit in fixed-size chunks of slots indexed by the id itself, so an
// entry costs one slot (the value alone: its id is its place) and a lookup two array
// reads; an id far beyond what the entries held could fill (a lone #4000000000) goes to
// an ordered side map instead and costs no chunk. Entries never move: references and
// iterators stay valid across insertions and across the erasure of other entries, as in
// a node-based map. Iteration runs in ascending id.
//
// Dereferencing an iterator gives an entry whose `first` is the id and whose `second`
// refers to the stored value, as a map's pair would; the address of an entry (unary &)
// is that of its stored value.
//
// Owns its values. Const members may be called from several threads at once; anything
// else needs one thread at a time. Neither copied nor moved: iterators point back at it.
#ifndef QUORVANE_PARSE_MODEL_ID_TABLE_H
#define QUORVANE_PARSE_MODEL_ID_TABLE_H

#include <quorvane/plugin/cxx_standard.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace quorvane {
namespace impl {

template <typename T>
class id_table {
  // Empty slots hold a default value, and values are assigned into slots in place.
  static_assert(std::is_nothrow_default_constructible<T>::value, "slot values are made without failing");
  static_assert(std::is_nothrow_move_assignable<T>::value, "slot values are moved in without failing");

 public:
  using key_type = unsigned int;
  using mapped_type = T;
  using value_type = std::pair<key_type const, T>;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;

  // What an iterator refers to: the id and the stored value.
  template <bool Const>
  struct basic_entry {
    key_type const first;
    std::conditional_t<Const, T const&, T&> second;

    // it->first and it->second through the entry an iterator's arrow returns.
    basic_entry const* operator->() const { return this; }
    // The stored value's address: the same for as long as the entry is held.
    auto operator&() const { return &second; }
  };

  template <bool Const>
  class basic_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = id_table::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = basic_entry<Const>;
    using pointer = basic_entry<Const>;

    basic_iterator() = default;
    template <bool C = Const, typename = std::enable_if_t<C>>
    basic_iterator(basic_iterator<false> const& o) : table_(o.table_), key_(o.key_), at_(o.at_) {}

    reference operator*() const { return reference{key_, *at_}; }
    pointer operator->() const { return reference{key_, *at_}; }
    basic_iterator& operator++() {
      auto const next = table_->next_after_(key_);
      key_ = next.first;
      at_ = next.second;
      return *this;
    }
    basic_iterator operator++(int) {
      basic_iterator before = *this;
      ++*this;
      return before;
    }
    template <bool C>
    bool operator==(basic_iterator<C> const& o) const {
      return at_ == o.at_;
    }
    template <bool C>
    bool operator!=(basic_iterator<C> const& o) const {
      return at_ != o.at_;
    }

   private:
    friend class id_table;
    template <bool>
    friend class basic_iterator;
    basic_iterator(id_table const* table, std::pair<key_type, T*> at) : table_(table), key_(at.first), at_(at.second) {}

    id_table const* table_ = nullptr;
    key_type key_ = 0;
    T* at_ = nullptr;  // null past the end
  };
  using iterator = basic_iterator<false>;
  using const_iterator = basic_iterator<true>;
  using reference = basic_entry<false>;
  using const_reference = basic_entry<true>;

  id_table() = default;
  id_table(id_table const&) = delete;
  id_table& operator=(id_table const&) = delete;
  ~id_table() = default;

  iterator begin() { return iterator(this, first_()); }
  iterator end() { return iterator(this, {0, nullptr}); }
  const_iterator begin() const { return const_iterator(this, first_()); }
  const_iterator end() const { return const_iterator(this, {0, nullptr}); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  size_type size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Slots held in chunks, filled or not: what the table's memory grows with.
  size_type dense_capacity() const { return chunk_count_ * chunk_size; }
  // Bytes of those chunks.
  size_type dense_bytes() const { return chunk_count_ * sizeof(chunk); }

  iterator find(key_type k) { return iterator(this, {k, locate_(k)}); }
  const_iterator find(key_type k) const { return const_iterator(this, {k, locate_(k)}); }
  size_type count(key_type k) const { return locate_(k) != nullptr ? 1 : 0; }
  // The value held under k, or null: find() without the entry.
  T* find_value(key_type k) { return locate_(k); }
  T const* find_value(key_type k) const { return locate_(k); }
  // Throws std::out_of_range when the id is not held.
  T& at(key_type k) {
    T* held = locate_(k);
    if (held == nullptr) throw std::out_of_range("id_table::at");
    return *held;
  }
  T const& at(key_type k) const { return const_cast<id_table&>(*this).at(k); }
  T& operator[](key_type k) { return try_emplace(k).first->second; }

  // Leaves the table unchanged (and the arguments untouched) when the id is held.
  template <typename... Args>
  std::pair<iterator, bool> try_emplace(key_type k, Args&&... args) {
    std::size_t const c = k >> chunk_bits;
    std::size_t const i = k & slot_mask;
    chunk* ch = c < chunks_.size() ? chunks_[c].get() : nullptr;
    if (ch != nullptr && ch->holds(i)) return {iterator(this, {k, &ch->slot(i)}), false};
    // The common case of a read, a new id in a chunk that exists, stays free of the
    // side map and of chunk making, which live out of line.
    if (ch != nullptr && sparse_.empty()) {
      T& slot = ch->slot(i);
      slot = T(std::forward<Args>(args)...);
      ch->mark(i);
      ++size_;
      return {iterator(this, {k, &slot}), true};
    }
    return try_emplace_elsewhere_(k, ch, std::forward<Args>(args)...);
  }
  template <typename... Args>
  std::pair<iterator, bool> emplace(key_type k, Args&&... args) {
    return try_emplace(k, std::forward<Args>(args)...);
  }
  std::pair<iterator, bool> insert(value_type const& v) { return try_emplace(v.first, v.second); }
  std::pair<iterator, bool> insert(value_type&& v) { return try_emplace(v.first, std::move(v.second)); }

  // The erased value is destroyed last, once the table is consistent again: its
  // destructor may look the table up.
  size_type erase(key_type k) {
    std::size_t const c = k >> chunk_bits;
    if (c < chunks_.size() && chunks_[c] && chunks_[c]->holds(k & slot_mask)) {
      erase_dense_(c, k & slot_mask);
      return 1;
    }
    if (sparse_.empty()) return 0;
    auto it = sparse_.find(k);
    if (it == sparse_.end()) return 0;
    T doomed = std::move(it->second);
    sparse_.erase(it);
    --size_;
    return 1;
  }
  // Returns the position after the erased entry.
  iterator erase(const_iterator pos) {
    located const next = next_after_(pos.key_);
    erase(pos.key_);
    return iterator(this, next);
  }
  iterator erase(iterator pos) { return erase(const_iterator(pos)); }

  void clear() {
    std::vector<std::unique_ptr<chunk>> doomed_chunks;
    doomed_chunks.swap(chunks_);
    std::map<key_type, T> doomed_sparse;
    doomed_sparse.swap(sparse_);
    size_ = 0;
    chunk_count_ = 0;
  }
  // Expects about n entries: ids up to some multiple of n are then taken densely at once.
  void reserve(size_type n) {
    reserved_ = std::max(reserved_, n);
    chunks_.reserve(std::min<std::size_t>(n / chunk_size + 1, max_chunks));
  }

 private:
  static constexpr unsigned chunk_bits = 10;
  static constexpr std::size_t chunk_size = std::size_t(1) << chunk_bits;
  static constexpr std::size_t slot_mask = chunk_size - 1;
  static constexpr std::size_t max_chunks = (std::size_t(1) << (32 - chunk_bits));
  // Ids below min_dense_chunks * chunk_size are always allowed a chunk.
  static constexpr std::size_t min_dense_chunks = 16;

  // chunk_size slots whose keys are fixed at their ids; a bit per slot says whether it
  // holds an entry.
  class chunk {
   public:
    chunk() {
      for (std::size_t i = 0; i < chunk_size; ++i) ::new (static_cast<void*>(storage_ + i * sizeof(T))) T();
    }
    ~chunk() {
      for (std::size_t i = 0; i < chunk_size; ++i) slot(i).~T();
    }
    chunk(chunk const&) = delete;
    chunk& operator=(chunk const&) = delete;

    T& slot(std::size_t i) { return *std::launder(reinterpret_cast<T*>(storage_ + i * sizeof(T))); }
    bool holds(std::size_t i) const { return (bits_[i >> 6] >> (i & 63)) & 1u; }
    void mark(std::size_t i) {
      bits_[i >> 6] |= std::uint64_t(1) << (i & 63);
      ++count;
    }
    void unmark(std::size_t i) {
      bits_[i >> 6] &= ~(std::uint64_t(1) << (i & 63));
      --count;
    }
    // The first held slot at or after i; chunk_size when none.
    std::size_t next_from(std::size_t i) const {
      std::size_t w = i >> 6;
      if (w >= word_count) return chunk_size;
      std::uint64_t bits = bits_[w] & (~std::uint64_t(0) << (i & 63));
      while (bits == 0) {
        if (++w == word_count) return chunk_size;
        bits = bits_[w];
      }
      return (w << 6) + static_cast<std::size_t>(__builtin_ctzll(bits));
    }

    std::size_t count = 0;

   private:
    static constexpr std::size_t word_count = chunk_size / 64;
    std::uint64_t bits_[word_count] = {};
    alignas(T) unsigned char storage_[chunk_size * sizeof(T)];
  };

  // An entry's id and stored value; a null value past the end.
  using located = std::pair<key_type, T*>;

  T* locate_(key_type k) const {
    std::size_t const c = k >> chunk_bits;
    if (c < chunks_.size()) {
      chunk* const ch = chunks_[c].get();
      if (ch != nullptr && ch->holds(k & slot_mask)) return &ch->slot(k & slot_mask);
    }
    if (sparse_.empty()) return nullptr;
    auto it = sparse_.find(k);
    return it == sparse_.end() ? nullptr : const_cast<T*>(&it->second);
  }

  // The first dense entry whose id is at least `from`, or none.
  located dense_from_(std::uint64_t from) const {
    for (std::size_t c = static_cast<std::size_t>(from >> chunk_bits); c < chunks_.size(); ++c) {
      chunk* const ch = chunks_[c].get();
      std::size_t const start = c == (from >> chunk_bits) ? static_cast<std::size_t>(from & slot_mask) : 0;
      if (ch == nullptr) continue;
      std::size_t const i = ch->next_from(start);
      if (i < chunk_size) return {static_cast<key_type>((c << chunk_bits) + i), &ch->slot(i)};
    }
    return {0, nullptr};
  }
  // The smaller of the next dense and the next side-map entry.
  located pick_(located dense, typename std::map<key_type, T>::const_iterator side) const {
    if (side == sparse_.end()) return dense;
    if (dense.second == nullptr || side->first < dense.first) return {side->first, const_cast<T*>(&side->second)};
    return dense;
  }
  located first_() const { return pick_(dense_from_(0), sparse_.begin()); }
  located next_after_(key_type k) const {
    located const dense = dense_from_(std::uint64_t(k) + 1);
    if (sparse_.empty()) return dense;
    return pick_(dense, sparse_.upper_bound(k));
  }

  // A new chunk for id k, whose chunk does not exist yet, when the table's bounds allow
  // one; null when k belongs in the side map. The directory costs a pointer per
  // chunk_size ids and each chunk a slot per id: both stay within a small multiple of the
  // entries held (or expected), however the ids are spread.
  chunk* new_chunk_for_(key_type k) {
    std::size_t const c = k >> chunk_bits;
    std::size_t const basis = std::max(size_ + 1, reserved_);
    if (c >= std::max(min_dense_chunks, basis)) return nullptr;
    if (chunk_count_ >= std::max(min_dense_chunks, 4 * basis / chunk_size + 1)) return nullptr;
    if (c >= chunks_.size()) chunks_.resize(c + 1);
    chunks_[c] = std::make_unique<chunk>();
    ++chunk_count_;
    return chunks_[c].get();
  }

  // try_emplace for an id not in a chunk that exists, or with a side map to consult.
  template <typename... Args>
  [[gnu::noinline]] std::pair<iterator, bool> try_emplace_elsewhere_(key_type k, chunk* ch, Args&&... args) {
    std::size_t const i = k & slot_mask;
    if (!sparse_.empty()) {
      auto held = sparse_.find(k);
      if (held != sparse_.end()) return {iterator(this, {k, &held->second}), false};
    }
    if (ch == nullptr) ch = new_chunk_for_(k);
    if (ch != nullptr) {
      T& slot = ch->slot(i);
      slot = T(std::forward<Args>(args)...);
      ch->mark(i);
      ++size_;
      return {iterator(this, {k, &slot}), true};
    }
    auto placed = sparse_.emplace(k, T(std::forward<Args>(args)...));
    ++size_;
    return {iterator(this, {k, &placed.first->second}), true};
  }

  void erase_dense_(std::size_t c, std::size_t i) {
    chunk& ch = *chunks_[c];
    T doomed = std::move(ch.slot(i));
    ch.slot(i) = T();
    ch.unmark(i);
    --size_;
    std::unique_ptr<chunk> emptied;
    if (ch.count == 0) {
      emptied = std::move(chunks_[c]);
      --chunk_count_;
    }
  }

  std::vector<std::unique_ptr<chunk>> chunks_;
  std::map<key_type, T> sparse_;
  std::size_t size_ = 0;
  std::size_t chunk_count_ = 0;
  std::size_t reserved_ = 0;
};

}  // namespace impl
}  // namespace quorvane

#endif
