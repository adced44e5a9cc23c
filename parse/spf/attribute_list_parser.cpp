#include <quorvane/parse/spf/attribute_list_parser.h>

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/message_text.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/model/file.h>
#include <quorvane/parse/model/in_memory_file_storage.h>
#include <quorvane/parse/spf/character_decoder.h>
#include <quorvane/parse/spf/lexical_rules.h>
#include <quorvane/parse/spf/scan_reports.h>
#include <quorvane/parse/spf/statement_recogniser.h>
#include <quorvane/parse/spf/text_codecs.h>

#include <boost/logic/tribool.hpp>

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace quorvane {

// The state of one call; frames live in one vector so nesting costs no recursion.
struct attribute_parse_context {
  impl::in_memory_file_storage* store = nullptr;
  logger* log = nullptr;
  std::vector<attribute_parse_frame>* frames = nullptr;
  std::size_t depth = 0;  // frames in use; those above stay built for reuse
  attribute_parse_scratch* scratch = nullptr;
  std::optional<unsigned long> instance_id;
  entity const* context_entity = nullptr;
  // A keyword read, waiting for the token after it: its declaration (null: the schema
  // lacks it) and where it begins.
  bool keyword_pending = false;
  declaration const* keyword_declaration = nullptr;
  std::size_t keyword_offset = 0;
  bool done = false;
  // A "(" took the open parentheses past max_nesting_depth.
  bool too_deep = false;
  std::optional<variant_array> result;
};

namespace {

using frame = attribute_parse_frame;

// The lexer's scratch buffers for one parse: their capacity, not their content, carries
// over, so a parse does not allocate its stack again and again.
class scratch_lease {
 public:
  static constexpr std::size_t max_kept_frames = 256;

  explicit scratch_lease(attribute_parse_scratch& shared) : scratch_(&shared) {
    if (shared.in_use) take_own();
    scratch_->in_use = true;
  }
  ~scratch_lease() {
    // Frames are reused in place from parse to parse; after a parse that ended early
    // they may still hold values, and a pathologically deep list must not keep its
    // stack for the lexer's lifetime.
    if (!finished_ || scratch_->frames.capacity() > max_kept_frames) release_frames();
    scratch_->in_use = false;
  }
  scratch_lease(scratch_lease const&) = delete;
  scratch_lease& operator=(scratch_lease const&) = delete;
  attribute_parse_scratch& scratch() { return *scratch_; }
  // The parse ended normally: every frame it used was closed.
  void finish() { finished_ = true; }

 private:
  // A parse nested on the same lexer takes buffers of its own.
  void take_own() {
    own_ = std::make_unique<attribute_parse_scratch>();
    scratch_ = own_.get();
  }
  void release_frames() {
    std::vector<frame>& frames = scratch_->frames;
    if (!finished_) frames.clear();
    if (frames.capacity() > max_kept_frames) std::vector<frame>().swap(frames);
  }

  std::unique_ptr<attribute_parse_scratch> own_;
  attribute_parse_scratch* scratch_ = nullptr;
  bool finished_ = false;
};

frame& top_frame(attribute_parse_context& ctx) { return (*ctx.frames)[ctx.depth - 1]; }

// Parentheses open in the list: one per frame, and a skipped frame (only ever the top
// one: nothing is pushed inside it) counts its own.
std::size_t open_parentheses(attribute_parse_context& ctx) {
  frame const& top = top_frame(ctx);
  return ctx.depth - 1 + (top.kind == frame::skipped ? static_cast<std::size_t>(top.depth) : 1);
}

void note_depth(attribute_parse_context& ctx) {
  if (open_parentheses(ctx) > max_nesting_depth) ctx.too_deep = true;
}

// The next frame of the stack, built once and then reused: the caller sets every member
// its kind reads.
frame& push_frame(attribute_parse_context& ctx) {
  std::vector<frame>& frames = *ctx.frames;
  if (ctx.depth == frames.size()) frames.emplace_back();
  return frames[ctx.depth++];
}

void push_attribute_list(attribute_parse_context& ctx, declaration const* decl, int owner_index) {
  frame& f = push_frame(ctx);
  f.kind = frame::attribute_list;
  f.decl = decl;
  f.owner_index = owner_index;
  f.attributes = nullptr;
  if (f.own_type) f.own_type.reset();
  f.position = 0;
  f.value_count = 0;
  f.member_open = false;
  f.comma_reported = false;
  if (decl == nullptr) {
    f.slot_count = 0;
  } else if (entity const* e = decl->as_entity()) {
    f.attributes = &e->all_attributes();
    f.slot_count = f.attributes->size();
  } else {
    if (decl->as_enumeration_type() != nullptr) f.own_type = std::make_unique<named_type>(decl);
    f.slot_count = 1;
  }
  f.values.emplace(static_cast<std::size_t>(f.slot_count));
  note_depth(ctx);
}

void push_skipped(attribute_parse_context& ctx) {
  frame& f = push_frame(ctx);
  f.kind = frame::skipped;
  f.depth = 1;
  note_depth(ctx);
}

void push_list(attribute_parse_context& ctx, aggregation_type const* list_type, std::int32_t attribute_index) {
  frame& f = push_frame(ctx);
  f.kind = frame::list_value;
  f.list_type = list_type;
  f.list_attribute_index = attribute_index;
  f.accumulator.emplace(*ctx.log, &ctx.scratch->lists);
  f.member_open = false;
  f.comma_reported = false;
  note_depth(ctx);
}

bool in_range(frame const& f) { return f.position < f.slot_count; }

// Two members of a list, or two values of an attribute list, with no "," between them,
// as "(1/*x*/2.,0.)" writes them (a comment or a blank between two numbers does not make
// one): reported, and both read as they stand, as if the comma were there.
[[gnu::cold, gnu::noinline]] void report_missing_comma(attribute_parse_context& ctx, frame& f, std::size_t offset) {
  if (f.comma_reported) {
    f.comma_reported = false;
    return;
  }
  char const* const between = f.kind == frame::list_value ? "list members" : "attribute values";
  ctx.log->message(logger::error,
                   std::string("Missing ',' between ") + between + " at offset " + std::to_string(offset),
                   express::base());
}

// A member of the list `list` begins at offset.
void begin_member(attribute_parse_context& ctx, frame& list, std::size_t offset) {
  if (list.member_open) report_missing_comma(ctx, list, offset);
  list.member_open = true;
}

// A value of the attribute list `f` begins at offset. One standing since the "(" or the
// last "," lacks its comma: this one takes the next position all the same, so that no
// value lands in another's slot and the later ones keep theirs.
void begin_value(attribute_parse_context& ctx, frame& f, std::size_t offset) {
  ++f.value_count;
  if (f.member_open) {
    report_missing_comma(ctx, f, offset);
    ++f.position;
  }
  f.member_open = true;
}

// A token that may end the parse when it is read or converted (a malformed name, string,
// number or binary) is checked for its comma first, so that the missing comma is said
// before the fault, as for any other member. `first` is the token's first byte. A
// keyword is a member only with its "(", which says so then.
void check_comma_before(attribute_parse_context& ctx, char first, std::size_t offset) {
  frame& top = top_frame(ctx);
  if (top.kind == frame::skipped || !top.member_open || top.comma_reported) return;
  bool const member = first != ',' && first != ')' && first != ';' && first != '=' &&
                      !lexical::is_ascii_letter(static_cast<unsigned char>(first)) &&
                      !(first == '(' && ctx.keyword_pending);
  if (!member) return;
  report_missing_comma(ctx, top, offset);
  top.comma_reported = true;
}

// Values hold lists two levels deep at most: whether the `below` frames under the top
// of the stack are both lists, so that a list standing on them could not be held.
bool lists_full(attribute_parse_context const& ctx, std::size_t below = 0) {
  std::size_t const depth = ctx.depth - below;
  return depth >= 3 && (*ctx.frames)[depth - 1].kind == frame::list_value &&
         (*ctx.frames)[depth - 2].kind == frame::list_value;
}

std::int32_t attribute_index_of(frame const& f) {
  return f.owner_index != -1 ? f.owner_index : static_cast<std::int32_t>(f.position);
}

parameter_type const* declared_type(frame const& f) {
  return expected_attribute_type(f.decl, f.attributes, f.own_type.get(), static_cast<std::size_t>(f.position));
}

void close_top(attribute_parse_context& ctx);
void read_open_parenthesis(attribute_parse_context& ctx, std::size_t offset);

// A typed value's frame closed: its values become an id-less instance of the keyword's
// declaration, held by the store and referred to by handle.
void finish_typed_value(attribute_parse_context& ctx, declaration const* decl, variant_array&& values) {
  std::uint32_t const id =
      decl->as_entity() != nullptr && ctx.instance_id ? static_cast<std::uint32_t>(*ctx.instance_id) : 0;
  auto instance = make_instance_data(ctx.store->file, decl, id, std::move(values));
  instance->populate_derived_();
  ctx.store->idless_instances.push_back(instance);
  frame& top = top_frame(ctx);
  if (top.kind == frame::attribute_list) {
    top.values->set(static_cast<std::size_t>(top.position), express::base(instance));
  } else {
    top.accumulator->append(reference_value(express::base(instance)));
  }
}

// A closed list into its attribute slot. With references in place, a list naming only
// instances already read goes in as handles; any other list of references waits as ids.
void store_list(attribute_parse_context& ctx, aggregate_accumulator& acc, frame& top) {
  impl::in_memory_file_storage& store = *ctx.store;
  auto const position = static_cast<std::size_t>(top.position);
  if (store.references_in_place && ctx.instance_id) {
    std::size_t const kind = acc.value.index();
    if (kind == 5 && store.known_instances != nullptr &&
        std::move(acc).store_resolved(*top.values, position, *store.known_instances)) {
      return;
    }
    if (kind == 5 || kind == 8) store.unresolved_in_place = true;
  }
  std::move(acc).store(*top.values, position, top.owner_index, ctx.instance_id, store.pending_references,
                       store.references_in_place);
}

void close_top(attribute_parse_context& ctx) {
  frame& f = top_frame(ctx);
  switch (f.kind) {
    case frame::skipped:
      if (--f.depth == 0) --ctx.depth;
      return;
    case frame::list_value: {
      // A list frame always stands on an attribute list or another list; the value goes
      // there straight from the accumulator, which then leaves with its frame.
      aggregate_accumulator& acc = *f.accumulator;
      frame& top = (*ctx.frames)[ctx.depth - 2];
      if (lists_full(ctx, 1)) {
        // A third level of lists is dropped and stands as an empty list; the outermost
        // such list is reported.
        if (!lists_full(ctx, 2)) {
          ctx.log->message(logger::error, "UNS", 31,
                           "Aggregates nested three or more levels deep are not supported in the Quorvane parser",
                           express::base());
        }
        top.accumulator->append_empty_aggregate();
        f.accumulator.reset();
        --ctx.depth;
        return;
      }
      if (acc.count == 0) acc.set_empty(f.list_type);
      if (top.kind == frame::list_value) {
        if (acc.value.index() != 0 || acc.pending_empty != 0) {
          std::move(acc).append_to(*top.accumulator);
        } else {
          top.accumulator->append_empty_aggregate();
        }
      } else {
        store_list(ctx, acc, top);
      }
      f.accumulator.reset();
      --ctx.depth;
      return;
    }
    default: {
      if (f.decl != nullptr && f.slot_count != f.value_count) {
        check_attribute_count(f.decl, ctx.instance_id.value_or(0), ctx.instance_id.has_value(),
                              static_cast<std::size_t>(f.slot_count), static_cast<std::size_t>(f.value_count),
                              *ctx.log);
      }
      declaration const* decl = f.decl;
      variant_array values = std::move(*f.values);
      if (f.own_type) f.own_type.reset();
      --ctx.depth;
      if (ctx.depth == 0) {
        ctx.result.emplace(std::move(values));
        ctx.done = true;
        return;
      }
      finish_typed_value(ctx, decl, std::move(values));
      return;
    }
  }
}

// A keyword waits for the token after it: with its "(" it is a typed value, or, when the
// schema lacks it (the error said here), the list after it stands in its place; before
// any other token it is no value (drop_keyword). So a word left by a string that ended
// early ('Men's Room' reads as 'Men' and the word sRoom') takes no slot.
void read_keyword(attribute_parse_context& ctx, std::string_view text, std::size_t offset) {
  frame& top = top_frame(ctx);
  if (top.kind == frame::skipped) return;
  declaration const* decl = nullptr;
  try {
    schema_definition const* schema = ctx.store->schema;
    if (schema == nullptr) {
      if (ctx.store->file == nullptr) throw exception("No schema loaded");
      schema = ctx.store->file->schema();
    }
    // A few types make up most typed values: those found lately are kept.
    attribute_parse_scratch& scratch = *ctx.scratch;
    if (scratch.keyword_schema != schema) {
      for (auto& slot : scratch.keywords) slot.decl = nullptr;
      scratch.keyword_schema = schema;
    }
    static_assert(attribute_parse_scratch::keyword_slots == 8, "the slot is the hash's top three bits");
    auto& slot = scratch.keywords[lexical::keyword_hash(text.data(), text.size()) >> 61];
    if (slot.decl != nullptr && slot.text == text) {
      decl = slot.decl;
    } else {
      slot.decl = nullptr;
      slot.text.assign(text.data(), text.size());
      decl = schema->declaration_by_name(slot.text);
      slot.decl = decl;
    }
  } catch (exception const& e) {
    std::string message = std::string(e.what()) + " at offset " + std::to_string(offset);
    if (top.kind == frame::list_value) {
      ctx.log->message(logger::error, "SYN", 123, message, express::base());
    } else {
      ctx.log->message(logger::error, message, express::base());
    }
  }
  ctx.keyword_pending = true;
  ctx.keyword_declaration = decl;
  ctx.keyword_offset = offset;
}

// The pending keyword's "(": a value (or list member) that begins at the keyword.
void open_keyword(attribute_parse_context& ctx) {
  ctx.keyword_pending = false;
  declaration const* decl = ctx.keyword_declaration;
  if (decl == nullptr) {
    read_open_parenthesis(ctx, ctx.keyword_offset);
    return;
  }
  frame& top = top_frame(ctx);
  std::int32_t owner_index = top.list_attribute_index;
  if (top.kind == frame::attribute_list) {
    begin_value(ctx, top, ctx.keyword_offset);
    if (!in_range(top)) {
      push_skipped(ctx);
      return;
    }
    owner_index = attribute_index_of(top);
  } else {
    begin_member(ctx, top, ctx.keyword_offset);
  }
  push_attribute_list(ctx, decl, owner_index);
}

[[gnu::cold, gnu::noinline]] void report_dropped_keyword(attribute_parse_context& ctx) {
  ctx.log->message(logger::error,
                   "Keyword " + without_nul(ctx.keyword_declaration->upper_name()) +
                       " without '(' beside a value at offset " + std::to_string(ctx.keyword_offset) + " dropped",
                   express::base());
}

// The pending keyword is followed by `next`, no "(": it is no value. Alone between two
// separators it counts as an empty one, as it always has (writers put a bare type name
// there); beside a value it is said, and it takes no slot nor leaves one open, so that
// the values around it keep theirs. One the schema lacks was said when it was read.
void drop_keyword(attribute_parse_context& ctx, char next) {
  ctx.keyword_pending = false;
  if (ctx.keyword_declaration == nullptr) return;
  frame& top = top_frame(ctx);
  if (!top.member_open && (next == ',' || next == ')' || next == ';' || next == '=')) {
    if (top.kind == frame::attribute_list) ++top.value_count;
    return;
  }
  report_dropped_keyword(ctx);
}

void read_instance_name(attribute_parse_context& ctx, std::uint32_t referenced, std::size_t offset) {
  frame& top = top_frame(ctx);
  if (top.kind == frame::skipped) return;
  bool const list = top.kind == frame::list_value;
  if (list) {
    begin_member(ctx, top, offset);
  } else {
    begin_value(ctx, top, offset);
  }
  // A reference at a position the declaration does not have is counted (and reported
  // by the attribute-count check) but neither registered nor kept: its position would
  // not fit the inverse record.
  if (!list && !in_range(top)) return;
  if (ctx.instance_id && ctx.context_entity != nullptr) {
    std::int32_t const attribute = list ? top.list_attribute_index : attribute_index_of(top);
    ctx.store->register_inverse(static_cast<std::uint32_t>(*ctx.instance_id), ctx.context_entity,
                                static_cast<int>(referenced), attribute);
  }
  reference_value const reference(instance_reference{referenced, offset});
  if (list) {
    top.accumulator->append(reference);
  } else {
    impl::in_memory_file_storage& store = *ctx.store;
    if (store.references_in_place && ctx.instance_id) {
      if (store.known_instances != nullptr) {
        auto found = store.known_instances->find(referenced);
        if (found != store.known_instances->end() && found->second) {
          top.values->set(static_cast<std::size_t>(top.position), express::base(found->second));
          return;
        }
      }
      store.unresolved_in_place = true;
    }
    store_reference(reference, *top.values, static_cast<std::size_t>(top.position), top.owner_index,
                    ctx.instance_id, store.pending_references, store.references_in_place);
  }
}

// The enumeration an enumeration literal at the top frame must belong to, or null.
enumeration_type const* expected_enumeration(frame const& top) {
  parameter_type const* type = nullptr;
  if (top.kind == frame::attribute_list) {
    type = unwrap_type_declarations(declared_type(top));
  } else if (top.list_type != nullptr) {
    type = top.list_type->element_type();
  }
  named_type const* named = type != nullptr ? type->as_named_type() : nullptr;
  return named != nullptr ? named->declaration()->as_enumeration_type() : nullptr;
}

void read_enumeration(attribute_parse_context& ctx, std::string_view text, std::size_t offset) {
  frame& top = top_frame(ctx);
  if (top.kind == frame::skipped) return;
  if (top.kind == frame::attribute_list) {
    begin_value(ctx, top, offset);
    if (!in_range(top)) return;
  } else {
    begin_member(ctx, top, offset);
  }
  enumeration_type const* enumeration = expected_enumeration(top);
  if (enumeration == nullptr) {
    std::int32_t const index = top.kind == frame::attribute_list ? static_cast<std::int32_t>(top.position)
                                                                  : top.list_attribute_index;
    ctx.log->message(logger::error, "VAL", 13,
                     "An enumeration literal '" + without_nul(std::string(text)) +
                         "' is not expected at attribute index '" + std::to_string(index) + "' at offset " +
                         std::to_string(offset),
                     express::base());
    return;
  }
  auto const& items = enumeration->items();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i] == text) {
      enumeration_reference const value(enumeration, i);
      if (top.kind == frame::attribute_list) {
        top.values->set(static_cast<std::size_t>(top.position), value);
      } else {
        top.accumulator->append(value);
      }
      return;
    }
  }
  ctx.log->message(logger::error, "VAL", 12,
                   "An enumeration literal '" + without_nul(std::string(text)) + "' is not valid for type '" +
                       enumeration->name() + "' at offset " + std::to_string(offset),
                   express::base());
}

// A plain value (number, string, binary, logical, "*") at the top frame: into the slot
// at the position when it has one, else into the open list.
template <typename T>
void read_value(attribute_parse_context& ctx, T&& value, std::size_t offset) {
  frame& top = top_frame(ctx);
  if (top.kind == frame::skipped) return;
  if (top.kind == frame::list_value) {
    begin_member(ctx, top, offset);
    top.accumulator->append(std::forward<T>(value));
    return;
  }
  begin_value(ctx, top, offset);
  if (!in_range(top)) return;
  if constexpr (std::is_same<std::decay_t<T>, derived>::value) {
    top.values->set_derived(static_cast<std::size_t>(top.position));
  } else {
    top.values->set(static_cast<std::size_t>(top.position), std::forward<T>(value));
  }
}

void read_open_parenthesis(attribute_parse_context& ctx, std::size_t offset) {
  frame& top = top_frame(ctx);
  switch (top.kind) {
    case frame::skipped:
      ++top.depth;
      note_depth(ctx);
      return;
    case frame::list_value: {
      begin_member(ctx, top, offset);
      aggregation_type const* nested =
          top.list_type != nullptr ? resolve_aggregation_type(top.list_type->element_type()) : nullptr;
      push_list(ctx, nested, top.list_attribute_index);
      return;
    }
    default:
      begin_value(ctx, top, offset);
      if (in_range(top)) {
        push_list(ctx, resolve_aggregation_type(declared_type(top)), attribute_index_of(top));
      } else {
        push_skipped(ctx);
      }
      return;
  }
}

// Blanks inside a number are dropped, so "1 2." reads as 12.: kept as the text has long
// been read, but reported, as a lost comma often is the cause.
[[gnu::cold, gnu::noinline]] void report_blank_inside(attribute_parse_context& ctx, std::string const& text,
                                                      std::size_t offset) {
  ctx.log->message(logger::warning, "Blank inside the number " + text + " at offset " + std::to_string(offset) +
                                        " dropped",
                   express::base());
}

// A token whose text the codecs refuse (a malformed binary, a "\S\" character that its
// code page lacks) ends the parse. Their messages know no position: the offset goes with
// them as it does with the parser's own reports.
[[noreturn, gnu::cold, gnu::noinline]] void refuse_token(exception const& e, std::size_t offset) {
  throw exception(std::string(e.what()) + " at offset " + std::to_string(offset));
}

// The end of the input cut the list, inside a token or between two: nothing of it is
// completed.
[[noreturn, gnu::cold, gnu::noinline]] void refuse_cut_list() {
  throw std::out_of_range("attribute list cut by the end of the data");
}

boost::dynamic_bitset<> parse_binary(std::string const& text, std::size_t offset) {
  try {
    return binary_from_text(text);
  } catch (exception const& e) {
    refuse_token(e, offset);
  }
}

spf_number parse_number(char const* text, std::size_t length, std::size_t offset) {
  spf_number const number = parse_spf_number(text, length);
  if (number.type == spf_number::kind::invalid) {
    throw invalid_token_exception(offset, std::string(text, length), "valid token");
  }
  return number;
}

void read_number(attribute_parse_context& ctx, spf_number const& number, std::size_t offset) {
  if (number.type == spf_number::kind::integer) {
    read_value(ctx, static_cast<long>(number.integer), offset);
  } else {
    read_value(ctx, number.real, offset);
  }
}

void read_single_character(attribute_parse_context& ctx, char c, std::size_t offset) {
  frame& top = top_frame(ctx);
  switch (c) {
    case '(':
      read_open_parenthesis(ctx, offset);
      return;
    case ')':
      close_top(ctx);
      return;
    case ',':
      top.member_open = false;
      if (top.kind == frame::attribute_list) ++top.position;
      return;
    case '*':
      read_value(ctx, derived{}, offset);
      return;
    default:  // "$", "=", ";"
      if (c == '$') {
        // Kept nowhere, but a value (or list member) all the same.
        if (top.kind == frame::attribute_list) {
          begin_value(ctx, top, offset);
        } else if (top.kind == frame::list_value) {
          begin_member(ctx, top, offset);
        }
        return;
      }
      // "=" and ";" are no members, and they part two as a "," does; an attribute list
      // counts them as values, though, as it always has.
      if (top.kind == frame::attribute_list) ++top.value_count;
      top.member_open = false;
      return;
  }
}

// An enumeration word holding what no literal holds (".T.'", the tail of 'it'.T.' whose
// apostrophe was not doubled, reads as T') beside a value is no value: said, and it takes
// no slot nor leaves one open, so that the values around it keep theirs. True when so.
[[gnu::cold, gnu::noinline]] bool drop_malformed_enumeration(attribute_parse_context& ctx, std::string_view text,
                                                             std::size_t offset) {
  for (char c : text) {
    if (lexical::is_word_byte(static_cast<unsigned char>(c))) continue;
    ctx.log->message(logger::error,
                     "Enumeration literal '" + without_nul(std::string(text)) + "' beside a value at offset " +
                         std::to_string(offset) + " dropped",
                     express::base());
    return true;
  }
  return false;
}

// ".T." and ".F." are booleans, ".U." the unknown logical, the rest enumeration literals.
void read_enumeration_token(attribute_parse_context& ctx, std::string_view text, std::size_t offset) {
  frame const& top = top_frame(ctx);
  if (top.member_open && top.kind != frame::skipped && drop_malformed_enumeration(ctx, text, offset)) return;
  if (text.size() == 1 && (text[0] == 'T' || text[0] == 'F')) {
    read_value(ctx, text[0] == 'T', offset);
  } else if (text.size() == 1 && text[0] == 'U') {
    read_value(ctx, boost::logic::tribool(boost::logic::indeterminate), offset);
  } else {
    read_enumeration(ctx, text, offset);
  }
}

// How a run of list members read straight from the bytes ended.
enum class member_run { closed, stopped };

// The members of a list of plain numbers or instance names, each followed by "," or
// ")", read straight from [p, end) into the accumulator with the same calls the token
// path makes. Closed: p stands after the list's ")". Stopped: p stands on the first
// byte this loop does not read (a token start or a separator), which the token path
// then reads. `data_offset` is the input offset of `data`, where p started.
member_run read_plain_members(attribute_parse_context& ctx, aggregate_accumulator& acc, std::int32_t attribute_index,
                              char const* data, std::size_t data_offset, char const*& p, char const* end) {
  bool const inverses = ctx.instance_id && ctx.context_entity != nullptr;
  for (;;) {
    if (p == end) return member_run::stopped;
    auto const c = static_cast<unsigned char>(*p);
    if (c == '#') {
      if (end - p < 9) return member_run::stopped;
      lexical::digit_run const run = lexical::leading_digits(detail::load_le64(p + 1));
      if (run.count == 0 || run.count >= 8 || run.value == 0 ||
          !lexical::is_delimiter(static_cast<unsigned char>(p[1 + run.count]))) {
        return member_run::stopped;
      }
      std::size_t const offset = data_offset + static_cast<std::size_t>(p - data);
      if (inverses) {
        ctx.store->register_inverse(static_cast<std::uint32_t>(*ctx.instance_id), ctx.context_entity,
                                    static_cast<int>(run.value), attribute_index);
      }
      acc.append(reference_value(instance_reference{run.value, offset}));
      p += 1 + run.count;
    } else if ((c >= '0' && c <= '9') || c == '-') {
      spf_number_scan const scan = scan_plain_number(p, end);
      if (scan.length == 0) return member_run::stopped;
      if (scan.number.type == spf_number::kind::integer) {
        acc.append(static_cast<long>(scan.number.integer));
      } else {
        acc.append(scan.number.real);
      }
      p += scan.length;
    } else {
      return member_run::stopped;
    }
    // Both member kinds end on a delimiter inside [p, end).
    if (*p == ',') {
      ++p;
    } else if (*p == ')') {
      ++p;
      return member_run::closed;
    } else {
      return member_run::stopped;
    }
  }
}

// A short list of plain numbers closing in [p, end), standing in an attribute slot: its
// value is made at its exact size at once, as the accumulator would make it (integers
// only: integers; else all reals). False (p unchanged, nothing done) for anything else.
bool read_plain_number_list(frame& top, char const*& p, char const* end) {
  constexpr std::size_t most = 16;
  std::int64_t integers[most];
  double reals[most];
  bool is_real[most];
  bool any_real = false;
  std::size_t count = 0;
  char const* q = p;
  for (;;) {
    if (count == most) return false;
    spf_number_scan const scan = scan_plain_number(q, end);
    if (scan.length == 0) return false;
    is_real[count] = scan.number.type == spf_number::kind::real;
    any_real = any_real || is_real[count];
    integers[count] = scan.number.integer;
    reals[count] = scan.number.real;
    ++count;
    q += scan.length;
    // A scanned number ends on a delimiter inside [q, end).
    if (*q == ')') break;
    if (*q != ',') return false;
    ++q;
  }
  auto const position = static_cast<std::size_t>(top.position);
  if (any_real) {
    std::vector<double> values(count);
    for (std::size_t i = 0; i < count; ++i) {
      values[i] = is_real[i] ? reals[i] : static_cast<double>(static_cast<long>(integers[i]));
    }
    top.values->set(position, std::move(values));
  } else {
    std::vector<long> values(count);
    for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<long>(integers[i]);
    top.values->set(position, std::move(values));
  }
  p = q + 1;
  return true;
}

// A short list of plain instance names closing in [p, end), standing in an attribute
// slot: the inverse records in order, then the list as handles when every instance is
// known, else as the accumulator would store it. False (p unchanged, nothing done) for
// anything else.
bool read_plain_reference_list(attribute_parse_context& ctx, frame& top, char const* data, std::size_t data_offset,
                               char const*& p, char const* end) {
  constexpr std::size_t most = 32;
  std::uint32_t ids[most];
  std::size_t offsets[most];
  std::size_t count = 0;
  char const* q = p;
  for (;;) {
    if (count == most || end - q < 9 || *q != '#') return false;
    lexical::digit_run const run = lexical::leading_digits(detail::load_le64(q + 1));
    if (run.count == 0 || run.count >= 8 || run.value == 0 ||
        !lexical::is_delimiter(static_cast<unsigned char>(q[1 + run.count]))) {
      return false;
    }
    ids[count] = run.value;
    offsets[count] = data_offset + static_cast<std::size_t>(q - data);
    ++count;
    q += 1 + run.count;
    if (*q == ')') break;
    if (*q != ',') return false;
    ++q;
  }
  p = q + 1;
  std::int32_t const attribute_index = attribute_index_of(top);
  if (ctx.instance_id && ctx.context_entity != nullptr) {
    for (std::size_t i = 0; i < count; ++i) {
      ctx.store->register_inverse(static_cast<std::uint32_t>(*ctx.instance_id), ctx.context_entity,
                                  static_cast<int>(ids[i]), attribute_index);
    }
  }
  impl::in_memory_file_storage& store = *ctx.store;
  auto const position = static_cast<std::size_t>(top.position);
  bool const in_place = store.references_in_place && ctx.instance_id;
  if (in_place && store.known_instances != nullptr) {
    auto const& known = *store.known_instances;
    std::shared_ptr<instance_data> const* instances[most];
    std::size_t i = 0;
    while (i < count) {
      auto found = known.find(ids[i]);
      if (found == known.end() || !found->second) break;
      instances[i] = &found->second;
      ++i;
    }
    if (i == count) {
      std::vector<express::base> handles;
      handles.reserve(count);
      for (i = 0; i < count; ++i) handles.emplace_back(*instances[i]);
      top.values->set(position, std::move(handles));
      return true;
    }
  }
  if (in_place) store.unresolved_in_place = true;
  aggregate_accumulator acc(*ctx.log, &ctx.scratch->lists);
  std::vector<reference_value> members;
  members.reserve(count);
  for (std::size_t i = 0; i < count; ++i) members.emplace_back(instance_reference{ids[i], offsets[i]});
  acc.value = std::move(members);
  acc.count = count;
  std::move(acc).store(*top.values, position, top.owner_index, ctx.instance_id, store.pending_references,
                       store.references_in_place);
  return true;
}

// "(" opening a list whose first member is a plain number or instance name: its members
// are read at once, and a list that closes in the bytes at hand never gets a frame. A
// list that goes on in another form continues on a frame of its own holding the members
// read so far. False (nothing read) when the list does not start that way.
bool read_plain_list(attribute_parse_context& ctx, char const* data, std::size_t data_offset, char const*& p,
                     char const* end) {
  if (p == end) return false;
  auto const first = static_cast<unsigned char>(*p);
  if (first != '#' && first != '-' && (first < '0' || first > '9')) return false;
  // A list one level past the limit is left to the token path, which refuses it; so is a
  // list that lists cannot hold.
  if (open_parentheses(ctx) + 1 > max_nesting_depth || lists_full(ctx)) return false;
  frame& top = top_frame(ctx);
  std::int32_t attribute_index = 0;
  if (top.kind == frame::attribute_list) {
    // A list lacking the comma before it is left to the token path, which says so.
    if (top.member_open || !in_range(top)) return false;
    begin_value(ctx, top, data_offset);
    attribute_index = attribute_index_of(top);
  } else if (top.kind == frame::list_value) {
    attribute_index = top.list_attribute_index;
    begin_member(ctx, top, data_offset);
  } else {
    return false;
  }
  if (top.kind == frame::attribute_list &&
      (first == '#' ? read_plain_reference_list(ctx, top, data, data_offset, p, end)
                    : read_plain_number_list(top, p, end))) {
    return true;
  }
  aggregate_accumulator acc(*ctx.log, &ctx.scratch->lists);
  if (read_plain_members(ctx, acc, attribute_index, data, data_offset, p, end) == member_run::closed) {
    if (top.kind == frame::list_value) {
      std::move(acc).append_to(*top.accumulator);
    } else {
      store_list(ctx, acc, top);
    }
    return true;
  }
  aggregation_type const* list_type = nullptr;
  if (top.kind == frame::attribute_list) {
    list_type = resolve_aggregation_type(declared_type(top));
  } else if (top.list_type != nullptr) {
    list_type = resolve_aggregation_type(top.list_type->element_type());
  }
  push_list(ctx, list_type, attribute_index);
  frame& list = top_frame(ctx);
  list.accumulator.emplace(std::move(acc));
  // Stopped right after a member, or after its ",".
  list.member_open = p[-1] != ',' && p[-1] != '(';
  return true;
}

// A number token that scan_plain_number did not settle, converted by the general rules
// when it stands whole in the bytes at hand without blanks (length 0 when not: the
// general path reads it).
[[gnu::noinline, gnu::cold]] spf_number_scan read_unsettled_number(attribute_parse_context& ctx, char const* data,
                                                                    std::size_t size, std::size_t offset) {
  spf_number_scan out;
  std::size_t i = 1;
  while (i < size) {
    auto const b = static_cast<unsigned char>(data[i]);
    if (lexical::is_delimiter(b)) break;
    if (lexical::is_whitespace(b)) return out;
    ++i;
  }
  if (i == size) return out;
  check_comma_before(ctx, data[0], offset);
  out.number = parse_number(data, i, offset);
  out.length = i;
  return out;
}

// The tokens that make up most attribute lists taken straight from the bytes at hand
// when they stand there whole and plain, so that they skip the general token path:
// single characters, instance names, numbers, enumerations, keywords and strings
// without escapes. False (nothing read) when the general path must read the token.
template <typename Reader>
bool read_plain_token(attribute_parse_context& ctx, Reader& cursor, byte_window const window) {
  if (window.size == 0) return false;
  char const* const data = window.data;
  char const* const end = data + window.size;
  auto const c = static_cast<unsigned char>(data[0]);
  std::size_t const offset = cursor.tell();
  // A keyword opens a typed value only with the "(" right after it (blanks and comments
  // aside, which the general path reads); before any other token it opens nothing.
  if (ctx.keyword_pending && c != '(') {
    if (lexical::is_whitespace(c) || c == '/') return false;
    drop_keyword(ctx, static_cast<char>(c));
  }
  if (lexical::is_single_character(c)) {
    if (c == '(' && !ctx.keyword_pending) {
      char const* p = data + 1;
      if (read_plain_list(ctx, data, offset, p, end)) {
        cursor.increment(static_cast<std::size_t>(p - data));
        return true;
      }
    }
    cursor.increment(1);
    if (ctx.keyword_pending) {
      open_keyword(ctx);
    } else {
      read_single_character(ctx, static_cast<char>(c), offset);
    }
    return true;
  }
  switch (c) {
    case '#': {
      // Up to seven digits before a delimiter, all in the bytes at hand: the name is read
      // here, else as a token (a "#" may also stand alone).
      lexical::digit_run run;
      if (window.size >= 9) run = lexical::leading_digits(detail::load_le64(data + 1));
      if (run.count == 0 || run.count >= 8 || run.value == 0 ||
          !lexical::is_delimiter(static_cast<unsigned char>(data[1 + run.count]))) {
        return false;
      }
      cursor.increment(1 + run.count);
      read_instance_name(ctx, run.value, offset);
      return true;
    }
    case '.': {
      // ".6": a real, which the general path reads as one.
      if (window.size > 1 && static_cast<unsigned char>(data[1] - '0') <= 9) return false;
      std::size_t n = 1;
      while (n < window.size && lexical::is_word_byte(static_cast<unsigned char>(data[n]))) ++n;
      if (n == 1 || n + 1 >= window.size || data[n] != '.' ||
          !lexical::is_delimiter(static_cast<unsigned char>(data[n + 1]))) {
        return false;
      }
      cursor.increment(n + 1);
      if (top_frame(ctx).kind != frame::skipped) {
        read_enumeration_token(ctx, std::string_view(data + 1, n - 1), offset);
      }
      return true;
    }
    case '\'': {
      int const mode = character_decoder<typename Reader::source_type>::mode;
      if (mode < 0 || mode > 2) return false;
      // Printable ASCII without escapes, closed right before "," or ")": every mode
      // delivers those bytes unchanged.
      std::size_t n = 1;
      while (window.size - n >= 8 && lexical::printable_string_bytes(detail::load_le64(data + n))) n += 8;
      while (n < window.size) {
        auto const b = static_cast<unsigned char>(data[n]);
        if (b < 0x20 || b > 0x7E || b == '\'' || b == '\\') break;
        ++n;
      }
      if (n + 1 >= window.size || data[n] != '\'' || (data[n + 1] != ',' && data[n + 1] != ')')) return false;
      cursor.increment(n + 1);
      if (top_frame(ctx).kind != frame::skipped) read_value(ctx, std::string(data + 1, n - 1), offset);
      return true;
    }
    default:
      break;
  }
  if (lexical::is_ascii_letter(c)) {
    std::size_t n = 1;
    while (n < window.size && lexical::is_word_byte(static_cast<unsigned char>(data[n]))) ++n;
    if (n == window.size || !lexical::is_delimiter(static_cast<unsigned char>(data[n]))) return false;
    cursor.increment(n);
    read_keyword(ctx, std::string_view(data, n), offset);
    return true;
  }
  if ((c < '0' || c > '9') && c != '-' && c != '+') return false;
  spf_number_scan scan = scan_plain_number(data, end);
  if (scan.length == 0) {
    scan = read_unsettled_number(ctx, data, window.size, offset);
    if (scan.length == 0) return false;
  }
  std::size_t const length = scan.length;
  spf_number const number = scan.number;
  cursor.increment(length);
  read_number(ctx, number, offset);
  return true;
}

void apply_token(attribute_parse_context& ctx, spf_token& token) {
  check_comma_before(ctx, token.character, token.offset);
  switch (token.kind) {
    case spf_token_kind::single_character:
      read_single_character(ctx, token.character, token.offset);
      return;
    case spf_token_kind::string:
      read_value(ctx, std::move(*token.text), token.offset);
      return;
    case spf_token_kind::binary:
      if (top_frame(ctx).kind != frame::skipped) {
        read_value(ctx, parse_binary(*token.text, token.offset), token.offset);
      }
      return;
    case spf_token_kind::enumeration:
      read_enumeration_token(ctx, *token.text, token.offset);
      return;
    case spf_token_kind::instance_name:
      read_instance_name(ctx, token.id, token.offset);
      return;
    case spf_token_kind::keyword:
      read_keyword(ctx, *token.text, token.offset);
      return;
    case spf_token_kind::number: {
      spf_number const number = parse_number(token.text->data(), token.text->size(), token.offset);
      if (token.blank_inside) report_blank_inside(ctx, *token.text, token.offset);
      read_number(ctx, number, token.offset);
      return;
    }
    case spf_token_kind::end:
      return;
  }
}

// Reads the next token by the general rules and applies it; false at the end of the data.
template <typename Reader>
[[gnu::noinline]] bool read_token(attribute_parse_context& ctx, spf_lexer<Reader>& lexer, spf_token& token) {
  byte_window const window = lexer.reader()->window();
  if (window.size != 0 && !lexical::is_whitespace(static_cast<unsigned char>(window.data[0])) &&
      window.data[0] != '/') {
    check_comma_before(ctx, window.data[0], lexer.reader()->tell());
  }
  try {
    if (!lexer.next_token(token, spf_strings::decode)) return false;
  } catch (invalid_token_exception const&) {
    throw;
  } catch (exception const& e) {
    // The decoder leaves the cursor on the byte it refused.
    refuse_token(e, lexer.reader()->tell());
  }
  // A word cut short may read as another value ("1.5E", "30" of "3000.") or none.
  if (token.cut) refuse_cut_list();
  // Every token text is used before the next token is read: hand it back at once so
  // long lists do not grow the pool.
  if (token.text != nullptr) lexer.pop_pool_entry();
  if (ctx.keyword_pending) {
    if (token.kind == spf_token_kind::single_character && token.character == '(') {
      open_keyword(ctx);
      return true;
    }
    drop_keyword(ctx, token.character);
  }
  apply_token(ctx, token);
  return true;
}

// Steps over the rest of a list that nests too deep, counting parentheses only (so no
// memory grows with the depth), and refuses it.
template <typename Reader>
[[noreturn]] void refuse_nesting(attribute_parse_context& ctx, spf_lexer<Reader>& lexer) {
  list_depth open;
  open.open(open_parentheses(ctx));
  spf_token token;
  for (;;) {
    if (!lexer.next_token(token, spf_strings::skip)) refuse_cut_list();
    if (token.text != nullptr) lexer.pop_pool_entry();
    if (open.closes(token)) break;
  }
  throw nesting_too_deep_exception(ctx.instance_id.value_or(0), ctx.instance_id.has_value());
}

}  // namespace

template <typename Reader>
variant_array parse_attribute_list(impl::in_memory_file_storage& store, spf_lexer<Reader>* lexer,
                                   std::optional<unsigned long> id, declaration const* decl,
                                   entity const* context, int owner_index) {
  scratch_lease lease(lexer->parse_scratch());
  attribute_parse_context ctx;
  ctx.store = &store;
  ctx.log = store.logger;
  ctx.scratch = &lease.scratch();
  ctx.frames = &ctx.scratch->frames;
  ctx.instance_id = id;
  ctx.context_entity = context;
  push_attribute_list(ctx, decl, owner_index);

  Reader& cursor = *lexer->reader();
  spf_token token;
  while (!cursor.eof()) {
    // Most tokens are plain: the general rules are the rare way.
    if (__builtin_expect(!read_plain_token(ctx, cursor, cursor.window()), 0) && !read_token(ctx, *lexer, token)) break;
    if (ctx.too_deep) refuse_nesting(ctx, *lexer);
    if (ctx.done) break;
  }
  if (!ctx.done) refuse_cut_list();
  lease.finish();
  return std::move(*ctx.result);
}

template QUORVANE_PARSE_API variant_array parse_attribute_list(
    impl::in_memory_file_storage&, spf_lexer<file_reader<full_buffer_impl>>*,
    std::optional<unsigned long>, declaration const*, entity const*, int);
template QUORVANE_PARSE_API variant_array parse_attribute_list(
    impl::in_memory_file_storage&, spf_lexer<file_reader<paged_file_impl>>*,
    std::optional<unsigned long>, declaration const*, entity const*, int);
template QUORVANE_PARSE_API variant_array parse_attribute_list(
    impl::in_memory_file_storage&, spf_lexer<file_reader<pushed_sequential_impl>>*,
    std::optional<unsigned long>, declaration const*, entity const*, int);

}  // namespace quorvane
