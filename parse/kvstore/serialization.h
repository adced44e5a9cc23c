// The attribute values of a model store: each value is one tag byte, "A" plus the value
// kind's number (0 null ... 19 list of lists of instances), then the kind's layout with
// every number as 8 little-endian bytes whatever the host. impl::serialize writes a
// value; impl::deserialize reads one back. A store is outside input, so the decoders
// never read past a value: a wrong tag, a fixed-size value of another size, a length
// field that runs past the end or is not a whole number of records, a reference kind
// byte other than "i" or "t", or an enumeration that names no enumeration item of the
// schema gives false.
//
// Free functions without state; they may be called from any thread. References are
// resolved through a caller's resolver (the store's instance lookup), which may throw;
// its exceptions pass through.
#ifndef QUORVANE_PARSE_KVSTORE_SERIALIZATION_H
#define QUORVANE_PARSE_KVSTORE_SERIALIZATION_H

#include <quorvane/parse/core/export.h>
#include <quorvane/parse/core/express.h>
#include <quorvane/parse/core/value_types.h>
#include <quorvane/parse/core/variant_array.h>

#include <boost/dynamic_bitset.hpp>
#include <boost/logic/tribool.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorvane {
class schema_definition;
namespace impl {
class rocks_db_file_storage;
}
}  // namespace quorvane

namespace impl {

// The tag byte of values of type T.
template <typename T>
constexpr char stored_tag = static_cast<char>('A' + variant_tag<T>);

// Appends v as 8 bytes, least significant first.
inline void append_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) {
    out += static_cast<char>(static_cast<unsigned char>(v & 0xffu));
    v >>= 8;
  }
}

// Reads the 8 little-endian bytes at pos; false (out unchanged) when fewer remain.
inline bool read_u64(std::string const& value, std::size_t pos, std::uint64_t& out) {
  if (pos > value.size() || value.size() - pos < 8) {
    return false;
  }
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) {
    v = (v << 8) | static_cast<unsigned char>(value[pos + static_cast<std::size_t>(i)]);
  }
  out = v;
  return true;
}

// Encoders: replace the content of out with the tagged value and return true. Those
// holding references throw std::runtime_error "Trying to access deleted instance
// reference" for an empty or expired handle (out is then unspecified); an enumeration
// value without a type throws quorvane::exception.
QUORVANE_PARSE_API bool serialize(std::string& out, quorvane::blank const& value);
QUORVANE_PARSE_API bool serialize(std::string& out, quorvane::derived const& value);
QUORVANE_PARSE_API bool serialize(std::string& out, long const& value);
QUORVANE_PARSE_API bool serialize(std::string& out, bool const& value);
QUORVANE_PARSE_API bool serialize(std::string& out, boost::logic::tribool const& value);
QUORVANE_PARSE_API bool serialize(std::string& out, double const& value);
QUORVANE_PARSE_API bool serialize(std::string& out, std::string const& value);
// Would otherwise bind to the bool overload.
bool serialize(std::string& out, char const* value) = delete;
QUORVANE_PARSE_API bool serialize(std::string& out, boost::dynamic_bitset<> const& value);
QUORVANE_PARSE_API bool serialize(std::string& out, quorvane::enumeration_reference const& value);
QUORVANE_PARSE_API bool serialize(std::string& out, express::base const& value);
QUORVANE_PARSE_API bool serialize(std::string& out, quorvane::empty_aggregate const& value);
QUORVANE_PARSE_API bool serialize(std::string& out, std::vector<long> const& value);
QUORVANE_PARSE_API bool serialize(std::string& out, std::vector<double> const& value);
QUORVANE_PARSE_API bool serialize(std::string& out, std::vector<std::string> const& value);
QUORVANE_PARSE_API bool serialize(std::string& out,
                                  std::vector<boost::dynamic_bitset<>> const& value);
QUORVANE_PARSE_API bool serialize(std::string& out, std::vector<express::base> const& value);
QUORVANE_PARSE_API bool serialize(std::string& out,
                                  quorvane::empty_aggregate_of_aggregate const& value);
QUORVANE_PARSE_API bool serialize(std::string& out, std::vector<std::vector<long>> const& value);
QUORVANE_PARSE_API bool serialize(std::string& out,
                                  std::vector<std::vector<double>> const& value);
QUORVANE_PARSE_API bool serialize(std::string& out,
                                  std::vector<std::vector<express::base>> const& value);

// Turns a stored reference into a handle: the number and whether it names an entity
// instance ("i", true) or a type-declaration instance ("t", false). May throw.
using reference_resolver = std::function<express::base(unsigned long number, bool is_entity)>;

// "E" and one byte 0, 1 or 2. Anything else (the tag alone included) gives false and
// leaves out unchanged. The storage is not used.
QUORVANE_PARSE_API bool deserialize(quorvane::impl::rocks_db_file_storage* storage,
                                    std::string const& value, boost::logic::tribool& out);
// "H" and one character per bit, highest bit first; a character other than "1" is a
// clear bit. Any other tag, the empty value included, gives false and leaves out unchanged.
QUORVANE_PARSE_API bool deserialize(quorvane::impl::rocks_db_file_storage* storage,
                                    std::string const& value, boost::dynamic_bitset<>& out);

// A list of 9-byte references after byte 0, which is not examined: appends one handle per
// record. The empty value is the empty list (true). A length that is not 1 + 9 x count
// gives false with nothing appended; an unknown kind byte gives false, the handles before
// it staying appended.
QUORVANE_PARSE_API bool deserialize(reference_resolver const& resolve, std::string const& value,
                                    std::vector<express::base>& out);
// Lists of references after byte 0, which is not examined: per inner list an 8-byte byte
// length (9 x count) and its records. Appends the inner lists; a malformed length gives
// false before its list is appended, an unknown kind byte gives false with the list being
// decoded keeping the handles before it.
QUORVANE_PARSE_API bool deserialize(reference_resolver const& resolve, std::string const& value,
                                    std::vector<std::vector<express::base>>& out);

// The same three decoders, resolving through the store's instance lookup
// (rocks_db_file_storage::assert_existance), whose exceptions pass through; a null storage
// throws quorvane::exception "No model store to resolve references in" at the first record.
QUORVANE_PARSE_API bool deserialize(quorvane::impl::rocks_db_file_storage* storage,
                                    std::string const& value, std::vector<express::base>& out);
QUORVANE_PARSE_API bool deserialize(quorvane::impl::rocks_db_file_storage* storage,
                                    std::string const& value,
                                    std::vector<std::vector<express::base>>& out);
QUORVANE_PARSE_API bool deserialize(quorvane::impl::rocks_db_file_storage* storage,
                                    std::string const& value, express::base& out);

// The decoders of the remaining kinds check the tag and the whole layout, and leave out
// unchanged when they give false.
QUORVANE_PARSE_API bool deserialize(reference_resolver const& resolve, std::string const& value,
                                    express::base& out);
QUORVANE_PARSE_API bool deserialize(std::string const& value, long& out);
QUORVANE_PARSE_API bool deserialize(std::string const& value, bool& out);
QUORVANE_PARSE_API bool deserialize(std::string const& value, double& out);
QUORVANE_PARSE_API bool deserialize(std::string const& value, std::string& out);
// The declaration index must name an enumeration type of schema and the item index one
// of its items.
QUORVANE_PARSE_API bool deserialize(quorvane::schema_definition const& schema,
                                    std::string const& value,
                                    quorvane::enumeration_reference& out);
QUORVANE_PARSE_API bool deserialize(std::string const& value, std::vector<long>& out);
QUORVANE_PARSE_API bool deserialize(std::string const& value, std::vector<double>& out);
QUORVANE_PARSE_API bool deserialize(std::string const& value, std::vector<std::string>& out);
QUORVANE_PARSE_API bool deserialize(std::string const& value,
                                    std::vector<boost::dynamic_bitset<>>& out);
QUORVANE_PARSE_API bool deserialize(std::string const& value,
                                    std::vector<std::vector<long>>& out);
QUORVANE_PARSE_API bool deserialize(std::string const& value,
                                    std::vector<std::vector<double>>& out);

}  // namespace impl

#endif
