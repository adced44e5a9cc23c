#include <quorvane/parse/core/attribute_value.h>

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/express.h>
#include <quorvane/parse/core/variant_array.h>

#include <stdexcept>

namespace quorvane {

namespace {

// Reading through the key-value store arrives with the key-value store storage; until
// then a view of a store-bound instance cannot be read. A view without any storage
// belongs to an instance that holds no values at all.
[[noreturn]] void store_reads_unavailable(void const* storage) {
  if (storage == nullptr) {
    throw std::runtime_error("The instance holds no attribute values");
  }
  throw std::logic_error("Reading attribute values from a model store is not supported yet");
}

template <typename T>
std::size_t list_size(variant_array const& array, std::size_t i) {
  return array.get<T>(i).size();
}

}  // namespace

template <typename T>
T attribute_value::read_memory() const {
  try {
    return array().get<T>(index_);
  } catch (::impl::storage_type_mismatch const& e) {
    throw exception("Requested type <" + e.requested_type + "> does not match actual type <" +
                    e.actual_type + "> at index " + std::to_string(index_));
  } catch (std::out_of_range const& e) {
    throw exception(e.what());
  }
}

template <typename T>
T attribute_value::read_store() const {
  store_reads_unavailable(source_);
}

bool attribute_value::isNull() const {
  if (in_store_) {
    store_reads_unavailable(source_);
  }
  variant_array const& a = array();
  return index_ < a.size() && a.index(index_) == ::impl::variant_tag<blank>;
}

argument_type attribute_value::type() const {
  if (in_store_) {
    store_reads_unavailable(source_);
  }
  return static_cast<argument_type>(array().index(index_));
}

std::size_t attribute_value::size() const {
  if (in_store_) {
    store_reads_unavailable(source_);
  }
  variant_array const& a = array();
  std::uint8_t const tag = a.index(index_);
  switch (tag) {
    case ::impl::variant_tag<empty_aggregate>:
    case ::impl::variant_tag<empty_aggregate_of_aggregate>:
      return 0;
    case ::impl::variant_tag<std::vector<long>>:
      return list_size<std::vector<long>>(a, index_);
    case ::impl::variant_tag<std::vector<double>>:
      return list_size<std::vector<double>>(a, index_);
    case ::impl::variant_tag<std::vector<std::string>>:
      return list_size<std::vector<std::string>>(a, index_);
    case ::impl::variant_tag<std::vector<boost::dynamic_bitset<>>>:
      return list_size<std::vector<boost::dynamic_bitset<>>>(a, index_);
    case ::impl::variant_tag<std::vector<express::base>>:
      return list_size<std::vector<express::base>>(a, index_);
    case ::impl::variant_tag<std::vector<std::vector<long>>>:
      return list_size<std::vector<std::vector<long>>>(a, index_);
    case ::impl::variant_tag<std::vector<std::vector<double>>>:
      return list_size<std::vector<std::vector<double>>>(a, index_);
    case ::impl::variant_tag<std::vector<std::vector<express::base>>>:
      return list_size<std::vector<std::vector<express::base>>>(a, index_);
    case ::impl::variant_tag<std::vector<reference_value>>:
      return list_size<std::vector<reference_value>>(a, index_);
    case ::impl::variant_tag<std::vector<std::vector<reference_value>>>:
      return list_size<std::vector<std::vector<reference_value>>>(a, index_);
    default:
      if (tag >= ::impl::variant_empty_tag) {
        throw std::runtime_error("Invalid variant index");
      }
      return static_cast<std::size_t>(-1);
  }
}

attribute_value::operator long() const {
  return in_store_ ? read_store<long>() : read_memory<long>();
}

attribute_value::operator bool() const {
  return in_store_ ? read_store<bool>() : read_memory<bool>();
}

attribute_value::operator boost::logic::tribool() const {
  if (in_store_) {
    return read_store<boost::logic::tribool>();
  }
  variant_array const& a = array();
  // A BOOLEAN reads as the LOGICAL of the same truth; anything else reports "logical".
  if (index_ < a.size() && a.index(index_) == ::impl::variant_tag<bool>) {
    return boost::logic::tribool(a.get<bool>(index_));
  }
  return read_memory<boost::logic::tribool>();
}

attribute_value::operator double() const {
  return in_store_ ? read_store<double>() : read_memory<double>();
}

attribute_value::operator std::string() const {
  if (in_store_) {
    return read_store<std::string>();
  }
  variant_array const& a = array();
  if (index_ < a.size() && a.index(index_) == ::impl::variant_tag<enumeration_reference>) {
    return a.get<enumeration_reference>(index_).value();
  }
  return read_memory<std::string>();
}

attribute_value::operator boost::dynamic_bitset<unsigned long>() const {
  return in_store_ ? read_store<boost::dynamic_bitset<>>() : read_memory<boost::dynamic_bitset<>>();
}

attribute_value::operator enumeration_reference() const {
  return in_store_ ? read_store<enumeration_reference>() : read_memory<enumeration_reference>();
}

attribute_value::operator express::base() const {
  return in_store_ ? read_store<express::base>() : read_memory<express::base>();
}

attribute_value::operator std::vector<long>() const {
  return in_store_ ? read_store<std::vector<long>>() : read_memory<std::vector<long>>();
}

attribute_value::operator std::vector<double>() const {
  return in_store_ ? read_store<std::vector<double>>() : read_memory<std::vector<double>>();
}

attribute_value::operator std::vector<std::string>() const {
  return in_store_ ? read_store<std::vector<std::string>>()
                   : read_memory<std::vector<std::string>>();
}

attribute_value::operator std::vector<boost::dynamic_bitset<unsigned long>>() const {
  return in_store_ ? read_store<std::vector<boost::dynamic_bitset<>>>()
                   : read_memory<std::vector<boost::dynamic_bitset<>>>();
}

attribute_value::operator std::vector<express::base>() const {
  return in_store_ ? read_store<std::vector<express::base>>()
                   : read_memory<std::vector<express::base>>();
}

attribute_value::operator std::vector<std::vector<long>>() const {
  return in_store_ ? read_store<std::vector<std::vector<long>>>()
                   : read_memory<std::vector<std::vector<long>>>();
}

attribute_value::operator std::vector<std::vector<double>>() const {
  return in_store_ ? read_store<std::vector<std::vector<double>>>()
                   : read_memory<std::vector<std::vector<double>>>();
}

attribute_value::operator std::vector<std::vector<express::base>>() const {
  return in_store_ ? read_store<std::vector<std::vector<express::base>>>()
                   : read_memory<std::vector<std::vector<express::base>>>();
}

}  // namespace quorvane
