/*
 * Converts the store's attribute values to byte strings and back: each encoding is one tag byte,
 * chosen by stored_tag for the C++ type, followed by a payload. Scalars have a fixed size, number
 * lists are packed 8 bytes per element, and lists of strings, bit strings and nested lists are
 * length-prefixed elements walked by for_each_sized. An instance reference is a kind byte plus an
 * 8-byte number. When references are read, every record is checked first, and only then is each
 * one resolved through a reference_resolver, which store_lookup builds over the model store. A
 * deserialize returns false when the tag does not match, and throws through malformed when the tag
 * matches but the layout does not.
 */
#include <quorvane/parse/kvstore/serialization.h>

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/kvstore/rocks_db_file_storage.h>

#include <cstring>
#include <utility>

namespace impl {

namespace {

using quorvane::empty_aggregate;
using quorvane::empty_aggregate_of_aggregate;

constexpr std::size_t reference_size = quorvane::store_format::reference_bytes;

// Copies the bytes instead of casting the pointer, which is the defined way to reinterpret a
// double. Because the whole bit pattern is kept, double_of restores -0.0 and NaN payloads
// unchanged.
std::uint64_t bits_of(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

double double_of(std::uint64_t bits) {
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// Clears out first, so every serialize replaces what the buffer held instead of appending to it.
void start(std::string& out, char tag) {
  out.clear();
  out += tag;
}

// Highest bit first, so the text reads like the step form of the binary.
void append_bit_text(std::string& out, boost::dynamic_bitset<> const& bits) {
  for (std::size_t p = bits.size(); p-- > 0;) {
    out += bits.test(p) ? '1' : '0';
  }
}

// Reverses append_bit_text: the first character is the highest bit. For "110", p=0 sets bit 2 and
// p=1 sets bit 1, while bit 0 stays clear. Any character other than '1' reads as 0, so callers run
// require_bit_text first.
boost::dynamic_bitset<> bits_from_text(char const* text, std::size_t length) {
  boost::dynamic_bitset<> bits(length);
  for (std::size_t p = 0; p < length; ++p) {
    if (text[p] == '1') {
      bits.set(length - 1 - p);
    }
  }
  return bits;
}

// The declaration decides the kind byte, not the step id: a type-declaration instance
// carries id 0 and is numbered by its identity instead.
void append_reference(std::string& out, express::base const& ref) {
  bool const is_entity = ref.declaration()->as_entity() != nullptr;
  std::uint32_t const id = ref.id();
  out += is_entity ? 'i' : 't';
  append_u64(out, id != 0 ? id : ref.identity());
}

// Both specializations store the raw 64 bits: a long through the modular conversion to unsigned, a
// double through its bit pattern. number_from must therefore read the value back with the same T.
template <typename T>
void append_number(std::string& out, T v);
template <>
void append_number(std::string& out, long v) {
  append_u64(out, static_cast<std::uint64_t>(v));
}
template <>
void append_number(std::string& out, double v) {
  append_u64(out, bits_of(v));
}

template <typename T>
T number_from(std::uint64_t raw);
template <>
long number_from<long>(std::uint64_t raw) {
  return static_cast<long>(raw);
}
template <>
double number_from<double>(std::uint64_t raw) {
  return double_of(raw);
}

template <typename T>
bool serialize_numbers(std::string& out, std::vector<T> const& value) {
  start(out, stored_tag<std::vector<T>>);
  // One tag byte plus 8 bytes per element, so the buffer grows only once.
  out.reserve(1 + 8 * value.size());
  for (T v : value) {
    append_number(out, v);
  }
  return true;
}

template <typename T>
bool serialize_nested_numbers(std::string& out, std::vector<std::vector<T>> const& value) {
  start(out, stored_tag<std::vector<std::vector<T>>>);
  for (auto const& inner : value) {
    // The length field counts bytes, not elements. An inner list {3, 4} writes 16 and then two
    // 8-byte numbers. An empty inner list writes 0 and nothing else, so it survives the round
    // trip.
    append_u64(out, 8 * inner.size());
    for (T v : inner) {
      append_number(out, v);
    }
  }
  return true;
}

// A value whose tag is right but whose layout is not the format's: damaged data, which
// must not read as some default.
[[noreturn]] void malformed(char tag, std::string const& what) {
  throw quorvane::exception(std::string("Malformed stored value (tag ") + tag + "): " + what);
}

// Reads value[0] for its message, so it needs a non-empty value; every caller here has already
// tested the tag.
void require_size(std::string const& value, std::size_t size) {
  if (value.size() != size) {
    malformed(value[0], std::to_string(value.size()) + " bytes instead of " + std::to_string(size));
  }
}

void require_whole(char tag, std::size_t length, std::size_t element) {
  if (length % element != 0) {
    malformed(tag, std::to_string(length) + " bytes are not a whole number of " + std::to_string(element) +
                       "-byte elements");
  }
}

// Bit text holds only "0" and "1".
void require_bit_text(char tag, char const* text, std::size_t length) {
  for (std::size_t p = 0; p < length; ++p) {
    if (text[p] != '0' && text[p] != '1') malformed(tag, "a bit that is neither 0 nor 1");
  }
}

// Reads numbers from [begin, begin + length), a whole number of them.
template <typename T>
void read_numbers(std::string const& value, std::size_t begin, std::size_t length, std::vector<T>& out) {
  // Checked before reading, so a list cut in the middle of a number throws instead of reading past
  // length. For example, 12 bytes fail, while 16 bytes give two numbers.
  require_whole(value[0], length, 8);
  out.reserve(length / 8);
  for (std::size_t pos = begin; pos < begin + length; pos += 8) {
    out.push_back(number_from<T>(read_le(value.data() + pos, 8)));
  }
}

template <typename T>
bool deserialize_numbers(std::string const& value, std::vector<T>& out) {
  // A tag with nothing after it is a valid empty list.
  if (value.empty() || value[0] != stored_tag<std::vector<T>>) {
    return false;
  }
  // Decodes into a local and moves it at the end, so out is left untouched when malformed throws
  // halfway through.
  std::vector<T> numbers;
  read_numbers(value, 1, value.size() - 1, numbers);
  out = std::move(numbers);
  return true;
}

// Walks the length-prefixed elements after the tag, calling take(begin, length) for
// each; a length field cut short or running past the end is malformed.
template <typename Take>
void for_each_sized(std::string const& value, Take take) {
  // Starts after the tag byte. An empty payload yields no elements, and the loop stops exactly at
  // the end of the value.
  std::size_t pos = 1;
  while (pos < value.size()) {
    std::uint64_t length = 0;
    if (!read_u64(value, pos, length)) {
      malformed(value[0], "a length field cut short");
    }
    pos += 8;
    // Compares against the bytes left rather than testing pos + length against the size, so a huge
    // length cannot wrap around and pass the check.
    if (length > value.size() - pos) {
      malformed(value[0], "a length field of " + std::to_string(length) + " runs past the end");
    }
    take(pos, static_cast<std::size_t>(length));
    pos += static_cast<std::size_t>(length);
  }
}

template <typename T>
bool deserialize_nested_numbers(std::string const& value, std::vector<std::vector<T>>& out) {
  if (value.empty() || value[0] != stored_tag<std::vector<std::vector<T>>>) {
    return false;
  }
  std::vector<std::vector<T>> lists;
  for_each_sized(value, [&](std::size_t begin, std::size_t length) {
    lists.emplace_back();
    read_numbers(value, begin, length, lists.back());
  });
  out = std::move(lists);
  return true;
}

// Checks count records from pos on: a kind byte "i" or "t" and a 32-bit number (a wider
// one would alias the instance with its low 32 bits). Done before anything is resolved, so a damaged list resolves nothing.
void check_references(std::string const& value, std::size_t pos, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, pos += reference_size) {
    char const kind = value[pos];
    if (kind != quorvane::store_format::entity_reference && kind != quorvane::store_format::type_reference) {
      malformed(value[0], std::string("reference kind '") + kind + "'");
    }
    std::uint64_t const number = read_le(value.data() + pos + 1, 8);
    if (number > quorvane::store_format::largest_number) {
      malformed(value[0], "reference to number " + std::to_string(number) + ", outside the id range");
    }
  }
}

// Decodes count checked records from pos on, appending each handle.
void read_references(reference_resolver const& resolve, std::string const& value, std::size_t pos,
                     std::size_t count, std::vector<express::base>& out) {
  for (std::size_t i = 0; i < count; ++i, pos += reference_size) {
    out.push_back(resolve(static_cast<unsigned long>(read_le(value.data() + pos + 1, 8)),
                          value[pos] == quorvane::store_format::entity_reference));
  }
}

reference_resolver store_lookup(quorvane::impl::rocks_db_file_storage* storage) {
  using quorvane::impl::rocks_db_file_storage;
  // The null check sits inside the lambda, so a null storage throws only when a record actually
  // has to be resolved. A reference list with no records therefore deserializes without a store.
  return [storage](unsigned long number, bool is_entity) -> express::base {
    if (storage == nullptr) {
      throw quorvane::exception("No model store to resolve references in");
    }
    return storage->assert_existance(number, is_entity ? rocks_db_file_storage::entity_instance
                                                       : rocks_db_file_storage::type_instance);
  };
}

}  // namespace

bool serialize(std::string& out, quorvane::blank const&) {
  start(out, stored_tag<quorvane::blank>);
  return true;
}

bool serialize(std::string& out, quorvane::derived const&) {
  start(out, stored_tag<quorvane::derived>);
  return true;
}

bool serialize(std::string& out, long const& value) {
  start(out, stored_tag<long>);
  append_number(out, value);
  return true;
}

bool serialize(std::string& out, bool const& value) {
  start(out, stored_tag<bool>);
  out += static_cast<char>(value ? 1 : 0);
  return true;
}

bool serialize(std::string& out, boost::logic::tribool const& value) {
  start(out, stored_tag<boost::logic::tribool>);
  // Indeterminate is stored as 2, true as 1 and false as 0.
  out += static_cast<char>(boost::logic::indeterminate(value) ? 2 : (value ? 1 : 0));
  return true;
}

bool serialize(std::string& out, double const& value) {
  start(out, stored_tag<double>);
  append_number(out, value);
  return true;
}

bool serialize(std::string& out, std::string const& value) {
  start(out, stored_tag<std::string>);
  // The bytes follow the tag with no length, because the string runs to the end of the value;
  // embedded zero bytes are kept.
  out += value;
  return true;
}

bool serialize(std::string& out, boost::dynamic_bitset<> const& value) {
  start(out, stored_tag<boost::dynamic_bitset<>>);
  append_bit_text(out, value);
  return true;
}

bool serialize(std::string& out, quorvane::enumeration_reference const& value) {
  // Checked before start, so the throw leaves out as it was.
  if (value.type() == nullptr) {
    throw quorvane::exception("Enumeration value without a type cannot be stored");
  }
  start(out, stored_tag<quorvane::enumeration_reference>);
  // Sign-extended so that the field reads back as the same signed index.
  append_u64(out, static_cast<std::uint64_t>(static_cast<std::int64_t>(value.type()->schema_index())));
  append_u64(out, value.index());
  return true;
}

bool serialize(std::string& out, express::base const& value) {
  start(out, stored_tag<express::base>);
  append_reference(out, value);
  return true;
}

bool serialize(std::string& out, empty_aggregate const&) {
  start(out, stored_tag<empty_aggregate>);
  return true;
}

bool serialize(std::string& out, std::vector<long> const& value) {
  return serialize_numbers(out, value);
}

bool serialize(std::string& out, std::vector<double> const& value) {
  return serialize_numbers(out, value);
}

bool serialize(std::string& out, std::vector<std::string> const& value) {
  start(out, stored_tag<std::vector<std::string>>);
  for (auto const& s : value) {
    // The length is the string's byte count, followed by its bytes.
    append_u64(out, s.size());
    out += s;
  }
  return true;
}

bool serialize(std::string& out, std::vector<boost::dynamic_bitset<>> const& value) {
  start(out, stored_tag<std::vector<boost::dynamic_bitset<>>>);
  for (auto const& bits : value) {
    // The length is the bit count, which equals the number of text characters because each bit is
    // written as one '0' or '1'.
    append_u64(out, bits.size());
    append_bit_text(out, bits);
  }
  return true;
}

bool serialize(std::string& out, std::vector<express::base> const& value) {
  start(out, stored_tag<std::vector<express::base>>);
  out.reserve(1 + reference_size * value.size());
  for (auto const& ref : value) {
    append_reference(out, ref);
  }
  return true;
}

bool serialize(std::string& out, empty_aggregate_of_aggregate const&) {
  start(out, stored_tag<empty_aggregate_of_aggregate>);
  return true;
}

bool serialize(std::string& out, std::vector<std::vector<long>> const& value) {
  return serialize_nested_numbers(out, value);
}

bool serialize(std::string& out, std::vector<std::vector<double>> const& value) {
  return serialize_nested_numbers(out, value);
}

bool serialize(std::string& out, std::vector<std::vector<express::base>> const& value) {
  start(out, stored_tag<std::vector<std::vector<express::base>>>);
  for (auto const& inner : value) {
    // This length is in bytes, reference_size per reference, so that for_each_sized and
    // require_whole can split it back into records.
    append_u64(out, reference_size * inner.size());
    for (auto const& ref : inner) {
      append_reference(out, ref);
    }
  }
  return true;
}

bool deserialize(quorvane::impl::rocks_db_file_storage*, std::string const& value,
                 boost::logic::tribool& out) {
  if (value.empty() || value[0] != stored_tag<boost::logic::tribool>) {
    return false;
  }
  // A value cut after the tag must not read as "false".
  require_size(value, 2);
  // Any byte other than 0, 1 or 2 is treated as damage, not as a fourth state.
  switch (value[1]) {
    case 0:
      out = false;
      return true;
    case 1:
      out = true;
      return true;
    case 2:
      out = boost::logic::indeterminate;
      return true;
    default:
      malformed(value[0], "logical byte " + std::to_string(static_cast<unsigned char>(value[1])));
  }
}

bool deserialize(quorvane::impl::rocks_db_file_storage*, std::string const& value,
                 boost::dynamic_bitset<>& out) {
  if (value.empty() || value[0] != stored_tag<boost::dynamic_bitset<>>) {
    return false;
  }
  // Every payload character must be '0' or '1'; a tag alone gives an empty bit string.
  require_bit_text(value[0], value.data() + 1, value.size() - 1);
  out = bits_from_text(value.data() + 1, value.size() - 1);
  return true;
}

bool deserialize(reference_resolver const& resolve, std::string const& value,
                 std::vector<express::base>& out) {
  // Unlike the other readers, this one accepts an empty value as no references and leaves out
  // unchanged.
  if (value.empty()) {
    return true;
  }
  if (value[0] != stored_tag<std::vector<express::base>>) {
    return false;
  }
  require_whole(value[0], value.size() - 1, reference_size);
  std::size_t const count = (value.size() - 1) / reference_size;
  // Every record is checked before the first one is resolved.
  check_references(value, 1, count);
  // Appends after any elements out already holds instead of replacing them.
  out.reserve(out.size() + count);
  read_references(resolve, value, 1, count, out);
  return true;
}

bool deserialize(reference_resolver const& resolve, std::string const& value,
                 std::vector<std::vector<express::base>>& out) {
  if (value.empty()) {
    return true;
  }
  if (value[0] != stored_tag<std::vector<std::vector<express::base>>>) {
    return false;
  }
  // Works in two passes: the first checks every inner list, and the second resolves them. With a
  // single pass, a damaged later list would throw after earlier lists had already been resolved
  // and appended to out.
  for_each_sized(value, [&](std::size_t begin, std::size_t length) {
    require_whole(value[0], length, reference_size);
    check_references(value, begin, length / reference_size);
  });
  for_each_sized(value, [&](std::size_t begin, std::size_t length) {
    out.emplace_back();
    out.back().reserve(length / reference_size);
    read_references(resolve, value, begin, length / reference_size, out.back());
  });
  return true;
}

bool deserialize(reference_resolver const& resolve, std::string const& value,
                 express::base& out) {
  if (value.empty() || value[0] != stored_tag<express::base>) {
    return false;
  }
  require_size(value, 1 + reference_size);
  check_references(value, 1, 1);
  // Goes through a one-element vector so that a single reference decodes exactly like one record
  // of a list.
  std::vector<express::base> one;
  read_references(resolve, value, 1, 1, one);
  out = one.front();
  return true;
}

bool deserialize(quorvane::impl::rocks_db_file_storage* storage, std::string const& value,
                 std::vector<express::base>& out) {
  // These overloads bind the store into a resolver and reuse the decoding above.
  return deserialize(store_lookup(storage), value, out);
}

bool deserialize(quorvane::impl::rocks_db_file_storage* storage, std::string const& value,
                 std::vector<std::vector<express::base>>& out) {
  return deserialize(store_lookup(storage), value, out);
}

bool deserialize(quorvane::impl::rocks_db_file_storage* storage, std::string const& value,
                 express::base& out) {
  return deserialize(store_lookup(storage), value, out);
}

bool deserialize(std::string const& value, long& out) {
  if (value.empty() || value[0] != stored_tag<long>) {
    return false;
  }
  // Needs the tag plus exactly 8 bytes; any other size throws rather than reading a partial
  // number.
  require_size(value, 9);
  out = number_from<long>(read_le(value.data() + 1, 8));
  return true;
}

bool deserialize(std::string const& value, bool& out) {
  if (value.empty() || value[0] != stored_tag<bool>) {
    return false;
  }
  require_size(value, 2);
  // Only 0 and 1 are accepted, so a damaged byte is not read as true.
  if (value[1] != 0 && value[1] != 1) {
    malformed(value[0], "boolean byte " + std::to_string(static_cast<unsigned char>(value[1])));
  }
  out = value[1] == 1;
  return true;
}

bool deserialize(std::string const& value, double& out) {
  if (value.empty() || value[0] != stored_tag<double>) {
    return false;
  }
  require_size(value, 9);
  out = number_from<double>(read_le(value.data() + 1, 8));
  return true;
}

bool deserialize(std::string const& value, std::string& out) {
  if (value.empty() || value[0] != stored_tag<std::string>) {
    return false;
  }
  // Takes everything after the tag, which may be empty.
  out.assign(value, 1, std::string::npos);
  return true;
}

bool deserialize(quorvane::schema_definition const& schema, std::string const& value,
                 quorvane::enumeration_reference& out) {
  if (value.empty() || value[0] != stored_tag<quorvane::enumeration_reference>) {
    return false;
  }
  require_size(value, 17);
  // The type index sits at byte 1 and the item index at byte 9, 8 bytes each.
  std::uint64_t const type_index = read_le(value.data() + 1, 8);
  std::uint64_t const item_index = read_le(value.data() + 9, 8);
  // A negative index wraps to a huge unsigned one and fails the same bound.
  auto const& declarations = schema.declarations();
  // An index out of range, or a declaration that is not an enumeration, returns false instead of
  // throwing, and leaves out unchanged.
  if (type_index >= declarations.size()) {
    return false;
  }
  quorvane::enumeration_type const* type =
      declarations[static_cast<std::size_t>(type_index)]->as_enumeration_type();
  if (type == nullptr || item_index >= type->items().size()) {
    return false;
  }
  out = quorvane::enumeration_reference(type, static_cast<std::size_t>(item_index));
  return true;
}

bool deserialize(std::string const& value, std::vector<long>& out) {
  return deserialize_numbers(value, out);
}

bool deserialize(std::string const& value, std::vector<double>& out) {
  return deserialize_numbers(value, out);
}

bool deserialize(std::string const& value, std::vector<std::string>& out) {
  if (value.empty() || value[0] != stored_tag<std::vector<std::string>>) {
    return false;
  }
  std::vector<std::string> strings;
  // Each element's bytes are copied as they are; for_each_sized has already kept begin + length
  // within the value.
  for_each_sized(value, [&](std::size_t begin, std::size_t length) { strings.emplace_back(value, begin, length); });
  out = std::move(strings);
  return true;
}

bool deserialize(std::string const& value, std::vector<boost::dynamic_bitset<>>& out) {
  if (value.empty() || value[0] != stored_tag<std::vector<boost::dynamic_bitset<>>>) {
    return false;
  }
  std::vector<boost::dynamic_bitset<>> binaries;
  for_each_sized(value, [&](std::size_t begin, std::size_t length) {
    // Each element is checked just before it is converted. Bit strings built before a bad element
    // are dropped, because binaries reaches out only at the end.
    require_bit_text(value[0], value.data() + begin, length);
    binaries.push_back(bits_from_text(value.data() + begin, length));
  });
  out = std::move(binaries);
  return true;
}

bool deserialize(std::string const& value, std::vector<std::vector<long>>& out) {
  return deserialize_nested_numbers(value, out);
}

bool deserialize(std::string const& value, std::vector<std::vector<double>>& out) {
  return deserialize_nested_numbers(value, out);
}

// An empty value counts as blank. Otherwise the kind is the tag's distance from 'A', so tag 'A' +
// 3 gives 3. The byte is read unsigned, so bytes above 127 land past the range and give -1, just
// as bytes below 'A' do.
int stored_kind(std::string const& value) {
  if (value.empty()) return variant_tag<quorvane::blank>;
  int const kind = static_cast<unsigned char>(value[0]) - 'A';
  if (kind < 0 || kind > variant_tag<std::vector<std::vector<express::base>>>) return -1;
  std::size_t fixed = 0;
  // Kinds with a fixed size have their length checked here, and require_size throws when it
  // differs. Variable-length kinds are returned unchecked; their layout is checked only when they
  // are deserialized.
  switch (value[0]) {
    case stored_tag<quorvane::blank>:
    case stored_tag<quorvane::derived>:
    case stored_tag<empty_aggregate>:
    case stored_tag<empty_aggregate_of_aggregate>:
      fixed = 1;
      break;
    case stored_tag<bool>:
    case stored_tag<boost::logic::tribool>:
      fixed = 2;
      break;
    case stored_tag<long>:
    case stored_tag<double>:
      fixed = 9;
      break;
    case stored_tag<express::base>:
      fixed = 1 + reference_size;
      break;
    case stored_tag<quorvane::enumeration_reference>:
      fixed = 17;
      break;
    default:
      return kind;
  }
  require_size(value, fixed);
  return kind;
}

}  // namespace impl
