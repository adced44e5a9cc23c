/*
 * An instance keeps its attribute values either in an in-memory array (attributes_) or in its
 * model's key-value store, keyed by declaration, instance number and position. Every accessor
 * first calls ensure_loaded, which lets an on-demand in-memory store fill attributes_. After that,
 * a set attributes_ selects the in-memory path; otherwise the rocks_db store is found through
 * get_storage_of_type. Reads return an attribute_value view over whichever one holds the data.
 */
#include <quorvane/parse/core/instance_data.h>

#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/kvstore/rocks_db_attribute_storage.h>
#include <quorvane/parse/kvstore/rocks_db_file_storage.h>
#include <quorvane/parse/model/file.h>
#include <quorvane/parse/model/in_memory_file_storage.h>

#include <boost/dynamic_bitset.hpp>
#include <boost/logic/tribool.hpp>

#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>

namespace quorvane {

std::atomic<std::uint32_t> instance_data::counter_{0};

namespace {

// A declaration that is not an entity, or a missing one, counts as one attribute: a defined type
// holds its value at position 0.
std::size_t attribute_count_of(declaration const* decl) {
  entity const* ent = decl != nullptr ? decl->as_entity() : nullptr;
  return ent != nullptr ? ent->attribute_count() : 1;
}

[[noreturn]] void throw_out_of_range(std::size_t index, std::size_t count) {
  throw std::out_of_range("Index " + std::to_string(index) + " is out of range for storage of size " +
                          std::to_string(count));
}

}  // namespace

// Returns the model's storage only when the variant currently holds a T. It returns nullptr when
// there is no model or the storage is of another kind.
template <typename T>
T* instance_data::get_storage_of_type() const {
  if (model_ == nullptr) {
    return nullptr;
  }
  return std::visit(
      [](auto& storage) -> T* {
        if constexpr (std::is_same<std::decay_t<decltype(storage)>, T>::value) {
          return &storage;
        } else {
          return nullptr;
        }
      },
      model_->storage);
}

// Only these two storage kinds are instantiated for use by other translation units.
template QUORVANE_PARSE_API impl::in_memory_file_storage*
instance_data::get_storage_of_type<impl::in_memory_file_storage>() const;
template QUORVANE_PARSE_API impl::rocks_db_file_storage*
instance_data::get_storage_of_type<impl::rocks_db_file_storage>() const;

void instance_data::ensure_loaded() const {
  if (attributes_) {
    // An instance read ahead (for readers on several threads) logs what its parse logged
    // on its first read, as if it were parsed then.
    if (impl::in_memory_file_storage::holding_stores.load(std::memory_order_relaxed) != 0) {
      if (auto* store = get_storage_of_type<impl::in_memory_file_storage>()) {
        store->release_held_records(*this);
      }
    }
    return;
  }
  auto* store = get_storage_of_type<impl::in_memory_file_storage>();
  // Without on-demand loading nothing is installed and attributes_ stays empty, so callers fall
  // back to the model store.
  if (store != nullptr && store->load_on_demand) {
    // The store installs the parsed array in this instance.
    store->materialize(const_cast<instance_data*>(this));
  }
}

void instance_data::populate_derived_() {
  entity const* ent = declaration_ != nullptr ? declaration_->as_entity() : nullptr;
  if (ent == nullptr) {
    return;
  }
  // Most entities derive nothing: every instance a read makes passes here.
  for (std::uint16_t const i : ent->derived_positions()) {
    // ensure_loaded runs before attributes_ is tested, so an on-demand instance is marked in its
    // array rather than in the store.
    ensure_loaded();
    if (attributes_) {
      attributes_->set_derived(i);
    } else if (auto* store = get_storage_of_type<impl::rocks_db_file_storage>()) {
      rocks_db_attribute_storage().set(store, declaration_, number(), i, derived());
    }
    // An instance neither in memory nor in a model store has nowhere to hold the marker.
  }
}

attribute_value instance_data::get_attribute_value(std::size_t index) const {
  if (index > variant_array::max_size) {
    // The view keeps 8 bits of the position; a larger one would name another attribute.
    throw_out_of_range(index, attributes_ ? attributes_->size() : attribute_count_of(declaration_));
  }
  ensure_loaded();
  auto const position = static_cast<std::uint8_t>(index);
  if (attributes_) {
    return attribute_value(position, &*attributes_);
  }
  // Without an array, the view reads from the rocks_db store. That store pointer is nullptr when
  // the model holds another kind of storage.
  return attribute_value(position, declaration_, number(),
                         get_storage_of_type<impl::rocks_db_file_storage>());
}

template <typename T>
bool instance_data::has_attribute_value(std::size_t index) const {
  ensure_loaded();
  if (attributes_) {
    // An index past the array's end answers false rather than throwing; otherwise the stored
    // variant's tag must be T's.
    return index < attributes_->size() && attributes_->index(index) == ::impl::variant_tag<T>;
  }
  if (auto* store = get_storage_of_type<impl::rocks_db_file_storage>()) {
    return rocks_db_attribute_storage().has<T>(store, declaration_, number(), index);
  }
  // With no array and no rocks_db store, nothing is held, so the answer is false.
  return false;
}

// Only blank and express::base are instantiated for other translation units.
template QUORVANE_PARSE_API bool instance_data::has_attribute_value<blank>(std::size_t) const;
template QUORVANE_PARSE_API bool instance_data::has_attribute_value<express::base>(
    std::size_t) const;

template <typename T>
void instance_data::set_attribute_value(std::size_t index, T&& list) {
  ensure_loaded();
  if (attributes_) {
    // The in-memory path forwards, so an rvalue list is moved into the array; the store path takes
    // it by const reference.
    attributes_->set(index, std::forward<T>(list));
    return;
  }
  store_attribute_(index, list);
}

template <typename T>
void instance_data::store_attribute_(std::size_t index, T const& value) {
  ensure_loaded();
  if (attributes_) {
    // blank and derived are markers rather than values, so they go through their own setters.
    if constexpr (std::is_same<T, blank>::value) {
      attributes_->set_blank(index);
    } else if constexpr (std::is_same<T, derived>::value) {
      attributes_->set_derived(index);
    } else {
      attributes_->set(index, value);
    }
    return;
  }
  auto* store = get_storage_of_type<impl::rocks_db_file_storage>();
  if (store == nullptr) {
    throw std::runtime_error("The instance holds no attribute values");
  }
  // The store keys values by position without checking it: a position the instance
  // does not have must not be written.
  std::size_t const count = attribute_count_of(declaration_);
  if (index >= count) {
    throw_out_of_range(index, count);
  }
  rocks_db_attribute_storage().set(store, declaration_, number(), index, value);
}

// Instantiates store_attribute_ for each listed kind, so that other translation units link against
// them.
#define QUORVANE_STORE_ATTRIBUTE(...) \
  template QUORVANE_PARSE_API void instance_data::store_attribute_<__VA_ARGS__>(std::size_t, __VA_ARGS__ const&);

QUORVANE_STORE_ATTRIBUTE(blank)
QUORVANE_STORE_ATTRIBUTE(derived)
QUORVANE_STORE_ATTRIBUTE(long)
QUORVANE_STORE_ATTRIBUTE(bool)
QUORVANE_STORE_ATTRIBUTE(boost::logic::tribool)
QUORVANE_STORE_ATTRIBUTE(double)
QUORVANE_STORE_ATTRIBUTE(std::string)
QUORVANE_STORE_ATTRIBUTE(boost::dynamic_bitset<>)
QUORVANE_STORE_ATTRIBUTE(enumeration_reference)
QUORVANE_STORE_ATTRIBUTE(express::base)
QUORVANE_STORE_ATTRIBUTE(std::vector<long>)
QUORVANE_STORE_ATTRIBUTE(std::vector<double>)
QUORVANE_STORE_ATTRIBUTE(std::vector<std::string>)
QUORVANE_STORE_ATTRIBUTE(std::vector<boost::dynamic_bitset<>>)
QUORVANE_STORE_ATTRIBUTE(std::vector<express::base>)
QUORVANE_STORE_ATTRIBUTE(std::vector<std::vector<long>>)
QUORVANE_STORE_ATTRIBUTE(std::vector<std::vector<double>>)
QUORVANE_STORE_ATTRIBUTE(std::vector<std::vector<express::base>>)

#undef QUORVANE_STORE_ATTRIBUTE

template QUORVANE_PARSE_API void instance_data::set_attribute_value<std::vector<express::base>&>(
    std::size_t, std::vector<express::base>&);
template QUORVANE_PARSE_API void
instance_data::set_attribute_value<std::vector<std::vector<express::base>>&>(
    std::size_t, std::vector<std::vector<express::base>>&);
// These rvalue forms pair with the lvalue forms above, for which T is deduced as a reference type.
template QUORVANE_PARSE_API void instance_data::set_attribute_value<std::vector<express::base>>(
    std::size_t, std::vector<express::base>&&);
template QUORVANE_PARSE_API void
instance_data::set_attribute_value<std::vector<std::vector<express::base>>>(
    std::size_t, std::vector<std::vector<express::base>>&&);

}  // namespace quorvane
