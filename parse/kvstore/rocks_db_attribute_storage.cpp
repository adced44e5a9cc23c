/*
 * Writes one attribute value of a model-store instance and tests the kind of the value stored
 * under its key. Both members go through store_of to reach the open file storage and through
 * attribute_key to name the key. set serializes the value and hands it to put_record. has reads
 * the key with read_value and compares the first stored byte with T's tag. The templates are
 * compiled only for the types instantiated at the end.
 */
#include <quorvane/parse/kvstore/rocks_db_attribute_storage.h>

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/header_section_schema.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/kvstore/rocks_db_file_storage.h>
#include <quorvane/parse/kvstore/store_format.h>
#include <quorvane/parse/kvstore/serialization.h>

#include <type_traits>

namespace quorvane {

namespace {

// Null both for a null storage and for a store whose database is not open, so callers handle the
// two cases alike.
impl::rocks_db_file_storage* store_of(void* storage) {
  auto* store = static_cast<impl::rocks_db_file_storage*>(storage);
  return store != nullptr && store->db_ != nullptr ? store : nullptr;
}

}  // namespace

std::string attribute_key(declaration const* decl, unsigned long number,
                          unsigned long attribute_index) {
  // Compared by address with the header section schema's single instance.
  if (decl->schema() == &Header_section_schema::get_schema()) {
    // A store holds one header, so its instances need no number.
    return rocksdb_key::header_attribute(decl->name(), attribute_index);
  }
  // The number is an entity's step id or a type value's identity, so the entity flag keeps the two
  // numberings from colliding.
  return rocksdb_key::attribute(decl->as_entity() != nullptr, number, attribute_index);
}

template <typename T>
void rocks_db_attribute_storage::set(void* storage, declaration const* decl,
                                     unsigned long number, unsigned long attribute_index,
                                     T const& value) {
  // Checked before serializing, so a null storage throws before any encoding work.
  impl::rocks_db_file_storage* store = store_of(storage);
  if (store == nullptr) {
    throw exception("No model store to write attribute values to");
  }
  std::string encoded;
  ::impl::serialize(encoded, value);
  store->put_record(attribute_key(decl, number, attribute_index), encoded);
}

template <typename T>
bool rocks_db_attribute_storage::has(void* storage, declaration const* decl,
                                     unsigned long number, unsigned long attribute_index) const {
  impl::rocks_db_file_storage* store = store_of(storage);
  std::string value;
  // read_value leaves value empty when the key is absent, and it throws on a failed read; a null
  // storage leaves value empty too.
  if (store != nullptr) store->read_value(attribute_key(decl, number, attribute_index), value);
  if (value.empty()) {
    // Never written: the attribute counts as null.
    return std::is_same<T, blank>::value;
  }
  // For example, a value stored by set<double> starts with double's tag, so has<double> is true
  // and has<long> is false.
  return value[0] == ::impl::stored_tag<T>;
}

// Explicit, exported instantiations of set and has for one type; a type not listed below links to
// no definition.
#define QUORVANE_ATTRIBUTE_STORAGE_INSTANCES(...)                                        \
  template QUORVANE_PARSE_API void rocks_db_attribute_storage::set<__VA_ARGS__>(         \
      void*, declaration const*, unsigned long, unsigned long, __VA_ARGS__ const&);      \
  template QUORVANE_PARSE_API bool rocks_db_attribute_storage::has<__VA_ARGS__>(         \
      void*, declaration const*, unsigned long, unsigned long) const;

QUORVANE_ATTRIBUTE_STORAGE_INSTANCES(blank)
QUORVANE_ATTRIBUTE_STORAGE_INSTANCES(derived)
QUORVANE_ATTRIBUTE_STORAGE_INSTANCES(long)
QUORVANE_ATTRIBUTE_STORAGE_INSTANCES(bool)
QUORVANE_ATTRIBUTE_STORAGE_INSTANCES(boost::logic::tribool)
QUORVANE_ATTRIBUTE_STORAGE_INSTANCES(double)
QUORVANE_ATTRIBUTE_STORAGE_INSTANCES(std::string)
QUORVANE_ATTRIBUTE_STORAGE_INSTANCES(boost::dynamic_bitset<>)
QUORVANE_ATTRIBUTE_STORAGE_INSTANCES(enumeration_reference)
QUORVANE_ATTRIBUTE_STORAGE_INSTANCES(express::base)
QUORVANE_ATTRIBUTE_STORAGE_INSTANCES(empty_aggregate)
QUORVANE_ATTRIBUTE_STORAGE_INSTANCES(std::vector<long>)
QUORVANE_ATTRIBUTE_STORAGE_INSTANCES(std::vector<double>)
QUORVANE_ATTRIBUTE_STORAGE_INSTANCES(std::vector<std::string>)
QUORVANE_ATTRIBUTE_STORAGE_INSTANCES(std::vector<boost::dynamic_bitset<>>)
QUORVANE_ATTRIBUTE_STORAGE_INSTANCES(std::vector<express::base>)
QUORVANE_ATTRIBUTE_STORAGE_INSTANCES(empty_aggregate_of_aggregate)
QUORVANE_ATTRIBUTE_STORAGE_INSTANCES(std::vector<std::vector<long>>)
QUORVANE_ATTRIBUTE_STORAGE_INSTANCES(std::vector<std::vector<double>>)
QUORVANE_ATTRIBUTE_STORAGE_INSTANCES(std::vector<std::vector<express::base>>)

#undef QUORVANE_ATTRIBUTE_STORAGE_INSTANCES

}  // namespace quorvane
