#include <quorvane/parse/core/variant_array.h>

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
void destroy_heap(unsigned char* slot) {
  T* heap = *std::launder(reinterpret_cast<T**>(slot));
  delete heap;
}

template <typename T>
void destroy_inline(unsigned char* slot) {
  std::launder(reinterpret_cast<T*>(slot))->~T();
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
  block_ = new unsigned char[block_size(size)];
  block_[0] = static_cast<unsigned char>(size);
  for (std::size_t i = 0; i < size; ++i) {
    block_[1 + i] = ::impl::variant_tag<blank>;
  }
}

variant_array& variant_array::operator=(variant_array&& other) noexcept {
  if (this != &other) {
    this->~variant_array();
    block_ = other.block_;
    other.block_ = nullptr;
  }
  return *this;
}

variant_array::~variant_array() {
  if (block_ == nullptr) {
    return;
  }
  std::size_t const n = block_[0];
  for (std::size_t i = 0; i < n; ++i) {
    destroy_slot(i);
  }
  delete[] block_;
  block_ = nullptr;
}

void variant_array::throw_out_of_range(std::size_t i) const {
  throw std::out_of_range("Index " + std::to_string(i) + " is out of range for storage of size " +
                          std::to_string(size()));
}

void variant_array::destroy_slot(std::size_t i) {
  unsigned char* s = slot(i);
  switch (block_[1 + i]) {
    case ::impl::variant_tag<std::string>:
      destroy_heap<std::string>(s);
      break;
    case ::impl::variant_tag<boost::dynamic_bitset<>>:
      destroy_heap<boost::dynamic_bitset<>>(s);
      break;
    case ::impl::variant_tag<express::base>:
      destroy_inline<express::base>(s);
      break;
    case ::impl::variant_tag<std::vector<long>>:
      destroy_heap<std::vector<long>>(s);
      break;
    case ::impl::variant_tag<std::vector<double>>:
      destroy_heap<std::vector<double>>(s);
      break;
    case ::impl::variant_tag<std::vector<std::string>>:
      destroy_heap<std::vector<std::string>>(s);
      break;
    case ::impl::variant_tag<std::vector<boost::dynamic_bitset<>>>:
      destroy_heap<std::vector<boost::dynamic_bitset<>>>(s);
      break;
    case ::impl::variant_tag<std::vector<express::base>>:
      destroy_heap<std::vector<express::base>>(s);
      break;
    case ::impl::variant_tag<std::vector<std::vector<long>>>:
      destroy_heap<std::vector<std::vector<long>>>(s);
      break;
    case ::impl::variant_tag<std::vector<std::vector<double>>>:
      destroy_heap<std::vector<std::vector<double>>>(s);
      break;
    case ::impl::variant_tag<std::vector<std::vector<express::base>>>:
      destroy_heap<std::vector<std::vector<express::base>>>(s);
      break;
    case ::impl::variant_tag<std::vector<reference_value>>:
      destroy_heap<std::vector<reference_value>>(s);
      break;
    case ::impl::variant_tag<std::vector<std::vector<reference_value>>>:
      destroy_heap<std::vector<std::vector<reference_value>>>(s);
      break;
    default:
      // Values held whole in the slot are trivially destructible (apart from handles).
      break;
  }
  block_[1 + i] = ::impl::variant_empty_tag;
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
