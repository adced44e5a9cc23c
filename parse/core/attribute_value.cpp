/*
 * Reads one attribute of an instance, either from an in-memory variant_array or from the model's
 * key-value store, as chosen by in_store_. Memory reads go through read_memory, which turns the
 * array's own exceptions into quorvane::exception. Store reads fetch the raw bytes with
 * stored_value_ and pass them to decode_stored, which checks the layout for each target type.
 * Every conversion operator, as well as isNull, type and size, starts by choosing between these
 * two paths. In the store path, references are turned back into handles by asking the store
 * whether the numbered instance exists.
 */
#include <quorvane/parse/core/attribute_value.h>

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/express.h>
#include <quorvane/parse/core/value_types.h>
#include <quorvane/parse/core/variant_array.h>
#include <quorvane/parse/kvstore/rocks_db_attribute_storage.h>
#include <quorvane/parse/kvstore/rocks_db_file_storage.h>
#include <quorvane/parse/kvstore/serialization.h>
#include <quorvane/parse/model/file.h>

#include <boost/dynamic_bitset.hpp>

#include <stdexcept>

namespace quorvane {

namespace {

using store_type = impl::rocks_db_file_storage;

// A view without any storage belongs to an instance that holds no values at all.
store_type const& store_of(void const* storage) {
  // A null source_ is refused here, so none of the store readers below has to check it.
  if (storage == nullptr) {
    throw std::runtime_error("The instance holds no attribute values");
  }
  return *static_cast<store_type const*>(storage);
}

::impl::reference_resolver resolver_of(store_type const& store) {
  // The lambda holds the store by reference, so it must not outlive the call to deserialize it is
  // passed to. The flag selects whether the number names an entity instance or a type instance.
  return [&store](unsigned long number, bool is_entity) {
    return store.assert_existance(number, is_entity ? store_type::entity_instance : store_type::type_instance);
  };
}

// Stored values are outside input: each decoder checks the whole layout, and a value of
// another kind (or an absent one) reads as the type's empty value.
template <typename T>
T decode_plain(std::string const& value) {
  // Starting from a value-initialised T means a failed decode returns zero, false or an empty
  // container, never a half-filled result.
  T out{};
  // For example, a stored string read as long fails to deserialize and returns 0.
  if (!::impl::deserialize(value, out)) return T{};
  return out;
}

template <typename T>
T decode_stored(store_type const& store, std::string const& value, std::size_t index) {
  // A single reference is strict: its second byte must be 'i' or 't', and it must decode. Anything
  // else throws rather than returning an empty handle.
  if constexpr (std::is_same_v<T, express::base>) {
    express::base out;
    if (value.size() < 2 || (value[1] != 'i' && value[1] != 't') ||
        !::impl::deserialize(resolver_of(store), value, out)) {
      throw std::runtime_error("Invalid data encountered");
    }
    return out;
  } else if constexpr (std::is_same_v<T, std::vector<express::base>> ||
                       std::is_same_v<T, std::vector<std::vector<express::base>>>) {
    T out;
    // A value tagged as another kind reads as an empty list. An empty value also reaches
    // deserialize, and its result is ignored there, so a failed decode leaves out as it stands.
    if (!value.empty() && value[0] != ::impl::stored_tag<T>) return out;
    ::impl::deserialize(resolver_of(store), value, out);
    return out;
  } else if constexpr (std::is_same_v<T, boost::logic::tribool>) {
    // A stored BOOLEAN reads as the LOGICAL of the same truth, which mirrors the memory path in
    // operator tribool.
    if (!value.empty() && value[0] == ::impl::stored_tag<bool>) return boost::logic::tribool(decode_plain<bool>(value));
    boost::logic::tribool out(false);
    // A value that does not decode reads as false, not as the unknown state.
    if (!::impl::deserialize(const_cast<store_type*>(&store), value, out)) return boost::logic::tribool(false);
    return out;
  } else if constexpr (std::is_same_v<T, boost::dynamic_bitset<>>) {
    boost::dynamic_bitset<> out;
    if (!::impl::deserialize(const_cast<store_type*>(&store), value, out)) return boost::dynamic_bitset<>();
    return out;
  } else if constexpr (std::is_same_v<T, enumeration_reference>) {
    enumeration_reference out;
    // Enumeration items can only be decoded against the model's schema, so a store without a file
    // throws instead of guessing.
    if (store.file_ == nullptr) throw exception("No schema loaded");
    if (!::impl::deserialize(*store.file_->schema(), value, out)) {
      throw exception("Stored value at index " + std::to_string(index) + " is no enumeration of the schema");
    }
    return out;
  } else if constexpr (std::is_same_v<T, std::string>) {
    // An enumeration read as a string yields its item's text. This matches the memory path and
    // lets global_id_text treat both kinds alike.
    if (!value.empty() && value[0] == ::impl::stored_tag<enumeration_reference>) {
      enumeration_reference item;
      if (store.file_ == nullptr) throw exception("No schema loaded");
      if (!::impl::deserialize(*store.file_->schema(), value, item)) {
        // The item index read from the value at byte 9 is used only for the error message. If that
        // read fails, the message shows 0.
        std::uint64_t item_index = 0;
        ::impl::read_u64(value, 9, item_index);
        throw exception("Unable to find keyword in schema for index " + std::to_string(item_index));
      }
      return item.value();
    }
    return decode_plain<std::string>(value);
  } else {
    return decode_plain<T>(value);
  }
}

template <typename T>
std::size_t list_size(variant_array const& array, std::size_t i) {
  // get<T> throws on a tag mismatch, so the callers in size() call this only after switching on
  // the matching tag.
  return array.get<T>(i).size();
}

}  // namespace

template <typename T>
T attribute_value::read_memory() const {
  try {
    // Index checks and type checks are left to variant_array; this function only rewords its two
    // failure kinds.
    return array().get<T>(index_);
  } catch (::impl::storage_type_mismatch const& e) {
    throw exception("Requested type <" + e.requested_type + "> does not match actual type <" +
                    e.actual_type + "> at index " + std::to_string(index_));
  } catch (std::out_of_range const& e) {
    throw exception(e.what());
  }
}

// The key is built from the declaration, the instance number and the attribute index. A missing
// key leaves value empty, and found is the only way to tell that apart from an empty stored value.
std::string attribute_value::stored_value_(bool* found) const {
  store_type const& store = store_of(source_);
  std::string value;
  bool const read = store.read_value(attribute_key(declaration_, number_, index_), value);
  if (found != nullptr) *found = read;
  return value;
}

template <typename T>
T attribute_value::read_store() const {
  return decode_stored<T>(store_of(source_), stored_value_(nullptr), index_);
}

bool attribute_value::isNull() const {
  if (in_store_) {
    // The kind is read from the stored bytes alone, without decoding the value.
    return ::impl::stored_kind(stored_value_(nullptr)) == ::impl::variant_tag<blank>;
  }
  variant_array const& a = array();
  // An index past the end of the array is reported as not null, while type() on the same index
  // defers to array().index.
  return index_ < a.size() && a.index(index_) == ::impl::variant_tag<blank>;
}

argument_type attribute_value::type() const {
  if (in_store_) {
    bool found = false;
    std::string const value = stored_value_(&found);
    // A missing or empty stored value reports null, so a never-written attribute looks unset.
    if (!found || value.empty()) return argument_type_null;
    int const kind = ::impl::stored_kind(value);
    // A negative result means the first byte matches no known kind. The code throws here because
    // casting it would give an argument_type outside the enum.
    if (kind < 0) {
      throw exception("Unknown kind of stored value at index " + std::to_string(index_));
    }
    return static_cast<argument_type>(kind);
  }
  // The cast relies on the numbers in argument_type equalling variant_array's tags.
  return static_cast<argument_type>(array().index(index_));
}

std::size_t attribute_value::size() const {
  if (in_store_) {
    // Counting a stored list means decoding the whole list. Empty aggregates answer 0 without any
    // read.
    switch (type()) {
      case argument_type_empty_aggregate:
      case argument_type_aggregate_of_empty_aggregate:
        return 0;
      case argument_type_aggregate_of_int:
        return read_store<std::vector<long>>().size();
      case argument_type_aggregate_of_double:
        return read_store<std::vector<double>>().size();
      case argument_type_aggregate_of_string:
        return read_store<std::vector<std::string>>().size();
      case argument_type_aggregate_of_binary:
        return read_store<std::vector<boost::dynamic_bitset<>>>().size();
      case argument_type_aggregate_of_entity_instance:
        return read_store<std::vector<express::base>>().size();
      case argument_type_aggregate_of_aggregate_of_int:
        return read_store<std::vector<std::vector<long>>>().size();
      case argument_type_aggregate_of_aggregate_of_double:
        return read_store<std::vector<std::vector<double>>>().size();
      case argument_type_aggregate_of_aggregate_of_entity_instance:
        return read_store<std::vector<std::vector<express::base>>>().size();
      default:
        return static_cast<std::size_t>(-1);
    }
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
    // The unresolved-reference kinds, which argument_type has no names for, are still counted here
    // in the memory path.
    case ::impl::variant_tag<std::vector<reference_value>>:
      return list_size<std::vector<reference_value>>(a, index_);
    case ::impl::variant_tag<std::vector<std::vector<reference_value>>>:
      return list_size<std::vector<std::vector<reference_value>>>(a, index_);
    default:
      // Tags at or past variant_empty_tag are not valid tags of the array and throw. Scalar kinds
      // below that fall through to the "no size" answer.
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
  // An enumeration held in memory converts to its item's text rather than failing the string type
  // check.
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
