// Lazy opening of a step file: the in-memory store's index_lazily and materialize.
//
// index_lazily scans the data section once without parsing any attribute value. It only
// follows the structure "#" id "=" keyword "(" ... ")" ";" and records, per instance,
// the offset of its attribute list, the references it holds (as inverse records), its
// GlobalId and its place in its declaration's list. materialize parses one attribute
// list from its recorded offset on the first attribute access.
//
// The file stays open through a bounded page cache held in the store's lazy_reader, so
// the store reads from it for its whole lifetime. Everything here runs on the model's
// one thread: materialize moves the shared cursor.
#include <quorvane/parse/model/in_memory_file_storage.h>

#include <quorvane/parse/core/attribute_value.h>
#include <quorvane/parse/core/bulk_allocator.h>
#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/model/file.h>
#include <quorvane/parse/spf/byte_source.h>
#include <quorvane/parse/spf/character_decoder.h>
#include <quorvane/parse/spf/file_reader.h>
#include <quorvane/parse/spf/instance_construction.h>
#include <quorvane/parse/spf/instance_streamer.h>
#include <quorvane/parse/spf/lexical_rules.h>
#include <quorvane/parse/spf/scan_reports.h>
#include <quorvane/parse/spf/spf_lexer.h>
#include <quorvane/parse/spf/statement_recogniser.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorvane {
namespace impl {
namespace {

constexpr std::size_t page_size = 65536;
constexpr std::size_t page_count = 64;
// The longest literal that can still decode to a 22-character GlobalId (every
// character written as a four-byte escape, plus the escape brackets).
constexpr std::size_t longest_global_id_literal = 1024;

using lazy_source = paged_file_impl;
using lazy_cursor = file_reader<lazy_source>;
using lazy_lexer = spf_lexer<lazy_cursor>;

// What the store keeps open for on-demand parsing: the page cache, a cursor over it and
// the lexer over that cursor. The lexer points at the cursor, so the state never moves.
struct lazy_reader_state {
  lazy_reader_state(std::string const& path, logger& log)
      : cursor(std::make_shared<lazy_source>(path, page_size, page_count)), lexer(&cursor, log) {}
  lazy_cursor cursor;
  lazy_lexer lexer;
  // Where a read on demand holds what it logs until the read stands; made once, as a
  // read is often cheaper than making a logger.
  std::unique_ptr<logger> read_log;
};

void destroy_state(void* p) { delete static_cast<lazy_reader_state*>(p); }

lazy_reader_state* state_of(in_memory_file_storage const& store) {
  return static_cast<lazy_reader_state*>(store.lazy_reader.get());
}

// Sends what the store and its lexer log to another logger, until destroyed.
class log_redirect {
 public:
  log_redirect(in_memory_file_storage& store, lazy_reader_state& state, logger& to)
      : store_(store), state_(state), model_log_(*store.logger) {
    send_to(to);
  }
  ~log_redirect() { send_to(model_log_); }
  log_redirect(log_redirect const&) = delete;
  log_redirect& operator=(log_redirect const&) = delete;

  void send_to(logger& to) {
    store_.logger = &to;
    state_.lexer.use_logger(to);
  }
  logger& model_log() const { return model_log_; }

 private:
  in_memory_file_storage& store_;
  lazy_reader_state& state_;
  logger& model_log_;
};

// A logger that keeps what a read logs, as records that name no product, until the
// read stands and passes them on (logger::take_held): the texts are made then, in the
// form the log writes, naming its product.
std::unique_ptr<logger> holding_logger(logger const& like) {
  auto held = std::make_unique<logger>();
  held->output_format(logger::records);
  held->verbosity(like.verbosity());
  return held;
}

// Bytes the attribute-list walk has to look at; every other byte is stepped over. As for
// the lexer (lexical::token_end), a token that is no string, instance name or single
// character (a keyword, number, enumeration or binary) runs on to the next delimiter
// whatever its bytes, blanks and apostrophes included; a binary holds every byte up to
// its closing double quote and ends there unless a byte of class 0 follows: 1 structural
// bytes, 2 blanks, 3 "=" (a delimiter only), 4 "$" and "*" (tokens of their own, or bytes
// of a running token), 5 the double quote.
struct walk_classes {
  constexpr walk_classes() : special{} {
    special[static_cast<unsigned char>('(')] = 1;
    special[static_cast<unsigned char>(')')] = 1;
    special[static_cast<unsigned char>(',')] = 1;
    special[static_cast<unsigned char>(';')] = 1;
    special[static_cast<unsigned char>('#')] = 1;
    special[static_cast<unsigned char>('\'')] = 1;
    special[static_cast<unsigned char>('/')] = 1;
    special[static_cast<unsigned char>('=')] = 3;
    special[static_cast<unsigned char>('$')] = 4;
    special[static_cast<unsigned char>('*')] = 4;
    special[static_cast<unsigned char>('"')] = 5;
    // The blanks are the lexer's: the walk and the parse must end tokens alike.
    for (int b = 0; b < 256; ++b) {
      if (lexical::is_whitespace(static_cast<unsigned char>(b))) special[static_cast<std::size_t>(b)] = 2;
    }
  }
  std::array<unsigned char, 256> special;
};
constexpr walk_classes classes;

enum class walk_end { closed, too_deep, semicolon, end_of_data };

// Inside a binary's quotes nothing but its closing quote counts: where the walk goes on
// in [p, end), with in_token 0 after that quote, or 3 (at end) while it is still to come.
inline char const* past_binary(char const* p, char const* end, unsigned& in_token) {
  auto const* quote = static_cast<char const*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
  in_token = quote == nullptr ? 3 : 0;
  return quote == nullptr ? end : quote + 1;
}

// [begin, end) of a string literal's content; empty when begin == end.
struct byte_span {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool found = false;
};

// Walks an attribute list from just after its "(" to just after its closing ")".
// `recording`: instance names are reported to on_reference with the top-level position
// and a ";" ends the walk; otherwise (a skipped instance) both are ignored. The span of
// a first top-level string in position 0 is left in global_id. A recorded list that
// nests deeper than the parser allows ends as too_deep, after its ")" all the same.
template <typename OnReference>
walk_end walk_list(lazy_lexer& lexer, bool recording, OnReference&& on_reference, byte_span& global_id) {
  lazy_cursor& cursor = *lexer.reader();
  list_depth list;
  list.open();
  bool too_deep = false;
  int position = 0;
  bool first_value = recording;
  // 1 inside a token that runs on to the next delimiter, 3 inside a binary's quotes, 0
  // elsewhere (right after a binary's closing quote too: a byte of class 0 runs it on).
  unsigned in_token = 0;
  // The GlobalId span is taken, and holds while nothing but its "," or ")" follows: a
  // token after the string makes the first value something else.
  bool span_open = false;
  for (;;) {
    byte_window const window = cursor.window();
    if (window.size == 0) return walk_end::end_of_data;
    char const* p = window.data;
    char const* const end = p + window.size;
    bool refreshed = false;
    if (in_token == 3) p = past_binary(p, end, in_token);
    while (p != end && !refreshed) {
      unsigned char const c = static_cast<unsigned char>(*p);
      unsigned char const kind = classes.special[c];
      if (kind == 0) {
        if (span_open) {
          span_open = false;
          global_id = byte_span{};
        }
        first_value = false;
        in_token |= 1;
        ++p;
        continue;
      }
      if (kind == 2) {
        ++p;
        continue;
      }
      if (span_open && c != '/') {
        span_open = false;
        if (c != ',' && c != ')') global_id = byte_span{};
      }
      if (kind >= 3) {
        first_value = false;
        if (kind == 3) {
          in_token = 0;
        } else if (kind == 5 && in_token == 0) {
          // A double quote opens a binary where no token runs, and is a byte of any other
          // running token.
          p = past_binary(p + 1, end, in_token);
          continue;
        }
        ++p;
        continue;
      }
      if (c == '\'' && in_token) {
        ++p;
        continue;
      }
      in_token = 0;
      switch (c) {
        case '(':
          list.closes('(');
          if (list.depth() > max_nesting_depth) too_deep = true;
          first_value = false;
          ++p;
          break;
        case ')':
          first_value = false;
          ++p;
          if (list.closes(')')) {
            cursor.increment(static_cast<std::size_t>(p - window.data));
            return too_deep && recording ? walk_end::too_deep : walk_end::closed;
          }
          break;
        case ',':
          if (list.depth() == 1) ++position;
          first_value = false;
          ++p;
          break;
        case ';':
          if (recording) {
            cursor.increment(static_cast<std::size_t>(p - window.data));
            return walk_end::semicolon;
          }
          ++p;
          break;
        case '#': {
          cursor.increment(static_cast<std::size_t>(p - window.data));
          std::size_t const hash = cursor.tell();
          cursor.increment(1);
          first_value = false;
          refreshed = true;
          // A "#" standing alone is a token of its own, as for the lexer; a list read
          // later refuses it (the name read throws here, and the full read reports it).
          if (!recording && lexer.hash_stands_alone()) break;
          std::uint32_t const id = lexer.read_instance_name(hash);
          if (recording) on_reference(id, position);
          break;
        }
        case '\'': {
          cursor.increment(static_cast<std::size_t>(p - window.data));
          std::size_t const open = cursor.tell();
          cursor.increment(1);
          lexer.decoder().skip();
          if (first_value && list.depth() == 1 && position == 0) {
            global_id = {open + 1, cursor.tell() - 1, true};
            span_open = true;
          }
          first_value = false;
          refreshed = true;
          break;
        }
        default: {  // '/'
          cursor.increment(static_cast<std::size_t>(p - window.data));
          if (lexer.skip_comment() == 0) {
            // A lone "/" starts a token that runs on to the next delimiter; it only ends
            // the GlobalId chance.
            cursor.increment(1);
            first_value = false;
            in_token = 1;
            if (span_open) global_id = byte_span{};
            span_open = false;
          }
          refreshed = true;
          break;
        }
      }
    }
    if (!refreshed) cursor.increment(static_cast<std::size_t>(p - window.data));
  }
}

// The bytes [span.begin, span.end) of the file; the cursor returns to where it was.
std::string read_span(lazy_cursor& cursor, byte_span const& span) {
  std::size_t const back = cursor.tell();
  std::string text;
  text.reserve(span.end - span.begin);
  cursor.seek(span.begin);
  while (cursor.tell() < span.end) {
    byte_window const window = cursor.window();
    std::size_t const n = std::min(window.size, span.end - cursor.tell());
    if (n == 0) break;
    text.append(window.data, n);
    cursor.increment(n);
  }
  cursor.seek(back);
  return text;
}

// One index_lazily call: the recogniser's state and what a recorded instance updates.
class lazy_scan {
 public:
  lazy_scan(in_memory_file_storage& store, lazy_reader_state& state, schema_definition const& schema,
            std::vector<unsigned char> bypass_mask, declaration const* root, unsigned int& max_id)
      : store_(store),
        state_(state),
        schema_(schema),
        bypass_mask_(std::move(bypass_mask)),
        root_(root),
        max_id_(max_id),
        rooted_(schema.declarations().size(), -1),
        lists_(schema.declarations().size(), list_slot{}) {}

  // The declarations whose lists received an id below one they already held.
  std::vector<declaration const*> const& unordered_lists() const { return unordered_lists_; }

  // Runs to the end of the data section or the first failure; false on failure.
  bool run() {
    try {
      scan();
    } catch (exception const&) {
      // Also from parsing a refused instance: the full read reports it.
      fail("invalid token", state_.cursor.tell());
    } catch (std::out_of_range const&) {
      // The data end inside a string or comment: the full read reports it.
      fail("file ends inside a token", state_.cursor.tell());
    }
    return reason_ == nullptr;
  }

  char const* reason() const { return reason_; }
  std::size_t failure_offset() const { return failure_offset_; }

 private:
  void fail(char const* reason, std::size_t offset) {
    if (reason_ != nullptr) return;
    reason_ = reason;
    failure_offset_ = offset;
  }

  void scan() {
    lazy_lexer& lexer = state_.lexer;
    spf_token token;
    statement_recogniser grammar;
    std::uint32_t current_id = 0;
    declaration const* current = nullptr;
    while (reason_ == nullptr) {
      lexer.reset_pool();
      if (sections_.exchange_ended()) {
        if (!next_token_after_exchange(lexer, state_.cursor, token, false, stray_text_, *store_.logger)) {
          sections_.bytes_end(*store_.logger);
          return;
        }
        take_after_exchange(token, stray_text_, *store_.logger);
        continue;
      }
      bool const more = lexer.next_token(token, spf_strings::skip);
      // The end inside a statement, or inside a word of one, is refused by the full read,
      // which says where; so is any end before the data section opened.
      if (!grammar.between() && (!more || token.cut)) return fail("file ends inside an instance", token.offset);
      if (!more) {
        if (sections_.awaiting_data()) return fail("file ends in the header section", state_.cursor.tell());
        sections_.bytes_end(*store_.logger);
        return;
      }
      auto const step = grammar.take(token);
      if (step.broke_statement) stray_text_.report(*store_.logger, token.offset);
      switch (step.meaning) {
        case statement_token::name:
          current_id = token.id;
          call_seen_ = true;
          stray_text_.statement_begins();
          sections_.instance_begins(*store_.logger, token.offset);
          break;
        case statement_token::equals:
          break;
        case statement_token::keyword:
          current = resolve(*token.text, token.offset);
          break;
        case statement_token::list_opens:
          if (current == nullptr) {
            skip_list();
          } else if (bypass_mask_[static_cast<std::size_t>(current->schema_index())] != 0) {
            store_.bypassed_ids.push_back(current_id);
            skip_list();
          } else {
            record(current_id, current);
          }
          break;
        case statement_token::section_end:
          // Statements after the data section are read on, as by the full read.
          stray_text_.statement_begins();
          if (sections_.data_seen()) {
            // The full read ends a call here when the call has seen anything.
            if (call_seen_) {
              begin_call();
            } else {
              call_seen_ = true;
            }
          }
          sections_.section_ends();
          break;
        case statement_token::data_begins:
        case statement_token::section_mark:
        case statement_token::statement_end:
        case statement_token::stray:
          // A DATA or END-ISO-10303-21 the end cuts may open nothing: the full read says
          // whether it cut the header (any other word the end cuts is the last token, and
          // the end after it is judged above).
          if (token.cut && step.meaning != statement_token::stray) return fail("file ends inside a token", token.offset);
          take_mark(step.meaning, token, state_.cursor, sections_, stray_text_, *store_.logger);
          break;
      }
    }
  }

  // A file that ends inside a skipped list ends the attempt: how the full read ends there
  // depends on the last token (a clean end, or an unfinished token that terminates the
  // parse), so it is left to the full read.
  void skip_list() {
    std::size_t const list_offset = state_.cursor.tell();
    byte_span unused;
    if (walk_list(state_.lexer, false, [](std::uint32_t, int) {}, unused) == walk_end::end_of_data) {
      fail("file ends inside an instance", list_offset);
    }
  }

  // The full read reads statement after statement in calls that each end after an instance
  // (or at an ENDSEC after something else); a failed keyword is reported once per call.
  // The scan follows those calls so that it reports the same.
  void begin_call() {
    ++call_;
    call_seen_ = false;
  }

  // The entity a keyword names, or null (a failure reported once per call, above).
  declaration const* resolve(std::string const& keyword, std::size_t offset) {
    auto cached = keywords_.find(keyword);
    if (cached == keywords_.end()) cached = keywords_.emplace(keyword, look_up_entity_keyword(&schema_, keyword)).first;
    keyword_entry& entry = cached->second;
    if (entry.decl == nullptr && entry.logged_in_call != call_) {
      entry.logged_in_call = call_;
      store_.logger->message(logger::error, entry.failure + " at offset " + std::to_string(offset),
                             express::base());
    }
    return entry.decl;
  }

  bool is_rooted(declaration const* decl) {
    if (root_ == nullptr) return false;
    auto const index = static_cast<std::size_t>(decl->schema_index());
    if (index >= rooted_.size()) return decl->is(*root_);
    if (rooted_[index] < 0) rooted_[index] = decl->is(*root_) ? 1 : 0;
    return rooted_[index] == 1;
  }

  // Once per instance on the index's hot path: kept inside the scan loop, where the
  // compiler's own choice comes and goes with the loop's size (some 40 instructions an
  // instance).
  [[gnu::always_inline]] void record(std::uint32_t id, declaration const* decl) {
    lazy_lexer& lexer = state_.lexer;
    lazy_cursor& cursor = state_.cursor;
    std::size_t const list_offset = cursor.tell();
    entity const* ent = decl->as_entity();
    auto const declaration_index = static_cast<unsigned short>(ent->schema_index());
    auto const slots = static_cast<int>(ent->attribute_count());
    std::size_t const records_before = store_.inverses.records.size();
    byte_span global_id;
    walk_end const end = walk_list(
        lexer, true,
        [&](std::uint32_t referenced, int position) {
          // A position the entity does not have is never registered by the full read
          // either: the parser counts such a value but keeps nothing of it.
          if (position < slots) store_.inverses.add(referenced, id, declaration_index, position);
        },
        global_id);
    if (end == walk_end::semicolon) return fail("; inside an instance", cursor.tell());
    if (end == walk_end::end_of_data) return fail("file ends inside an instance", list_offset);

    // A recorded instance ends at its ";": the full read would end it before any other
    // token there, which the index does not follow.
    spf_token token;
    bool const more = lexer.next_token(token, spf_strings::skip);
    if (!more || token.kind != spf_token_kind::single_character || token.character != ';') {
      return fail("expected ; after )", more ? token.offset : cursor.tell());
    }
    if (end == walk_end::too_deep) return replay_messages(id, decl, list_offset, records_before);

    auto instance = make_instance_data(store_.file, decl, id);
    express::base const handle(instance);
    // try_emplace leaves `instance` as it was when the id is held already.
    auto placed = store_.instances_by_id.try_emplace(id, std::move(instance));
    if (!placed.second) {
      store_.logger->message(logger::warning,
                             "Overwriting instance with name #" + std::to_string(static_cast<std::int32_t>(id)),
                             express::base());
      std::shared_ptr<instance_data>& old = placed.first->second;
      std::optional<std::uint64_t> const old_offset = forget(old, records_before);
      // The full read parses a replaced body too: its faults are logged here, as they
      // would never be when only the kept body is read.
      if (old_offset) {
        replay_messages(id, old->declaration(), static_cast<std::size_t>(*old_offset),
                        store_.inverses.records.size());
      }
      old = std::move(instance);
    }
    store_.lazy_offsets.emplace_back(id, list_offset);
    begin_call();
    append_to_type_list(decl, id, handle);
    if (id > max_id_) max_id_ = id;
    if (is_rooted(decl)) {
      if (!global_id.found) {
        index_other_global_id(id, decl, list_offset, handle, !placed.second);
      } else if (global_id.end > global_id.begin) {
        index_global_id(global_id, handle);
      }
    }
  }

  // Parses a body that is not kept for what it logs, and drops what the parse made and
  // the inverse records registered from `records_before` on. An instance that nests too
  // deep is refused so, as the full read refuses it: the parser runs over it up to the
  // refusal. The cursor is left where it was (after the ";").
  void replay_messages(std::uint32_t id, declaration const* decl, std::size_t list_offset,
                       std::size_t records_before) {
    try {
      parse_aside(id, decl, list_offset, records_before);
    } catch (nesting_too_deep_exception const& e) {
      store_.logger->message(logger::error, e.what(), express::base());
    }
  }

  // The values of a body parsed out of turn, with its messages held back (they come when
  // the instance is read); none when it does not parse. The typed values the values hold
  // go to `typed`, which keeps them alive.
  std::optional<variant_array> parse_quietly(std::uint32_t id, declaration const* decl, std::size_t list_offset,
                                             std::vector<std::shared_ptr<instance_data>>& typed) {
    quorvane::logger quiet;
    log_redirect const redirect(store_, state_, quiet);
    std::optional<variant_array> values;
    try {
      values = parse_aside(id, decl, list_offset, store_.inverses.records.size(), &typed);
    } catch (std::exception const&) {
      // The full read stops at such a body with its own message.
    }
    return values;
  }

  // Parses the attribute list at `list_offset` and hands its values back, taking the
  // typed values the parse made out of the store (into `typed` when given, else dropped)
  // and dropping the inverse records from `records_before` on; the cursor is left where
  // it was, also when the parse throws.
  variant_array parse_aside(std::uint32_t id, declaration const* decl, std::size_t list_offset,
                            std::size_t records_before,
                            std::vector<std::shared_ptr<instance_data>>* typed_out = nullptr) {
    lazy_cursor& cursor = state_.cursor;
    std::size_t const after = cursor.tell();
    std::size_t const typed_before = store_.idless_instances.size();
    auto settle = [&] {
      store_.record_inverses = true;
      auto& typed = store_.idless_instances;
      auto const made = typed.begin() + static_cast<std::ptrdiff_t>(typed_before);
      if (typed_out != nullptr) {
        typed_out->insert(typed_out->end(), std::make_move_iterator(made), std::make_move_iterator(typed.end()));
      }
      typed.erase(made, typed.end());
      auto& records = store_.inverses.records;
      records.erase(records.begin() + static_cast<std::ptrdiff_t>(records_before), records.end());
      cursor.seek(after);
    };
    store_.record_inverses = false;
    cursor.seek(list_offset);
    try {
      variant_array values = store_.load_attributes(&state_.lexer, id, decl, decl->as_entity(), -1);
      settle();
      return values;
    } catch (...) {
      settle();
      throw;
    }
  }

  // An IfcRoot instance whose first value is no string literal: the full read reads that
  // value as text, indexes it when it has a GlobalId's length (an enumeration may), and
  // reports why it cannot otherwise. Rare, so the body is parsed for it here, aside: the
  // instance stays unread, and the report goes without it.
  // replacing: an earlier instance held the id when this one was met.
  void index_other_global_id(std::uint32_t id, declaration const* decl, std::size_t list_offset,
                             express::base const& handle, bool replacing) {
    // A typed value in the first value must live while it is read, as it does in a full read.
    std::vector<std::shared_ptr<instance_data>> typed;
    std::optional<variant_array> values = parse_quietly(id, decl, list_offset, typed);
    if (!values || values->size() == 0) return;
    resolve_indexed(*values, id, replacing);
    try {
      std::string const text = attribute_value(0, &*values);
      if (text.size() == std::tuple_size<in_memory_file_storage::guid_key>::value) index_global_id_text(text, handle);
    } catch (std::exception const& e) {
      store_.logger->message(logger::error, e.what(), express::base());
    }
  }

  // Lists are found by declaration index, and their order is checked from the ids
  // appended, so neither the map nor the handles are consulted per instance.
  void append_to_type_list(declaration const* decl, std::uint32_t id, express::base const& handle) {
    auto const index = static_cast<std::size_t>(decl->schema_index());
    list_slot* slot = index < lists_.size() ? &lists_[index] : nullptr;
    if (slot == nullptr) {
      store_.type_lists[decl].push_back(id, handle);
      unordered_lists_.push_back(decl);
      return;
    }
    if (slot->list == nullptr) slot->list = &store_.type_lists[decl];
    if (slot->ordered && !slot->list->empty() && id < slot->last_id) {
      slot->ordered = false;
      unordered_lists_.push_back(decl);
    }
    slot->list->push_back(id, handle);
    slot->last_id = id;
  }

  // Takes an instance replaced by a later one with its id out of every index: its type
  // list (which stays, even when empty, as after a full read), its offset, its GlobalId
  // entry and the inverse records its list registered.
  // Returns the body offset the replaced instance had.
  std::optional<std::uint64_t> forget(std::shared_ptr<instance_data> const& old, std::size_t records_before) {
    express::base const handle(old);
    auto list = store_.type_lists.find(old->declaration());
    if (list != store_.type_lists.end()) {
      auto& handles = list->second;
      auto it = std::find(handles.rbegin(), handles.rend(), handle);
      if (it != handles.rend()) handles.erase(std::next(it).base());
    }
    auto& offsets = store_.lazy_offsets;
    std::uint32_t const old_id = old->id();
    auto pair = std::find_if(offsets.rbegin(), offsets.rend(), [old_id](auto const& e) { return e.first == old_id; });
    std::optional<std::uint64_t> offset;
    if (pair != offsets.rend()) {
      offset = pair->second;
      offsets.erase(std::next(pair).base());
    }
    for (auto it = store_.guid_index.begin(); it != store_.guid_index.end(); ++it) {
      if (it->second == handle) {
        store_.guid_index.erase(it);
        break;
      }
    }
    auto& records = store_.inverses.records;
    std::uint32_t const id = old->id();
    auto const end = records.begin() + static_cast<std::ptrdiff_t>(records_before);
    auto const kept =
        std::remove_if(records.begin(), end, [id](inverse_record const& r) { return r.referencing_id == id; });
    records.erase(kept, end);
    return offset;
  }

  // The full read turns references to instances it has read into handles while it
  // parses: the first value of a body parsed aside is given the same, so that it reads as
  // the same kind. The index holds the instance of `id` already, which the full read
  // holds only once its parse is over: a reference to it stays unresolved, unless an
  // earlier instance with that id was held (`replacing`).
  void resolve_indexed(variant_array& values, std::uint32_t id, bool replacing) {
    // With types bypassed the full read resolves nothing while it parses.
    if (std::find(bypass_mask_.begin(), bypass_mask_.end(), 1) != bypass_mask_.end()) return;
    auto handle_of = [&](std::uint32_t referenced) {
      if (referenced == id && !replacing) return express::base();
      auto it = store_.instances_by_id.find(referenced);
      return it == store_.instances_by_id.end() ? express::base() : express::base(it->second);
    };
    std::uint8_t const tag = values.index(0);
    if (tag == ::impl::variant_tag<instance_reference>) {
      express::base const handle = handle_of(values.get<instance_reference>(0).id);
      if (!handle.expired()) values.set(0, handle);
    } else if (tag == ::impl::variant_tag<std::vector<reference_value>>) {
      std::vector<express::base> handles;
      for (reference_value const& member : values.get<std::vector<reference_value>>(0)) {
        express::base handle = std::holds_alternative<express::base>(member)
                                   ? std::get<express::base>(member)
                                   : handle_of(std::get<instance_reference>(member).id);
        if (handle.expired()) return;
        handles.push_back(std::move(handle));
      }
      values.set(0, std::move(handles));
    }
  }

  void index_global_id(byte_span const& span, express::base const& handle) {
    std::size_t const length = span.end - span.begin;
    constexpr std::size_t guid_length = std::tuple_size<in_memory_file_storage::guid_key>::value;
    // Decoding never lengthens a literal, so a shorter one cannot be a GlobalId.
    if (length < guid_length || length > longest_global_id_literal) return;
    std::string text = read_span(state_.cursor, span);
    if (text.find('\\') != std::string::npos || text.find("''") != std::string::npos) {
      text = decode_spf_string(text);
    }
    if (text.size() != guid_length) return;
    index_global_id_text(text, handle);
  }

  void index_global_id_text(std::string const& text, express::base const& handle) {
    in_memory_file_storage::guid_key key;
    std::copy(text.begin(), text.end(), key.begin());
    auto placed = store_.guid_index.emplace(key, handle);
    if (!placed.second) {
      store_.logger->message(logger::warning, "Instance encountered with non-unique GlobalId " + text,
                             express::base());
      placed.first->second = handle;
    }
  }

  in_memory_file_storage& store_;
  lazy_reader_state& state_;
  schema_definition const& schema_;
  std::vector<unsigned char> bypass_mask_;
  declaration const* root_;
  unsigned int& max_id_;
  std::vector<signed char> rooted_;
  struct list_slot {
    in_memory_file_storage::type_lists_type::mapped_type* list = nullptr;
    std::uint32_t last_id = 0;
    bool ordered = true;
  };
  std::vector<list_slot> lists_;
  std::vector<declaration const*> unordered_lists_;
  using keyword_entry = spf_keyword_entry;
  std::uint64_t call_ = 1;  // entries logged in no call hold 0
  bool call_seen_ = false;
  std::unordered_map<std::string, keyword_entry> keywords_;
  char const* reason_ = nullptr;
  std::size_t failure_offset_ = 0;
  stray_text_report stray_text_;
  section_tracker sections_;
};

void mark_bypassed(entity const* e, std::vector<unsigned char>& mask) {
  auto const index = static_cast<std::size_t>(e->schema_index());
  if (index < mask.size()) mask[index] = 1;
  for (entity const* sub : e->subtypes()) mark_bypassed(sub, mask);
}

std::vector<unsigned char> bypass_mask_of(schema_definition const& schema, std::set<std::string> const& names,
                                          logger& log) {
  std::vector<unsigned char> mask(schema.declarations().size(), 0);
  for (std::string const& name : names) {
    try {
      if (entity const* e = schema.declaration_by_name(name)->as_entity()) mark_bypassed(e, mask);
    } catch (exception const& e) {
      log.message(logger::warning, unknown_bypass_name_message(name, e.what()), express::base());
    }
  }
  return mask;
}

// Sorts the offsets by id (one pair per id: a repeated id already replaced its pair).
// Files written in id order need no more than the check.
void settle_offsets(std::vector<std::pair<std::uint32_t, std::uint64_t>>& offsets) {
  auto const by_id = [](auto const& a, auto const& b) { return a.first < b.first; };
  if (!std::is_sorted(offsets.begin(), offsets.end(), by_id)) std::sort(offsets.begin(), offsets.end(), by_id);
}

}  // namespace

bool in_memory_file_storage::index_lazily(std::string const& path, schema_definition const*& found_schema,
                                          unsigned int& max_id, std::set<std::string> const& bypassed_types) {
  lazy_reader = std::unique_ptr<void, void (*)(void*)>(new lazy_reader_state(path, *logger), destroy_state);
  lazy_reader_state& state = *state_of(*this);
  if (state.cursor.size() == 0) return false;

  // What the attempt logs is kept apart and handed on only when it succeeds: after a
  // failure the full read logs the same bytes again, and may stop before where the scan
  // got to.
  std::unique_ptr<quorvane::logger> const attempt = holding_logger(*logger);
  log_redirect const scope(*this, state, *attempt);

  {
    // What the schema lookup says about plugins is not said again by the full read.
    plugin_lookup_log_scope const plugin_log(scope.model_log());
    instance_streamer<lazy_cursor> header_reader(&state.cursor, file, *logger);
    found_schema = header_reader.schema();
  }
  if (found_schema == nullptr) return false;

  std::vector<unsigned char> mask = bypass_mask_of(*found_schema, bypassed_types, *logger);
  declaration const* root = found_schema->declaration_by_name("IfcRoot");

  references_in_place = true;
  load_on_demand = true;
  schema = found_schema;
  inverses.records.reserve(state.cursor.size() / 32);
  // Instances take some 60 bytes of text or more: room for that spares the id table its
  // rehashes and the offsets their regrowth (untouched room costs no memory).
  instances_by_id.reserve(state.cursor.size() / 64);
  guid_index.reserve(state.cursor.size() / 640);
  lazy_offsets.reserve(state.cursor.size() / 40);

  lazy_scan scan(*this, state, *found_schema, std::move(mask), root, max_id);
  // The instance records the scan makes come from chunks, as a full read's do; values
  // read later on access take the heap.
  bool indexed = false;
  {
    bulk_allocation_scope const bulk_scope(file != nullptr && file->huge_pages);
    indexed = scan.run();
  }
  if (!indexed) {
    scope.model_log().message(logger::notice,
                              std::string("Lazy loading not possible (") + scan.reason() + " at offset " +
                                  std::to_string(scan.failure_offset()) + "), parsing the file in full",
                              express::base());
    return false;
  }
  state.lexer.reset_pool();
  scope.model_log().take_held(*attempt);

  std::sort(bypassed_ids.begin(), bypassed_ids.end());
  settle_offsets(lazy_offsets);
  inverses.ensure_sorted();
  sort_type_lists(scan.unordered_lists());
  status = 0;
  return true;
}

namespace {

// One read on demand over the store's reader. What the read logs is held and passed on
// once the read stands: a read that runs out of memory leaves the instance unparsed, and
// its next read says it all again. A read that fails for its text says why, as each read
// of it will. Held messages name no product yet: its text is made as they are passed on,
// after the parse, as making it may parse the product on this same reader. A read inside
// another one leaves the holding to the outer read and the outer read's place where it
// was. Nothing here locks, copies or resets anything while nothing is logged.
class read_on_demand {
 public:
  read_on_demand(in_memory_file_storage& store, lazy_reader_state& state, logger& held)
      : store_(store), state_(state), held_(held), model_log_(*store.logger), outermost_(&model_log_ != &held) {
    if (outermost_) {
      held.verbosity(model_log_.verbosity());
      send_to(held);
    } else {
      outer_place_ = state.cursor.tell();
    }
  }
  ~read_on_demand() {
    if (outermost_) {
      send_to(model_log_);
      if (!held_.messages().empty()) held_.clear();
    } else {
      state_.cursor.seek(outer_place_);
    }
  }
  read_on_demand(read_on_demand const&) = delete;
  read_on_demand& operator=(read_on_demand const&) = delete;

  // The parse is over: the lexer's strings go back, unless an outer parse still holds them.
  void parsed() {
    if (outermost_) state_.lexer.reset_pool();
  }
  // Passes on what the read logged, all or nothing (throws std::bad_alloc, and the
  // messages go when the read does). The model's log is in place again first: making
  // the product's text may read the product, a read of its own.
  void pass_on() {
    if (!outermost_ || held_.messages().empty()) return;
    send_to(model_log_);
    model_log_.take_held(held_);
  }

 private:
  void send_to(logger& to) {
    store_.logger = &to;
    state_.lexer.use_logger(to);
  }

  in_memory_file_storage& store_;
  lazy_reader_state& state_;
  logger& held_;
  logger& model_log_;
  bool const outermost_;
  std::size_t outer_place_ = 0;
};

}  // namespace

void in_memory_file_storage::materialize(instance_data* instance) {
  std::uint32_t const id = instance->id();
  auto it = std::lower_bound(lazy_offsets.begin(), lazy_offsets.end(), id,
                             [](std::pair<std::uint32_t, std::uint64_t> const& e, std::uint32_t v) {
                               return e.first < v;
                             });
  if (it == lazy_offsets.end() || it->first != id) return;
  lazy_reader_state* state = state_of(*this);
  if (state == nullptr) return;
  if (it->second > state->cursor.size()) throw std::out_of_range("seek out of range");

  if (!state->read_log) state->read_log = holding_logger(*logger);
  read_on_demand read(*this, *state, *state->read_log);

  state->cursor.seek(static_cast<std::size_t>(it->second));
  declaration const* decl = instance->declaration();
  std::size_t const typed_before = idless_instances.size();
  std::optional<variant_array> values;
  record_inverses = false;
  try {
    values.emplace(load_attributes(&state->lexer, id, decl, decl->as_entity(), -1));
  } catch (std::bad_alloc const&) {
    read.parsed();
    record_inverses = true;
    throw;
  } catch (...) {
    read.parsed();
    record_inverses = true;
    read.pass_on();
    throw;
  }
  read.parsed();
  record_inverses = true;

  instance->attributes() = std::move(values);
  try {
    instance->populate_derived_();
    auto owner = instances_by_id.find(id);
    if (owner != instances_by_id.end() && owner->second.get() == instance) {
      resolve_instance_references(owner->second, bypassed_ids);
    } else {
      // Held by a caller only: resolve through a pointer that owns nothing.
      resolve_instance_references(std::shared_ptr<instance_data>(std::shared_ptr<instance_data>(), instance),
                                  bypassed_ids);
    }
    for (std::size_t i = typed_before; i < idless_instances.size(); ++i) {
      resolve_instance_references(idless_instances[i], bypassed_ids);
    }
    read.pass_on();
  } catch (std::bad_alloc const&) {
    // Resolving, or passing on what it logged, ran out of memory half-way: the instance
    // stays unparsed, to be parsed whole on its next read, rather than keep references
    // half resolved or its messages unsaid for good.
    instance->attributes().reset();
    idless_instances.erase(idless_instances.begin() + static_cast<std::ptrdiff_t>(typed_before),
                           idless_instances.end());
    throw;
  } catch (...) {
    // No lack of memory: the instance stays unparsed all the same, and what the read
    // logged is said, as for a parse that fails.
    instance->attributes().reset();
    idless_instances.erase(idless_instances.begin() + static_cast<std::ptrdiff_t>(typed_before),
                           idless_instances.end());
    read.pass_on();
    throw;
  }
}

std::atomic<std::size_t> in_memory_file_storage::holding_stores{0};

std::size_t in_memory_file_storage::materialize_all() {
  lazy_reader_state* state = state_of(*this);
  if (!load_on_demand || state == nullptr) return 0;
  auto const unparsed = [](auto const& entry) { return !entry.second->attributes(); };
  // Threads of an earlier pool may still be reading the model and releasing what an
  // earlier call held: with nothing to parse, the store and its logger stay as they are.
  if (std::none_of(instances_by_id.begin(), instances_by_id.end(), unparsed)) return 0;
  std::unique_ptr<quorvane::logger> held = holding_logger(*logger);
  std::size_t unreadable = 0;
  std::vector<std::pair<std::uint32_t, held_record>> holding;
  {
    log_redirect redirect(*this, *state, *held);
    for (auto const& entry : instances_by_id) {
      instance_data* const instance = entry.second.get();
      if (instance->attributes()) continue;
      try {
        materialize(instance);
      } catch (...) {
        // Its first read parses it again and logs then.
        ++unreadable;
      }
      if (held->messages().empty()) continue;
      if (instance->attributes()) {
        holding.emplace_back(instance->identity(), held_record{&redirect.model_log(), std::move(held)});
      }
      held = holding_logger(redirect.model_log());
      redirect.send_to(*held);
    }
  }
  if (!holding.empty()) hold(holding);
  return unreadable;
}

namespace {

// The first identity and the length of the shortest arc of the identity circle (the
// counter wraps at 2^32) that holds every identity of `sorted`: the arc starts after the
// widest gap between two neighbours, the one from the last round to the first included.
std::pair<std::uint32_t, std::uint32_t> shortest_arc(std::vector<std::uint32_t> const& sorted) {
  constexpr std::uint64_t circle = std::uint64_t(1) << 32;
  std::uint32_t first = sorted.front();
  std::uint64_t widest = circle - (std::uint64_t(sorted.back()) - sorted.front());
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    std::uint64_t const gap = std::uint64_t(sorted[i]) - sorted[i - 1];
    if (gap > widest) {
      widest = gap;
      first = sorted[i];
    }
  }
  return {first, static_cast<std::uint32_t>(circle - widest + 1)};
}

}  // namespace

void in_memory_file_storage::hold(std::vector<std::pair<std::uint32_t, held_record>>& holding) {
  // Called only after a parse, so no thread is releasing records meanwhile: the flags are
  // worked out again for what is still to log, and what was logged already goes.
  std::vector<std::uint32_t> identities;
  identities.reserve(held_records_.size() + holding.size());
  for (auto const& entry : held_records_) {
    if (entry.second.records) identities.push_back(entry.first);
  }
  for (auto const& item : holding) identities.push_back(item.first);
  std::sort(identities.begin(), identities.end());
  auto const [first, span] = shortest_arc(identities);
  std::unique_ptr<std::atomic<bool>[]> pending(new std::atomic<bool>[span]);
  for (std::uint32_t i = 0; i < span; ++i) pending[i].store(false, std::memory_order_relaxed);
  for (std::uint32_t identity : identities) pending[identity - first].store(true, std::memory_order_relaxed);
  for (auto it = held_records_.begin(); it != held_records_.end();) {
    it = it->second.records ? std::next(it) : held_records_.erase(it);
  }
  held_records_.reserve(identities.size());
  for (auto& item : holding) held_records_[item.first] = std::move(item.second);
  // Counted once, from the first records held to the store's end.
  if (!held_pending_) holding_stores.fetch_add(1);
  held_pending_ = std::move(pending);
  held_first_ = first;
  held_span_ = span;
}

void in_memory_file_storage::release_held_records(instance_data const& instance) {
  // Outside the arc the difference, taken round the circle, is at least its length.
  std::uint32_t const at = instance.identity() - held_first_;
  if (at >= held_span_) return;
  std::atomic<bool>& pending = held_pending_[at];
  // Once released, an instance read by many threads costs them only this read; the one
  // thread that takes the flag is the only one to touch its records.
  if (!pending.load(std::memory_order_acquire) || !pending.exchange(false)) return;
  held_record& held = held_records_.find(instance.identity())->second;
  try {
    held.to->take_held(*held.records);
  } catch (...) {
    // Out of memory: the records stay, for the next read to log.
    pending.store(true, std::memory_order_release);
    throw;
  }
  held.records.reset();
}

}  // namespace impl
}  // namespace quorvane
