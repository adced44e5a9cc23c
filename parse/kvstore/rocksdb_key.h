// The keys of a model store. Every key is a plain byte string: a two-character prefix
// naming what the entry holds ("i|" entity attributes and declaration records, "t|"
// type-instance attributes, declaration records and type lists, "h|" header attributes,
// "v|" inverse lists, "g|" GlobalId records), then numbers written by hex_key. Every
// number field has the same 16-character width, so RocksDB's byte-wise key order equals
// numeric order within one key form.
//
// Pure functions: they own nothing, keep no state and may be called from any thread.
#ifndef QUORVANE_PARSE_KVSTORE_ROCKSDB_KEY_H
#define QUORVANE_PARSE_KVSTORE_ROCKSDB_KEY_H

#include <quorvane/parse/core/export.h>

#include <string>

namespace quorvane {

// n as exactly 16 lower-case hexadecimal digits, most significant first, zero-padded.
// Callers widen first: unsigned 32-bit numbers zero-extended, signed ones sign-extended
// (so -1 gives sixteen "f").
inline std::string hex_key(unsigned long n) {
  static char const digits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = digits[n & 0xfu];
    n >>= 4;
  }
  return text;
}

// Builders of the keys that name attribute values and inverse lists. They check nothing
// about their numbers.
struct QUORVANE_PARSE_API rocksdb_key {
  rocksdb_key() = delete;

  // "i|" (entity instance) or "t|" (type-declaration instance), hex number, "|", hex
  // attribute position: 35 bytes.
  static std::string attribute(bool is_entity, unsigned long number,
                               unsigned long attribute_index);
  // "h|" + the header entity's name as declared ("file_name", ...) + "|" + hex position.
  static std::string header_attribute(std::string const& entity_name,
                                      unsigned long attribute_index);
  // "v|" + hex referenced id + "|": the common start of every inverse list of that id.
  static std::string inverse_prefix(unsigned long referenced);
  // inverse_prefix(referenced) + hex entity index + "|" + hex attribute position: 52 bytes.
  static std::string inverse(unsigned long referenced, unsigned long entity_index,
                             unsigned long attribute_index);
};

}  // namespace quorvane

#endif
