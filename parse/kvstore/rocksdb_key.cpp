/*
 * Builds the store's keys by joining a two-character prefix, numbers written by hex_key and "|"
 * separators, reserving room for the finished key before appending.
 */
#include <quorvane/parse/kvstore/rocksdb_key.h>

namespace quorvane {

std::string rocksdb_key::attribute(bool is_entity, unsigned long number,
                                   unsigned long attribute_index) {
  std::string key;
  key.reserve(35);
  key += is_entity ? "i|" : "t|";
  key += hex_key(number);
  key += '|';
  key += hex_key(attribute_index);
  return key;
}

std::string rocksdb_key::header_attribute(std::string const& entity_name,
                                          unsigned long attribute_index) {
  std::string key;
  key.reserve(19 + entity_name.size());
  key += "h|";
  key += entity_name;
  key += '|';
  key += hex_key(attribute_index);
  return key;
}

std::string rocksdb_key::inverse_prefix(unsigned long referenced) {
  std::string key;
  // Reserves 52 bytes, the 19 written here plus the 33 that inverse appends, so building the full
  // inverse key on this prefix does not reallocate.
  key.reserve(52);
  key += "v|";
  key += hex_key(referenced);
  key += '|';
  return key;
}

std::string rocksdb_key::inverse(unsigned long referenced, unsigned long entity_index,
                                 unsigned long attribute_index) {
  std::string key = inverse_prefix(referenced);
  key += hex_key(entity_index);
  key += '|';
  key += hex_key(attribute_index);
  return key;
}

}  // namespace quorvane
