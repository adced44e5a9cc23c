#include <quorvane/parse/core/variant_array.h>

#include <quorvane/parse/core/bulk_allocation_cursor.h>
#include <quorvane/parse/core/bulk_allocator.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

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

}  // namespace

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

std::uintptr_t variant_array::take_storage(std::size_t i, std::size_t bytes) {
  unsigned char* const tag = base() + 1 + i;
  // A slot still null from construction, the common case while reading, holds nothing.
  if (*tag != ::impl::variant_tag<blank>) {
    unsigned char* const s = slot(i);
    std::uintptr_t const storage = heap_pointer(s);
    bool reused = false;
    bool const on_heap = visit_heap_kind(*tag, [&](auto k) {
      using T = typename decltype(k)::type;
      std::launder(static_cast<T*>(untagged(storage)))->~T();
      // Resolving references replaces each list by one of the same size: the old copy's
      // memory serves the new one instead of being given back and asked for again.
      if (sizeof(T) == bytes) {
        reused = true;
      } else {
        release_storage(storage, sizeof(T));
      }
    });
    if (!on_heap && *tag == ::impl::variant_tag<express::base>) {
      std::launder(reinterpret_cast<express::base*>(s))->~base();
    }
    if (reused) {
      *tag = ::impl::variant_empty_tag;
      return storage;
    }
  }
  *tag = ::impl::variant_empty_tag;
  return allocate_storage(bytes);
}

void variant_array::destroy_slot(std::size_t i) {
  unsigned char* const s = slot(i);
  unsigned char* const tag = base() + 1 + i;
  bool const on_heap = visit_heap_kind(*tag, [&](auto k) {
    using T = typename decltype(k)::type;
    std::uintptr_t const storage = heap_pointer(s);
    std::launder(static_cast<T*>(untagged(storage)))->~T();
    release_storage(storage, sizeof(T));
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
