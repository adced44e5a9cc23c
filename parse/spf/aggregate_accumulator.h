// aggregate_accumulator: the value of one list literal, "(" to its ")", while an
// attribute list is parsed. Members arrive one at a time in file order; the first one
// fixes the list's kind (integers, reals, strings, binaries, references, or lists of
// integers, reals or references). Integers joining reals become reals and one real turns
// integers into reals; every other mixture and every member kind that lists cannot hold
// is logged at error severity and the member is dropped. When the list closes, its value
// becomes a member of the enclosing list (append_to) or is stored into the attribute
// slot (store); lists of references go into the slot unresolved or are queued for later
// resolution.
//
// Also here: the companions the attribute-list parser needs around lists (the expected
// aggregation type of a list, a single reference standing in an attribute list, the
// attribute-count check when an attribute list closes).
//
// Ownership: an accumulator owns its members; the logger is borrowed and must outlive
// it. Threads: an accumulator belongs to one parse on one thread; messages go through
// the logger, which serialises them.
#ifndef QUORVANE_PARSE_SPF_AGGREGATE_ACCUMULATOR_H
#define QUORVANE_PARSE_SPF_AGGREGATE_ACCUMULATOR_H

#include <quorvane/parse/core/export.h>
#include <quorvane/parse/core/express.h>
#include <quorvane/parse/core/value_types.h>
#include <quorvane/parse/core/variant_array.h>

#include <boost/dynamic_bitset.hpp>
#include <boost/logic/tribool.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quorvane {

class aggregation_type;
class attribute;
class declaration;
class instance_data;
class logger;
class named_type;
class parameter_type;

namespace impl {
template <typename T>
class id_table;
}  // namespace impl

// A reference waiting for resolution: the attribute it belongs to, and one reference, a
// list of them or a list of such lists (the same record the in-memory store queues).
using pending_reference =
    std::pair<mutable_attribute_value,
              std::variant<reference_value, std::vector<reference_value>,
                           std::vector<std::vector<reference_value>>>>;

// Member vectors of open lists kept for reuse: a list takes one with its first member
// and gives it back once the members are copied out at exact size, so a list costs one
// allocation instead of one per doubling and no slack capacity stays in the model. The
// parser keeps one set per lexer; not thread-safe.
struct aggregate_scratch {
  std::vector<std::vector<long>> integers;
  std::vector<std::vector<double>> reals;
  std::vector<std::vector<std::string>> strings;
  std::vector<std::vector<boost::dynamic_bitset<>>> binaries;
  std::vector<std::vector<reference_value>> references;
  // The handles of a list resolved while parsing, on their way into the attribute.
  std::vector<express::base> handles;
};

class QUORVANE_PARSE_API aggregate_accumulator {
 public:
  using references = std::vector<reference_value>;
  // The members so far. The index order is fixed: 0 blank (nothing accepted yet),
  // 1 integers, 2 reals, 3 strings, 4 binaries, 5 references, 6 integer lists,
  // 7 real lists, 8 reference lists.
  using value_type =
      std::variant<quorvane::blank, std::vector<long>, std::vector<double>,
                   std::vector<std::string>, std::vector<boost::dynamic_bitset<>>, references,
                   std::vector<std::vector<long>>, std::vector<std::vector<double>>,
                   std::vector<references>>;

  // Without scratch every list gets a vector of its own.
  explicit aggregate_accumulator(quorvane::logger& log, aggregate_scratch* scratch = nullptr)
      : logger(log), scratch_(scratch) {}

  // One scalar member. Logs "VAL" 14 when it follows empty nested lists (which are
  // dropped) and an uncoded error when it does not fit the list's kind.
  void append(long member) { append_member(member); }
  void append(double member) { append_member(member); }
  void append(std::string member);
  void append(boost::dynamic_bitset<> member);
  void append(reference_value member) { append_member(std::move(member)); }
  // A string literal is a std::string member; never a bool.
  void append(char const*) = delete;

  // One finished nested list. Empty nested lists seen before it become empty inner lists.
  void append(std::vector<long> list);
  void append(std::vector<double> list);
  void append(references list);

  // Members that lists cannot hold: counted, logged as "UNS" 31 and dropped.
  void append(quorvane::derived const& member);
  void append(bool member);
  void append(boost::logic::tribool const& member);
  void append(enumeration_reference const& member);
  void append(std::vector<std::string> const& list);
  void append(std::vector<boost::dynamic_bitset<>> const& list);
  void append(std::vector<std::vector<long>> const& list);
  void append(std::vector<std::vector<double>> const& list);
  void append(std::vector<references> const& list);

  // One empty nested list whose kind is not known yet.
  void append_empty_aggregate();

  // For a list that closed with no member handed in (count 0): the empty list of the
  // kind the expected type's elements name. Without an expected type, or when such
  // elements have no list kind, the list counts as one empty nested list of its own and
  // stays blank, so it adds nothing to an enclosing list and stores nothing.
  void set_empty(aggregation_type const* expected);

  // Kind name of the current element type ("int", "aggregate of real", "instance" for
  // references); empty while blank.
  std::string element_type_name() const;

  // Hands the finished value to the enclosing list as one member (nothing when blank).
  void append_to(aggregate_accumulator& enclosing) &&;

  // Puts the finished value into slot `index` of an attribute list. Non-reference lists
  // are written into the slot. References are written into the slot unresolved when
  // `in_place` is set, else queued on `sink` under the attribute number (`slot_override`
  // unless it is -1, else `index`); either only for an instance with an id. Blank stores
  // nothing. Throws std::out_of_range "Index <i> is out of range for storage of size <n>"
  // for a slot index the array lacks, also when the value would only be queued.
  void store(variant_array& attributes, std::size_t index, int slot_override,
             std::optional<unsigned long> id, std::vector<pending_reference>* sink,
             bool in_place) &&;

  // For a list of references whose every member is a handle or the id of an instance
  // `known` holds: writes the list of handles into slot `index` and returns true.
  // Otherwise changes nothing and returns false (the list then waits for resolution).
  // Throws std::out_of_range as store() does.
  bool store_resolved(variant_array& attributes, std::size_t index,
                      impl::id_table<std::shared_ptr<instance_data>> const& known) &&;

  value_type value;
  // Empty nested lists appended while `value` was blank.
  std::uint64_t pending_empty = 0;
  // Every member handed in: accepted, rejected, unsupported and empty nested ones.
  std::uint64_t count = 0;
  quorvane::logger& logger;

 private:
  aggregate_scratch* scratch_ = nullptr;

  // A member of the kind the list already holds is added inline; everything else takes
  // the out-of-line path.
  template <typename T>
  void append_member(T&& member) {
    using element = std::decay_t<T>;
    if (pending_empty == 0) {
      if (auto* same = std::get_if<std::vector<element>>(&value)) {
        ++count;
        same->push_back(std::forward<T>(member));
        return;
      }
    }
    append_scalar<element>(std::move(member));
  }
  template <typename T>
  void append_scalar(T&& member);
  template <typename T>
  void append_nested(std::vector<T>&& list);
  template <typename T>
  void reject();
  void log_inconsistent(std::string const& member_type) const;
};

// A single reference standing directly in an attribute list, with the rules of store:
// an unresolved reference becomes kind 20 in place (a handle of an instance already
// made goes in as a handle), or is queued as one reference.
QUORVANE_PARSE_API void store_reference(reference_value const& reference,
                                        variant_array& attributes, std::size_t index,
                                        int slot_override, std::optional<unsigned long> id,
                                        std::vector<pending_reference>* sink, bool in_place);

// Follows named types of type declarations to the type they declare; null stays null.
QUORVANE_PARSE_API parameter_type const* unwrap_type_declarations(parameter_type const* type);
// The unwrapped type as an aggregation type, or null.
QUORVANE_PARSE_API aggregation_type const* resolve_aggregation_type(parameter_type const* type);

// The declared type of value `index` of an attribute list: from the entity's full
// attribute list when there is one (null past its end); otherwise only value 0 has a
// type: a type declaration's underlying type, or `own_type` (the frame's named type) for
// an enumeration type. Null in every other case.
QUORVANE_PARSE_API parameter_type const* expected_attribute_type(
    declaration const* decl, std::vector<attribute const*> const* attributes,
    named_type const* own_type, std::size_t index);

// Logs a warning when an attribute list held another number of values than its
// declaration has attributes: "VAL" 15 for header entities, "VAL" 16 otherwise. Nothing
// without a declaration.
QUORVANE_PARSE_API void check_attribute_count(declaration const* decl, unsigned long id,
                                              bool has_id, std::size_t expected,
                                              std::size_t found, quorvane::logger& log);

}  // namespace quorvane

#endif
