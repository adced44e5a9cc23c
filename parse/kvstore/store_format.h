// The on-disk format of a model store, written once: the keys, the little-endian number
// fields and the value tags. A store written by one process is opened by another, so
// DO NOT CHANGE ANY CONSTANT, KEY FORM OR BYTE ORDER BELOW: they are embedded in stored data.
//
// Keys (H(x) is hex_key(x), 16 lower-case hexadecimal digits; every other character is
// literal). The fixed width makes RocksDB's byte-wise order equal numeric order within a
// key form.
//   "i|" H(id) "|" H(a)        attribute a of entity instance id (tagged value)       35 bytes
//   "t|" H(n) "|" H(a)         attribute a of type-declaration instance n              35 bytes
//   "h|" name "|" H(a)         attribute a of header entity name ("file_schema", ...)
//   "i|" H(id) "|_"            declaration record: 8-byte declaration index            20 bytes
//   "t|" H(n) "|_"             declaration record of a type-declaration instance       20 bytes
//   "t|" H(d)                  type list of entity declaration d: 8-byte ids           18 bytes
//   "v|" H(r) "|" H(e) "|" H(a)  inverse list: 4-byte ids of instances of entity e
//                              whose attribute a refers to r                           52 bytes
//   "g|" text                  GlobalId record: 8-byte step id
// All keys of one instance begin with the same 19 bytes ("i|" H(id) "|"), and the
// declaration record sorts after its attribute keys ("_" after the digits); the range
// [instance_begin, instance_end) holds exactly one instance's keys.
//
// Numbers inside values are little-endian whatever the host: 8 bytes (number_bytes) for
// integers, reals, lengths, declaration indices, type-list ids and GlobalId records; 4
// bytes (inverse_entry_bytes) for inverse-list entries. Attribute values begin with a tag,
// "A" plus the value kind (stored_tag); their layouts are documented in serialization.h.
//
// Pure functions and constants: no state, callable from any thread.
#ifndef QUORVANE_PARSE_KVSTORE_STORE_FORMAT_H
#define QUORVANE_PARSE_KVSTORE_STORE_FORMAT_H

#include <quorvane/parse/core/export.h>
#include <quorvane/parse/core/variant_array.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvane {

namespace store_format {

// Key prefixes.
constexpr char entity_prefix[] = "i|";
constexpr char type_prefix[] = "t|";
constexpr char header_prefix[] = "h|";
constexpr char inverse_prefix[] = "v|";
constexpr char guid_prefix[] = "g|";
constexpr std::size_t prefix_size = 2;
// Field separator; range_end is the character after it, so prefix + "}" bounds a range.
constexpr char separator = '|';
constexpr char range_end = '}';
// Last field of a declaration record key.
constexpr char declaration_record_tail = '_';
constexpr std::size_t hex_digits = 16;
// "t|" H(d): a type-list key; longer "t|" keys belong to type-declaration instances.
constexpr std::size_t type_list_key_size = prefix_size + hex_digits;

// Value field widths.
constexpr std::size_t number_bytes = 8;
constexpr std::size_t inverse_entry_bytes = 4;
// Kind byte of a stored reference, then its number.
constexpr char entity_reference = 'i';
constexpr char type_reference = 't';
constexpr std::size_t reference_bytes = 1 + number_bytes;

// Step ids and type-instance numbers are unsigned 32-bit: a key numbered beyond names no
// instance.
constexpr std::uint64_t largest_number = 0xffffffffu;

}  // namespace store_format

// n as exactly 16 lower-case hexadecimal digits, most significant first, zero-padded.
// Callers widen first: unsigned 32-bit numbers zero-extended, signed ones sign-extended
// (so -1 gives sixteen "f").
// The same digits appended to a key being built, with no string of their own.
inline void append_hex_key(std::string& out, unsigned long n) {
  static char const digits[] = "0123456789abcdef";
  std::size_t const start = out.size();
  out.resize(start + store_format::hex_digits);
  for (std::size_t i = store_format::hex_digits; i-- > 0;) {
    out[start + i] = digits[n & 0xfu];
    n >>= 4;
  }
}

inline std::string hex_key(unsigned long n) {
  static char const digits[] = "0123456789abcdef";
  std::string text(store_format::hex_digits, '0');
  for (int i = 15; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = digits[n & 0xfu];
    n >>= 4;
  }
  return text;
}

// The 16 hexadecimal digits at data[pos]; false (out unchanged) for fewer than 16
// characters or any character that is not a lower-case hexadecimal digit.
inline bool read_hex_key(char const* data, std::size_t size, std::size_t pos, unsigned long& out) {
  if (pos > size || size - pos < store_format::hex_digits) return false;
  unsigned long v = 0;
  for (std::size_t i = pos; i < pos + store_format::hex_digits; ++i) {
    char const c = data[i];
    unsigned long digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned long>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned long>(c - 'a' + 10);
    } else {
      return false;
    }
    v = (v << 4) | digit;
  }
  out = v;
  return true;
}

// Builders of every key form above. They check nothing about their numbers.
struct QUORVANE_PARSE_API rocksdb_key {
  rocksdb_key() = delete;

  // "i|" (entity instance) or "t|" (type-declaration instance), number, "|", position.
  static std::string attribute(bool is_entity, unsigned long number, unsigned long attribute_index);
  // "h|" + the header entity's name as declared ("file_name", ...) + "|" + position.
  static std::string header_attribute(std::string const& entity_name, unsigned long attribute_index);
  // "i|" or "t|", number, "|_".
  static std::string declaration_record(bool is_entity, unsigned long number);
  // "t|" + declaration index.
  static std::string type_list(unsigned long declaration_index);
  // "v|" + referenced id + "|": the common start of every inverse list of that id.
  static std::string inverse_prefix(unsigned long referenced);
  // inverse_prefix(referenced) + entity index + "|" + position.
  static std::string inverse(unsigned long referenced, unsigned long entity_index, unsigned long attribute_index);
  // "g|" + the GlobalId text.
  static std::string guid(std::string const& text);
  // The range holding every key of one instance: "i|" or "t|", number, then "|" (first,
  // inclusive) or "}" (end, exclusive).
  static std::string instance_begin(bool is_entity, unsigned long number);
  static std::string instance_end(bool is_entity, unsigned long number);
};

}  // namespace quorvane

namespace impl {

// The tag byte of stored values of type T: "A" plus the value kind.
template <typename T>
constexpr char stored_tag = static_cast<char>('A' + variant_tag<T>);

// Appends the low `width` bytes of v, least significant first.
inline void append_le(std::string& out, std::uint64_t v, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) {
    out += static_cast<char>(static_cast<unsigned char>(v & 0xffu));
    v >>= 8;
  }
}

// The `width` little-endian bytes at p.
inline std::uint64_t read_le(char const* p, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = width; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

// An 8-byte number field.
inline void append_u64(std::string& out, std::uint64_t v) { append_le(out, v, quorvane::store_format::number_bytes); }

inline std::string le_u64(std::uint64_t v) {
  std::string out;
  append_u64(out, v);
  return out;
}

// The 8-byte field at pos; false (out unchanged) when fewer bytes remain.
inline bool read_u64(std::string const& value, std::size_t pos, std::uint64_t& out) {
  if (pos > value.size() || value.size() - pos < quorvane::store_format::number_bytes) return false;
  out = read_le(value.data() + pos, quorvane::store_format::number_bytes);
  return true;
}

}  // namespace impl

#endif
