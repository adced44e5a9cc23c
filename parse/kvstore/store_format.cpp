/*
 * Builds every RocksDB key form of a model store from a two-byte prefix, 16-digit hex numbers and
 * separators, using the helpers in store_format.h. The instance, declaration-record and range
 * builders all start from numbered(), so they share the same "i|"/"t|" plus 16 digits. That shared
 * start keeps all of one instance's keys next to each other in RocksDB's order.
 */
#include <quorvane/parse/kvstore/store_format.h>

namespace quorvane {

namespace {

// Writes the prefix, then 16 digits; for example, "t|" and 255 give "t|00000000000000ff", 18
// bytes. The reserve is 2 + 3 × 17 = 53 bytes, one more than a 52-byte inverse key.
std::string numbered(char const* prefix, unsigned long number) {
  std::string key;
  // Room for the longest key form (an inverse list's), so that none grows twice.
  key.reserve(store_format::prefix_size + 3 * (store_format::hex_digits + 1));
  key += prefix;
  append_hex_key(key, number);
  return key;
}

char const* instance_prefix(bool is_entity) {
  return is_entity ? store_format::entity_prefix : store_format::type_prefix;
}

}  // namespace

std::string rocksdb_key::attribute(bool is_entity, unsigned long number, unsigned long attribute_index) {
  std::string key = numbered(instance_prefix(is_entity), number);
  key += store_format::separator;
  append_hex_key(key, attribute_index);
  return key;
}

std::string rocksdb_key::header_attribute(std::string const& entity_name, unsigned long attribute_index) {
  std::string key;
  // The reserve fits the prefix, the name, one separator and 16 digits exactly.
  key.reserve(store_format::prefix_size + entity_name.size() + 1 + store_format::hex_digits);
  key += store_format::header_prefix;
  key += entity_name;
  key += store_format::separator;
  key += hex_key(attribute_index);
  return key;
}

std::string rocksdb_key::declaration_record(bool is_entity, unsigned long number) {
  std::string key = numbered(instance_prefix(is_entity), number);
  key += store_format::separator;
  key += store_format::declaration_record_tail;
  return key;
}

std::string rocksdb_key::type_list(unsigned long declaration_index) {
  return numbered(store_format::type_prefix, declaration_index);
}

std::string rocksdb_key::inverse_prefix(unsigned long referenced) {
  std::string key = numbered(store_format::inverse_prefix, referenced);
  key += store_format::separator;
  return key;
}

std::string rocksdb_key::inverse(unsigned long referenced, unsigned long entity_index,
                                 unsigned long attribute_index) {
  std::string key = inverse_prefix(referenced);
  append_hex_key(key, entity_index);
  key += store_format::separator;
  append_hex_key(key, attribute_index);
  return key;
}

// The text is appended as given, with no check on its length or characters.
std::string rocksdb_key::guid(std::string const& text) { return store_format::guid_prefix + text; }

std::string rocksdb_key::instance_begin(bool is_entity, unsigned long number) {
  std::string key = numbered(instance_prefix(is_entity), number);
  key += store_format::separator;
  return key;
}

std::string rocksdb_key::instance_end(bool is_entity, unsigned long number) {
  std::string key = numbered(instance_prefix(is_entity), number);
  // '}' sorts right after '|', so this bound falls just past every key that starts with the
  // instance's "|"-ended prefix, the declaration record included.
  key += store_format::range_end;
  return key;
}

}  // namespace quorvane
