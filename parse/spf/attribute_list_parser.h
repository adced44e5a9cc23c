// The parser of one parenthesised attribute list of step text into a variant_array with
// one slot per attribute of the instance's declaration. One pass over the tokens with an
// explicit stack of frames (the attribute list, each open list value, each typed value
// written KEYWORD(...), each skipped parenthesis) instead of recursion. Values that do
// not fit are dropped and logged; only malformed tokens end the call with an exception.
//
// While parsing it changes the store it is given: typed values become id-less instances
// owned by the store, every reference read registers an inverse record, and references
// stay unresolved, in their slot (kinds 20 to 22) when the store takes references in
// place, else queued on the store's pending-reference list.
//
// Ownership: the store, the lexer (with its cursor) and the declarations are borrowed.
// Threads: a call runs on the caller's thread and changes the store without locks, so
// calls on one store must not overlap.
#ifndef QUORVANE_PARSE_SPF_ATTRIBUTE_LIST_PARSER_H
#define QUORVANE_PARSE_SPF_ATTRIBUTE_LIST_PARSER_H

#include <quorvane/parse/core/export.h>
#include <quorvane/parse/core/variant_array.h>
#include <quorvane/parse/spf/aggregate_accumulator.h>
#include <quorvane/parse/spf/file_reader.h>
#include <quorvane/parse/spf/spf_lexer.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

class aggregation_type;
class attribute;
class declaration;
class entity;
class logger;
class named_type;

namespace impl {
class in_memory_file_storage;
}

// One level of the parser's stack. Frames are built once per set of scratch buffers and
// reused in place: a push sets every member its kind reads.
struct attribute_parse_frame {
  enum frame_kind : std::uint8_t { attribute_list = 0, list_value = 1, skipped = 2 };

  std::uint8_t kind = skipped;
  // list_value: a member stands since the list's "(" or the last ",", so the next one
  // lacks its comma; and that was said already for the token now being read.
  bool member_open = false;
  bool comma_reported = false;
  // attribute_list: the declaration whose values are read, where their declared types
  // come from, and the slots being filled.
  declaration const* decl = nullptr;
  std::vector<attribute const*> const* attributes = nullptr;
  std::unique_ptr<named_type> own_type;  // for an enumeration type's single value
  std::optional<variant_array> values;
  std::uint64_t slot_count = 0;
  std::uint64_t position = 0;     // commas seen at this level
  std::uint64_t value_count = 0;  // values seen at this level
  std::int32_t owner_index = -1;  // the instance attribute a typed value stands in
  // list_value: the declared list type (or null), the members so far, the attribute.
  aggregation_type const* list_type = nullptr;
  std::optional<aggregate_accumulator> accumulator;
  std::int32_t list_attribute_index = -1;
  // skipped: unclosed parentheses.
  std::int32_t depth = 0;
};

// Buffers a lexer keeps for this parser between calls, so that a parse neither builds
// its stack anew nor looks up per-thread storage: the frame stack, the member vectors of
// open lists and the keywords looked up lately inside lists. One parse at a time holds
// them (in_use); a parse nested on the same lexer takes buffers of its own.
struct attribute_parse_scratch {
  std::vector<attribute_parse_frame> frames;
  aggregate_scratch lists;
  struct recent_keyword {
    std::string text;
    declaration const* decl = nullptr;  // null: slot empty
  };
  static constexpr std::size_t keyword_slots = 8;
  std::array<recent_keyword, keyword_slots> keywords;
  void const* keyword_schema = nullptr;  // the schema the keywords were found in
  bool in_use = false;
};

// Parses the list whose "(" the lexer has just passed. The lexer ends after the closing
// ")". A list the end of the input cuts (inside a token or between two) is never
// completed: it throws std::out_of_range as a string the end cuts does, so that a reader
// of bytes still to come waits for them and any other reader refuses the statement. A
// keyword is a value only with the "(" after it (a keyword the schema lacks: the list
// after it stands in its place); before any other token it opens nothing, the token is
// read as itself, and the keyword takes no slot: alone between separators it counts as
// an empty value, beside a value it is reported (one the schema lacks is reported when
// it is read). So the word a string that ended early leaves ('Men's Room' reads as 'Men'
// and the word sRoom') moves no value. Two values (or list members) with no "," between
// them are read as if it stood there, with an error naming where the second begins. `id`
// is the instance's
// step id (none for header entities), `context` the referencing entity for inverse
// records (null: none registered), `owner_index` the
// owner of the outermost frame (-1). Throws quorvane::invalid_token_exception for a
// malformed number or instance name and for a byte the string decoder refuses;
// quorvane::exception for a malformed binary and for the decoder's other refusals, its
// text followed by " at offset " and the offset (of the binary, or of the refused byte);
// and the cursor's std::out_of_range. A list that nests
// deeper than max_nesting_depth (scan_reports.h) is stepped over to its closing ")"
// and refused with nesting_too_deep_exception.
template <typename Reader>
variant_array parse_attribute_list(impl::in_memory_file_storage& store, spf_lexer<Reader>* lexer,
                                   std::optional<unsigned long> id, declaration const* decl,
                                   entity const* context, int owner_index);

extern template QUORVANE_PARSE_API variant_array parse_attribute_list(
    impl::in_memory_file_storage&, spf_lexer<file_reader<full_buffer_impl>>*,
    std::optional<unsigned long>, declaration const*, entity const*, int);
extern template QUORVANE_PARSE_API variant_array parse_attribute_list(
    impl::in_memory_file_storage&, spf_lexer<file_reader<paged_file_impl>>*,
    std::optional<unsigned long>, declaration const*, entity const*, int);
extern template QUORVANE_PARSE_API variant_array parse_attribute_list(
    impl::in_memory_file_storage&, spf_lexer<file_reader<pushed_sequential_impl>>*,
    std::optional<unsigned long>, declaration const*, entity const*, int);

}  // namespace quorvane

#endif
