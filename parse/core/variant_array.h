// The attribute values of one instance held in memory: one heap block holding a
// one-byte slot count n (1..255), n one-byte kind tags, padding to a multiple of 8, then
// n 16-byte slots. Numbers, handles, enumeration values and unresolved references sit
// in their slot; strings, bit sets and lists are heap copies the slot points to. An
// array of 0 slots has no block.
//
// While a bulk_allocation_scope is open on the thread, the block and the heap copies
// come from bulk allocation chunks; the lowest bit of the pointer to them tells a chunk
// allocation from an ordinary one (both are 8-aligned), so either kind is released
// correctly from any thread. Inside a scope, a list of integers, reals or handles and a
// string too long for its object are packed: the copy and its elements share one chunk
// allocation (the pointer's second bit says so), which spares the heap block, its
// header and its rounding for each of the millions of small lists a read makes.
//
// Ownership: the array owns its block and every heap copy; handles in it are weak and
// keep nothing alive. Threads: none of its own; an array belongs to one instance and is
// written by one thread while no other reads it.
#ifndef QUORVANE_PARSE_CORE_VARIANT_ARRAY_H
#define QUORVANE_PARSE_CORE_VARIANT_ARRAY_H

#include <quorvane/parse/core/export.h>
#include <quorvane/parse/core/express.h>
#include <quorvane/parse/core/value_types.h>

#include <boost/dynamic_bitset.hpp>
#include <boost/logic/tribool.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace quorvane {
// An element of a list of references while parsing: an unresolved reference by id, or
// the handle of an instance already made (an inline typed value).
using reference_value = std::variant<instance_reference, express::base>;
}  // namespace quorvane

namespace impl {

// A typed read of a slot that holds another kind. Not a quorvane::exception: the
// attribute view catches it and reports it with the attribute's position.
class QUORVANE_PARSE_API storage_type_mismatch : public std::exception {
 public:
  // "Requested type <requested> does not match actual type <actual>"
  storage_type_mismatch(std::string const& requested, std::string const& actual);
  ~storage_type_mismatch() noexcept override;
  char const* what() const noexcept override;

  std::string requested_type;
  std::string actual_type;

 private:
  std::string message_;
};

// The kind name of a stored tag ("null", "int", "aggregate of real", ...); the empty
// text for 23 and above.
QUORVANE_PARSE_API std::string variant_type_name_at(std::size_t tag);

template <typename... Ts>
struct type_list {};

// The stored value types in tag order; a type's position is its tag.
using variant_array_types = type_list<
    quorvane::blank, quorvane::derived, long, bool, boost::logic::tribool, double, std::string,
    boost::dynamic_bitset<>, quorvane::enumeration_reference, express::base,
    quorvane::empty_aggregate, std::vector<long>, std::vector<double>, std::vector<std::string>,
    std::vector<boost::dynamic_bitset<>>, std::vector<express::base>,
    quorvane::empty_aggregate_of_aggregate, std::vector<std::vector<long>>,
    std::vector<std::vector<double>>, std::vector<std::vector<express::base>>,
    quorvane::instance_reference, std::vector<quorvane::reference_value>,
    std::vector<std::vector<quorvane::reference_value>>>;

constexpr std::uint8_t variant_empty_tag = 23;

template <typename T, typename List>
struct tag_of;
template <typename T, typename... Rest>
struct tag_of<T, type_list<T, Rest...>> : std::integral_constant<std::uint8_t, 0> {};
template <typename T, typename First, typename... Rest>
struct tag_of<T, type_list<First, Rest...>>
    : std::integral_constant<std::uint8_t, 1 + tag_of<T, type_list<Rest...>>::value> {};

template <typename T>
constexpr std::uint8_t variant_tag = tag_of<T, variant_array_types>::value;

// Kinds without content store nothing; small kinds sit in the slot; the rest live on
// the heap.
template <typename T>
constexpr bool is_contentless =
    std::is_same<T, quorvane::blank>::value || std::is_same<T, quorvane::derived>::value ||
    std::is_same<T, quorvane::empty_aggregate>::value ||
    std::is_same<T, quorvane::empty_aggregate_of_aggregate>::value;
template <typename T>
constexpr bool is_inline =
    std::is_same<T, long>::value || std::is_same<T, bool>::value ||
    std::is_same<T, boost::logic::tribool>::value || std::is_same<T, double>::value ||
    std::is_same<T, quorvane::enumeration_reference>::value ||
    std::is_same<T, express::base>::value || std::is_same<T, quorvane::instance_reference>::value;

// Kinds whose elements may share the copy's chunk allocation.
template <typename T>
constexpr bool is_packable =
    std::is_same<T, std::vector<long>>::value || std::is_same<T, std::vector<double>>::value ||
    std::is_same<T, std::vector<express::base>>::value || std::is_same<T, std::string>::value;

template <typename T, typename List>
struct is_stored : std::false_type {};
template <typename T, typename... Ts>
struct is_stored<T, type_list<Ts...>>
    : std::integral_constant<bool, (std::is_same<T, Ts>::value || ...)> {};

// Kind name of a value type: the stored kind's name ("int", "aggregate of real",
// "unresolved reference aggregate"), or "aggregate of " per level for other lists.
template <typename T>
struct variant_type_name {
  static std::string get() { return variant_type_name_at(variant_tag<T>); }
};
template <typename T>
struct variant_type_name<std::vector<T>> {
  static std::string get() {
    if constexpr (is_stored<std::vector<T>, variant_array_types>::value) {
      return variant_type_name_at(variant_tag<std::vector<T>>);
    } else {
      return "aggregate of " + variant_type_name<T>::get();
    }
  }
};

}  // namespace impl

namespace quorvane {

class QUORVANE_PARSE_API variant_array {
 public:
  static constexpr std::size_t slot_size = 16;
  static constexpr std::size_t max_size = 255;

  // Every slot starts null. Throws std::out_of_range for more than 255 slots.
  explicit variant_array(std::size_t size);
  variant_array(variant_array&& other) noexcept : block_(other.block_) { other.block_ = 0; }
  variant_array& operator=(variant_array&& other) noexcept;
  variant_array(variant_array const&) = delete;
  variant_array& operator=(variant_array const&) = delete;
  // Inline for the many moved-from arrays a read leaves behind.
  ~variant_array() {
    if (block_ != 0) {
      release_block();
    }
  }

  std::size_t size() const { return block_ == 0 ? 0 : base()[0]; }

  // The kind tag of slot i. Throws std::out_of_range
  // "Index <i> is out of range for storage of size <n>".
  std::uint8_t index(std::size_t i) const {
    check_range(i);
    return base()[1 + i];
  }

  // The value of slot i, valid until slot i is written or the array destroyed. Throws
  // std::out_of_range as index() does, ::impl::storage_type_mismatch for another kind.
  template <typename T>
  T const& get(std::size_t i) const {
    check_range(i);
    constexpr std::uint8_t tag = ::impl::variant_tag<T>;
    if (base()[1 + i] != tag) {
      throw ::impl::storage_type_mismatch(::impl::variant_type_name<T>::get(),
                                        ::impl::variant_type_name_at(base()[1 + i]));
    }
    unsigned char const* s = slot(i);
    if constexpr (::impl::is_contentless<T>) {
      static T const marker{};
      return marker;
    } else if constexpr (::impl::is_inline<T>) {
      return *std::launder(reinterpret_cast<T const*>(s));
    } else {
      return *std::launder(reinterpret_cast<T const*>(untagged(heap_pointer(s))));
    }
  }

  // Replaces the value of slot i. Throws std::out_of_range as index() does; when making
  // a heap copy fails the slot keeps its value. The value must not be held by this
  // array. A handle passed as an rvalue is taken over.
  template <typename Value>
  void set(std::size_t i, Value&& value) {
    // Handles of derived classes (express::entity) are stored as plain handles.
    using T = std::conditional_t<std::is_base_of<express::base, std::decay_t<Value>>::value,
                                 express::base, std::decay_t<Value>>;
    constexpr std::uint8_t tag = ::impl::variant_tag<T>;
    check_range(i);
    if constexpr (::impl::is_inline<T>) {
      empty_slot(i);
      ::new (static_cast<void*>(slot(i))) T(std::forward<Value>(value));
    } else if constexpr (!::impl::is_contentless<T>) {
      if constexpr (::impl::is_packable<T>) {
        if (set_packed(i, std::forward<Value>(value))) {
          base()[1 + i] = tag;
          return;
        }
      }
      if constexpr (std::is_nothrow_constructible<T, Value&&>::value) {
        std::uintptr_t const storage = take_storage(i, sizeof(T));
        ::new (untagged(storage)) T(std::forward<Value>(value));
        std::memcpy(slot(i), &storage, sizeof(storage));
      } else {
        // A copy that fails must leave the old value: it goes only once the new is made.
        // A value of the same kind whose memory holds the new one is assigned over, which
        // cannot fail; else the copy is made aside and moved into the old value's memory,
        // as many allocations as a write that destroys first.
        if (base()[1 + i] == tag) {
          std::uintptr_t const same = heap_pointer(slot(i));
          if (!(same & packed_tag) && assign_within(*std::launder(static_cast<T*>(untagged(same))), value)) return;
        }
        std::uintptr_t const held =
            std::is_nothrow_move_constructible<T>::value ? reusable_storage(i, sizeof(T)) : 0;
        if (held != 0) {
          T made(std::forward<Value>(value));
          take_storage(i, sizeof(T));
          ::new (untagged(held)) T(std::move(made));
          std::memcpy(slot(i), &held, sizeof(held));
        } else {
          std::uintptr_t const storage = allocate_storage(sizeof(T));
          try {
            ::new (untagged(storage)) T(std::forward<Value>(value));
          } catch (...) {
            release_storage(storage, sizeof(T));
            throw;
          }
          empty_slot(i);
          std::memcpy(slot(i), &storage, sizeof(storage));
        }
      }
    } else {
      empty_slot(i);
    }
    base()[1 + i] = tag;
  }

  void set_blank(std::size_t i) { set_marker(i, ::impl::variant_tag<quorvane::blank>); }
  void set_derived(std::size_t i) { set_marker(i, ::impl::variant_tag<quorvane::derived>); }

  // Releases what slot i holds and marks it empty (tag 23). No range check.
  void destroy_slot(std::size_t i);
  // Exchanges the value of slot i with that of slot j of `other`; allocates nothing, so
  // a value made ahead can be put in place where nothing may fail. Throws
  // std::out_of_range as index() does, before exchanging anything.
  void swap_slot(std::size_t i, variant_array& other, std::size_t j);

  // Total bytes of the block of an array of n slots (0 for none).
  static constexpr std::size_t block_size(std::size_t n) {
    return n == 0 ? 0 : header_size(n) + slot_size * n;
  }
  // Bytes before the first slot: n + 1 rounded up to a multiple of 8.
  static constexpr std::size_t header_size(std::size_t n) { return (n + 8) & ~std::size_t(7); }

  // Whether set() packs lists and long strings on the calling thread now (a bulk scope is
  // open): a caller may then hand over a list with spare capacity, as only its elements
  // are copied.
  static bool packs_values();

  // Start of the block, for tests of the layout; null without a block.
  unsigned char const* block() const { return base(); }

 private:
  static constexpr std::uintptr_t chunk_tag = 1;
  // With chunk_tag: the copy's elements follow it in the same chunk allocation.
  static constexpr std::uintptr_t packed_tag = 2;

  static void* untagged(std::uintptr_t p) { return reinterpret_cast<void*>(p & ~(chunk_tag | packed_tag)); }
  static std::uintptr_t heap_pointer(unsigned char const* s) {
    std::uintptr_t p;
    std::memcpy(&p, s, sizeof(p));
    return p;
  }
  unsigned char* base() const { return static_cast<unsigned char*>(untagged(block_)); }

  // Memory for one heap copy: from the thread's chunk inside a scope (tagged), else
  // from operator new. Throws std::bad_alloc.
  static std::uintptr_t allocate_storage(std::size_t bytes);
  static void release_storage(std::uintptr_t storage, std::size_t bytes) noexcept;
  // Stores the value packed, as the layout comment says, and returns true; false, with
  // the slot untouched, outside a scope, for an empty list or a short string, or when
  // the chunk cannot serve the size.
  bool set_packed(std::size_t i, std::vector<long> const& value);
  bool set_packed(std::size_t i, std::vector<double> const& value);
  bool set_packed(std::size_t i, std::vector<express::base> const& value);
  bool set_packed(std::size_t i, std::vector<express::base>&& value);
  bool set_packed(std::size_t i, std::string const& value);
  template <typename T, typename Source>
  bool set_packed_(std::size_t i, Source&& value);
  // Destroys a heap copy, packed or not, and gives its memory back.
  template <typename T>
  static void destroy_copy(std::uintptr_t storage) noexcept;
  // Destroys every slot and gives the block back; leaves no block.
  void release_block() noexcept;
  // Empties slot i (tag 23) and returns memory for a heap copy of `bytes`: the old
  // copy's own memory when it has that size, else new memory, asked for before the old
  // value goes (when it cannot be had, the slot keeps its value).
  std::uintptr_t take_storage(std::size_t i, std::size_t bytes);
  // The memory of slot i's heap copy when a copy of `bytes` can take it over (not
  // packed, of that size), else 0. Changes nothing.
  std::uintptr_t reusable_storage(std::size_t i, std::size_t bytes) const;
  // destroy_slot, with the common case of a slot still null from construction inline.
  void empty_slot(std::size_t i) {
    if (base()[1 + i] == ::impl::variant_tag<quorvane::blank>) {
      base()[1 + i] = ::impl::variant_empty_tag;
    } else {
      destroy_slot(i);
    }
  }
  // Assigns `value` over `held` where that cannot fail: a text or a list of elements
  // copied without failing, when held's capacity takes it and is not much more than it
  // needs (a short value does not keep a long one's memory). False, held untouched,
  // otherwise.
  template <typename T, typename Value>
  static bool assign_within(T& held, Value const& value) noexcept {
    if constexpr (std::is_same<std::decay_t<Value>, T>::value && reassignable<T>::value) {
      std::size_t const n = value.size();
      if (n <= held.capacity() && held.capacity() <= 2 * n + 16) {
        held = value;
        return true;
      }
    }
    return false;
  }
  template <typename T>
  struct reassignable : std::is_same<T, std::string> {};
  template <typename E>
  struct reassignable<std::vector<E>>
      : std::integral_constant<bool, std::is_nothrow_copy_constructible<E>::value &&
                                         std::is_nothrow_copy_assignable<E>::value> {};

  void check_range(std::size_t i) const {
    if (block_ == 0 || i >= base()[0]) {
      throw_out_of_range(i);
    }
  }
  [[noreturn]] void throw_out_of_range(std::size_t i) const;
  void set_marker(std::size_t i, std::uint8_t tag) {
    check_range(i);
    empty_slot(i);
    base()[1 + i] = tag;
  }
  unsigned char* slot(std::size_t i) const {
    unsigned char* b = base();
    return b + header_size(b[0]) + slot_size * i;
  }

  // The block's address, tagged when it lies in a chunk; 0 without a block.
  std::uintptr_t block_ = 0;
};

static_assert(sizeof(variant_array) == sizeof(void*), "the array is one pointer");

}  // namespace quorvane

// variant_array is used unqualified by the reader and the stores as well.
using quorvane::variant_array;

#endif
