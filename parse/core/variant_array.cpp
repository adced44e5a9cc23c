#include <quorvane/parse/core/variant_array.h>

#include <quorvane/parse/core/bulk_allocation_cursor.h>
#include <quorvane/parse/core/bulk_allocator.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <type_traits>

namespace impl {

storage_type_mismatch::storage_type_mismatch(std::string const& requested,
                                             std::string const& actual)
    : requested_type(requested),
      actual_type(actual),
      message_("Requested type " + requested + " does not match actual type " + actual) {}

storage_type_mismatch::~storage_type_mismatch() noexcept = default;

char const* storage_type_mismatch::what() const noexcept { return message_.c_str(); }

std::string variant_type_name_at(std::size_t tag) {
  static char const* const names[] = {
      "null",
      "derived",
      "int",
      "bool",
      "logical",
      "real",
      "string",
      "binary",
      "enumeration",
      "instance",
      "aggregate",
      "aggregate of int",
      "aggregate of real",
      "aggregate of string",
      "aggregate of binary",
      "aggregate of instance",
      "aggregate of aggregate",
      "aggregate of aggregate of int",
      "aggregate of aggregate of real",
      "aggregate of aggregate of instance",
      "unresolved reference",
      "unresolved reference aggregate",
      "unresolved reference aggregate of aggregates",
  };
  if (tag >= sizeof(names) / sizeof(names[0])) {
    return std::string();
  }
  return names[tag];
}

}  // namespace impl

namespace quorvane {

namespace {

template <typename T>
struct kind {
  using type = T;
};

// Calls f(kind<T>{}) for the heap-held value type of `tag`; returns false for the kinds
// held in the slot itself.
template <typename F>
bool visit_heap_kind(std::uint8_t tag, F&& f) {
  switch (tag) {
    case ::impl::variant_tag<std::string>:
      f(kind<std::string>{});
      return true;
    case ::impl::variant_tag<boost::dynamic_bitset<>>:
      f(kind<boost::dynamic_bitset<>>{});
      return true;
    case ::impl::variant_tag<std::vector<long>>:
      f(kind<std::vector<long>>{});
      return true;
    case ::impl::variant_tag<std::vector<double>>:
      f(kind<std::vector<double>>{});
      return true;
    case ::impl::variant_tag<std::vector<std::string>>:
      f(kind<std::vector<std::string>>{});
      return true;
    case ::impl::variant_tag<std::vector<boost::dynamic_bitset<>>>:
      f(kind<std::vector<boost::dynamic_bitset<>>>{});
      return true;
    case ::impl::variant_tag<std::vector<express::base>>:
      f(kind<std::vector<express::base>>{});
      return true;
    case ::impl::variant_tag<std::vector<std::vector<long>>>:
      f(kind<std::vector<std::vector<long>>>{});
      return true;
    case ::impl::variant_tag<std::vector<std::vector<double>>>:
      f(kind<std::vector<std::vector<double>>>{});
      return true;
    case ::impl::variant_tag<std::vector<std::vector<express::base>>>:
      f(kind<std::vector<std::vector<express::base>>>{});
      return true;
    case ::impl::variant_tag<std::vector<reference_value>>:
      f(kind<std::vector<reference_value>>{});
      return true;
    case ::impl::variant_tag<std::vector<std::vector<reference_value>>>:
      f(kind<std::vector<std::vector<reference_value>>>{});
      return true;
    default:
      return false;
  }
}

// A packed copy's elements: the standard containers keep pointers to them, so a copy
// whose pointers are set to the elements behind it reads like any other. Only the
// library's own containers are laid out so (begin, end, end of storage for a vector;
// data, length, capacity for a string); layout_supported() checks that once (sizes, then
// a probe) and packing is off where it fails.
template <typename T>
struct packing;

template <typename E>
struct packing<std::vector<E>> {
  using element = E;
  static constexpr bool fits = sizeof(std::vector<E>) == 3 * sizeof(E*);
  static std::size_t count(std::vector<E> const& v) { return v.size(); }
  static std::size_t bytes(std::size_t n) { return sizeof(std::vector<E>) + n * sizeof(E); }
  static E* elements(void* copy) { return reinterpret_cast<E*>(static_cast<char*>(copy) + sizeof(std::vector<E>)); }
  // Points the empty vector at n elements.
  static void adopt(std::vector<E>* v, E* first, std::size_t n) {
    if constexpr (fits) {
      E* const pointers[3] = {first, first + n, first + n};
      std::memcpy(static_cast<void*>(v), pointers, sizeof pointers);
    }
  }
  // Destroys the elements; the vector is left to be overwritten without its destructor.
  static std::size_t disown(std::vector<E>* v) {
    std::size_t const n = v->capacity();
    if constexpr (!std::is_trivially_destructible<E>::value) {
      for (E& e : *v) e.~E();
    }
    return bytes(n);
  }
};

template <>
struct packing<std::string> {
  using element = char;
  struct layout {
    char* data;
    std::size_t length;
    std::size_t capacity;
    char rest[8];
  };
  static constexpr bool fits = sizeof(std::string) == sizeof(layout);
  // Strings this short live in their object.
  static constexpr std::size_t in_object = 15;
  static std::size_t count(std::string const& s) { return s.size() > in_object ? s.size() + 1 : 0; }
  static std::size_t bytes(std::size_t n) { return sizeof(std::string) + n; }
  static char* elements(void* copy) { return static_cast<char*>(copy) + sizeof(std::string); }
  // n counts the terminating null, which the caller wrote.
  static void adopt(std::string* s, char* first, std::size_t n) {
    if constexpr (fits) {
      layout l;
      std::memcpy(&l, static_cast<void const*>(s), sizeof l);
      l.data = first;
      l.length = n - 1;
      l.capacity = n - 1;
      std::memcpy(static_cast<void*>(s), &l, sizeof l);
    }
  }
  static std::size_t disown(std::string* s) { return bytes(s->capacity() + 1); }
};

// Whether adopt() gives containers that read back what they were pointed at; checked on
// a scratch object whose own state is put back before it is destroyed.
template <typename T>
bool adopts(typename packing<T>::element* first, std::size_t n, std::size_t size) {
  if (!packing<T>::fits) return false;
  T probe;
  unsigned char saved[sizeof(T)];
  std::memcpy(saved, static_cast<void const*>(&probe), sizeof(T));
  packing<T>::adopt(&probe, first, n);
  bool const ok = probe.data() == first && probe.size() == size && probe.capacity() == size;
  std::memcpy(static_cast<void*>(&probe), saved, sizeof(T));
  return ok;
}

bool layout_supported() {
  static bool const supported = [] {
    long integers[3] = {1, 2, 3};
    double reals[3] = {1, 2, 3};
    express::base handles[2];
    char text[20] = "0123456789abcdefghi";
    return adopts<std::vector<long>>(integers, 3, 3) && adopts<std::vector<double>>(reals, 3, 3) &&
           adopts<std::vector<express::base>>(handles, 2, 2) && adopts<std::string>(text, 20, 19);
  }();
  return supported;
}

// Elements are copied, or moved from a list handed over (which is then emptied, keeping
// its capacity for the caller).
template <typename T, typename Source>
void fill_packed(typename packing<T>::element* out, Source&& value) {
  if constexpr (std::is_same<T, std::string>::value) {
    std::memcpy(out, value.data(), value.size() + 1);
  } else if constexpr (std::is_rvalue_reference<Source&&>::value) {
    using E = typename packing<T>::element;
    for (auto& e : value) ::new (static_cast<void*>(out++)) E(std::move(e));
    value.clear();
  } else {
    std::uninitialized_copy(value.begin(), value.end(), out);
  }
}

}  // namespace

bool variant_array::packs_values() { return bulk_detail::active() && layout_supported(); }

template <typename T, typename Source>
bool variant_array::set_packed_(std::size_t i, Source&& value) {
  std::size_t const n = packing<T>::count(value);
  if (n == 0 || !bulk_detail::active()) return false;
  std::size_t const bytes = packing<T>::bytes(n);
  if (bytes > bulk_allocation::max_request || !layout_supported()) return false;
  void* const p = bulk_detail::try_allocate(bytes);
  if (p == nullptr) return false;
  empty_slot(i);
  T* const copy = ::new (p) T();
  auto* const elements = packing<T>::elements(p);
  fill_packed<T>(elements, std::forward<Source>(value));
  packing<T>::adopt(copy, elements, n);
  std::uintptr_t const storage = reinterpret_cast<std::uintptr_t>(p) | chunk_tag | packed_tag;
  std::memcpy(slot(i), &storage, sizeof(storage));
  return true;
}

bool variant_array::set_packed(std::size_t i, std::vector<long> const& value) {
  return set_packed_<std::vector<long>>(i, value);
}
bool variant_array::set_packed(std::size_t i, std::vector<double> const& value) {
  return set_packed_<std::vector<double>>(i, value);
}
bool variant_array::set_packed(std::size_t i, std::vector<express::base> const& value) {
  return set_packed_<std::vector<express::base>>(i, value);
}
bool variant_array::set_packed(std::size_t i, std::vector<express::base>&& value) {
  return set_packed_<std::vector<express::base>>(i, std::move(value));
}
bool variant_array::set_packed(std::size_t i, std::string const& value) {
  return set_packed_<std::string>(i, value);
}

template <typename T>
void variant_array::destroy_copy(std::uintptr_t storage) noexcept {
  T* const copy = std::launder(static_cast<T*>(untagged(storage)));
  if constexpr (::impl::is_packable<T>) {
    if (storage & packed_tag) {
      bulk_allocation::release(copy, packing<T>::disown(copy));
      return;
    }
  }
  copy->~T();
  release_storage(storage, sizeof(T));
}

variant_array::variant_array(std::size_t size) {
  if (size > max_size) {
    throw std::out_of_range("Storage of size " + std::to_string(size) +
                            " exceeds the limit of " + std::to_string(max_size) + " slots");
  }
  if (size == 0) {
    return;
  }
  unsigned char* b;
  if (void* p = bulk_detail::try_allocate(block_size(size))) {
    b = static_cast<unsigned char*>(p);
    block_ = reinterpret_cast<std::uintptr_t>(p) | chunk_tag;
  } else {
    b = new unsigned char[block_size(size)];
    block_ = reinterpret_cast<std::uintptr_t>(b);
  }
  // The header is whole words: filled a word at a time (the padding after the tags
  // takes the blank tag too, unread), where a byte loop becomes a call to memset.
  std::uint64_t const blanks = 0x0101010101010101ull * ::impl::variant_tag<blank>;
  for (std::size_t w = 0; w < header_size(size); w += 8) {
    std::memcpy(b + w, &blanks, sizeof(blanks));
  }
  b[0] = static_cast<unsigned char>(size);
}

variant_array& variant_array::operator=(variant_array&& other) noexcept {
  if (this != &other) {
    if (block_ != 0) {
      release_block();
    }
    block_ = other.block_;
    other.block_ = 0;
  }
  return *this;
}

void variant_array::release_block() noexcept {
  unsigned char* const b = base();
  std::size_t const n = b[0];
  for (std::size_t i = 0; i < n; ++i) {
    destroy_slot(i);
  }
  if (block_ & chunk_tag) {
    bulk_allocation::release(b, block_size(n));
  } else {
    delete[] b;
  }
  block_ = 0;
}

void variant_array::throw_out_of_range(std::size_t i) const {
  throw std::out_of_range("Index " + std::to_string(i) + " is out of range for storage of size " +
                          std::to_string(size()));
}

std::uintptr_t variant_array::allocate_storage(std::size_t bytes) {
  if (void* p = bulk_detail::try_allocate(bytes)) {
    return reinterpret_cast<std::uintptr_t>(p) | chunk_tag;
  }
  return reinterpret_cast<std::uintptr_t>(::operator new(bytes));
}

void variant_array::release_storage(std::uintptr_t storage, std::size_t bytes) noexcept {
  if (storage & chunk_tag) {
    bulk_allocation::release(untagged(storage), bytes);
  } else {
    ::operator delete(untagged(storage));
  }
}

std::uintptr_t variant_array::reusable_storage(std::size_t i, std::size_t bytes) const {
  std::uint8_t const tag = base()[1 + i];
  // A slot still null from construction, the common case while reading, holds nothing.
  if (tag == ::impl::variant_tag<blank>) return 0;
  std::size_t held = 0;
  visit_heap_kind(tag, [&](auto k) { held = sizeof(typename decltype(k)::type); });
  if (held != bytes) return 0;
  std::uintptr_t const storage = heap_pointer(slot(i));
  return storage & packed_tag ? 0 : storage;
}

std::uintptr_t variant_array::take_storage(std::size_t i, std::size_t bytes) {
  // Resolving references replaces each list by one of the same size: the old copy's
  // memory serves the new one instead of being given back and asked for again.
  if (std::uintptr_t const storage = reusable_storage(i, bytes)) {
    unsigned char* const tag = base() + 1 + i;
    visit_heap_kind(*tag, [&](auto k) {
      using T = typename decltype(k)::type;
      std::launder(static_cast<T*>(untagged(storage)))->~T();
    });
    *tag = ::impl::variant_empty_tag;
    return storage;
  }
  std::uintptr_t const fresh = allocate_storage(bytes);
  empty_slot(i);
  return fresh;
}

namespace {

// Moves the value of a slot with this tag to raw memory of a slot's size: a handle is
// moved (it is not trivially movable), any other value's bytes are copied.
void relocate_slot(unsigned char* from, std::uint8_t tag, unsigned char* to) noexcept {
  if (tag == ::impl::variant_tag<express::base>) {
    auto* held = std::launder(reinterpret_cast<express::base*>(from));
    ::new (static_cast<void*>(to)) express::base(std::move(*held));
    held->~base();
    return;
  }
  std::memcpy(to, from, variant_array::slot_size);
}

}  // namespace

void variant_array::swap_slot(std::size_t i, variant_array& other, std::size_t j) {
  check_range(i);
  other.check_range(j);
  if (&other == this && i == j) return;
  unsigned char* const a = slot(i);
  unsigned char* const b = other.slot(j);
  unsigned char& tag_a = base()[1 + i];
  unsigned char& tag_b = other.base()[1 + j];
  alignas(16) unsigned char held[slot_size];
  relocate_slot(a, tag_a, held);
  relocate_slot(b, tag_b, a);
  relocate_slot(held, tag_a, b);
  std::swap(tag_a, tag_b);
}

void variant_array::destroy_slot(std::size_t i) {
  unsigned char* const s = slot(i);
  unsigned char* const tag = base() + 1 + i;
  bool const on_heap = visit_heap_kind(*tag, [&](auto k) {
    using T = typename decltype(k)::type;
    destroy_copy<T>(heap_pointer(s));
  });
  if (!on_heap && *tag == ::impl::variant_tag<express::base>) {
    std::launder(reinterpret_cast<express::base*>(s))->~base();
  }
  // Values held whole in the slot are trivially destructible (apart from handles).
  *tag = ::impl::variant_empty_tag;
}

}  // namespace quorvane

namespace {
static_assert(sizeof(express::base) <= quorvane::variant_array::slot_size, "a handle fits a slot");
static_assert(sizeof(quorvane::enumeration_reference) <= quorvane::variant_array::slot_size,
              "an enumeration value fits a slot");
static_assert(sizeof(quorvane::instance_reference) <= quorvane::variant_array::slot_size,
              "an unresolved reference fits a slot");
static_assert(sizeof(boost::logic::tribool) <= quorvane::variant_array::slot_size,
              "a logical fits a slot");
static_assert(alignof(express::base) <= 8 && alignof(quorvane::instance_reference) <= 8,
              "slots are 8-byte aligned");
}  // namespace
