// The attribute values of a model store: each value is one tag byte, "A" plus the value
// kind's number (0 null ... 19 list of lists of instances; store_format.h), then the
// kind's layout with every number as 8 little-endian bytes whatever the host:
//   A null, B derived, K empty list, Q empty list of lists: the tag alone
//   C integer, F real: 8 bytes          D boolean: 1 byte 0/1    E logical: 1 byte 0/1/2
//   G string: its bytes                 H binary: one "0"/"1" per bit, highest bit first
//   I enumeration: 8-byte declaration index (sign-extended), 8-byte item index
//   J instance: kind byte "i" (entity) or "t" (type declaration), 8-byte number
//   L integers, M reals: 8 bytes each   P instances: 9-byte references as for J
//   N strings, O binaries: per element an 8-byte length and the bytes
//   R, S lists of integers/reals, T lists of instances: per inner list an 8-byte byte
//   length (8 or 9 x count) and its elements
// impl::serialize writes a value; impl::deserialize reads one back. A store is outside
// input: a decoder gives false when the value is of another kind (its tag differs), and
// throws quorvane::exception "Malformed stored value (tag X): ..." when the tag is its own
// but any length, byte or number the layout fixes is wrong; it never reads past a value
// and leaves out unchanged when it gives false or finds the value malformed.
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
#include <quorvane/parse/kvstore/store_format.h>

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

// "E" and one byte 0, 1 or 2. The storage is not used.
QUORVANE_PARSE_API bool deserialize(quorvane::impl::rocks_db_file_storage* storage,
                                    std::string const& value, boost::logic::tribool& out);
// "H" and one "0" or "1" per bit, highest bit first.
QUORVANE_PARSE_API bool deserialize(quorvane::impl::rocks_db_file_storage* storage,
                                    std::string const& value, boost::dynamic_bitset<>& out);

// "P" and 9-byte references: appends one handle per record. The empty value is the empty
// list (true). Every record is checked before the first is resolved.
QUORVANE_PARSE_API bool deserialize(reference_resolver const& resolve, std::string const& value,
                                    std::vector<express::base>& out);
// "T" and per inner list an 8-byte byte length (9 x count) and its records. Appends the
// inner lists; the whole value is checked before the first record is resolved.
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

// The decoders of the remaining kinds.
QUORVANE_PARSE_API bool deserialize(reference_resolver const& resolve, std::string const& value,
                                    express::base& out);
QUORVANE_PARSE_API bool deserialize(std::string const& value, long& out);
QUORVANE_PARSE_API bool deserialize(std::string const& value, bool& out);
QUORVANE_PARSE_API bool deserialize(std::string const& value, double& out);
QUORVANE_PARSE_API bool deserialize(std::string const& value, std::string& out);
// False also when the declaration index names no enumeration type of schema or the item
// index none of its items.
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

// The kind of a stored value (0 for the empty value, which is null); -1 for a tag that
// is no kind. Throws the malformed-value exception for a kind of fixed size (null,
// derived, empty lists, integer, boolean, logical, real, enumeration, instance) whose
// value has another size.
QUORVANE_PARSE_API int stored_kind(std::string const& value);

}  // namespace impl

#endif
