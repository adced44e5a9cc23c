#include <quorvane/parse/spf/instance_streamer.h>

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/header_section_classes.h>
#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/core/schema_registry.h>
#include <quorvane/parse/model/file.h>
#include <quorvane/parse/spf/attribute_list_parser.h>
#include <quorvane/parse/spf/instance_construction.h>
#include <quorvane/parse/spf/scan_reports.h>
#include <quorvane/parse/spf/spf_header.h>

#include <algorithm>

namespace quorvane {
namespace {

// The pair of prediction slots for a keyword, by its first eight bytes.
std::size_t predicted_keyword_pair(std::uint64_t first_bytes) {
  return static_cast<std::size_t>((first_bytes * 0x9E3779B97F4A7C15ull) >> 59);
}

// Whether the n bytes at a equal those at b, n >= 8, a word at a time.
bool same_keyword_bytes(char const* a, char const* b, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    if (detail::load_le64(a + i) != detail::load_le64(b + i)) return false;
  }
  return i == n || detail::load_le64(a + n - 8) == detail::load_le64(b + n - 8);
}

std::size_t recent_keyword_slot(std::string_view keyword) {
  return static_cast<std::size_t>(lexical::keyword_hash(keyword.data(), keyword.size()) >> 58);
}

// Reads tokens ahead on a copy of the streamer's reader, leaving the streamer's position
// and string pool as they are: how a fed streamer tells whether the bytes so far hold
// a whole header or whole statements.
template <typename Reader>
class token_probe {
 public:
  enum outcome {
    token,      // a token that no later byte can change
    cut,        // the bytes run out inside or before the token
    malformed,  // the lexer refused the text; at_end() tells whether more bytes may mend it
  };

  token_probe(Reader const& reader, std::size_t from) : copy_(at(reader, from)), lexer_(&copy_, quiet_) {}

  outcome next(spf_token& token) {
    try {
      if (!lexer_.next_token(token, spf_strings::skip)) return cut;
    } catch (std::out_of_range const&) {
      return cut;
    } catch (std::exception const&) {
      return malformed;
    }
    lexer_.reset_pool();
    // A word that reaches the end of the bytes may go on in the next ones.
    if (token.kind != spf_token_kind::single_character && copy_.eof()) return cut;
    return token_probe::token;
  }

  bool at_end() const { return copy_.eof(); }
  std::size_t tell() const { return copy_.tell(); }
  void seek(std::size_t offset) { copy_.seek(offset); }

 private:
  static Reader at(Reader reader, std::size_t from) {
    reader.seek(from);
    return reader;
  }

  Reader copy_;
  logger quiet_;
  spf_lexer<Reader> lexer_;
};

// How a message names a token that the end of the bytes cut (spf_token::cut).
char const* cut_token_kind(spf_token const& token) {
  switch (token.kind) {
    case spf_token_kind::binary: return "a binary";
    case spf_token_kind::enumeration: return "an enumeration";
    case spf_token_kind::instance_name: return "an instance name";
    case spf_token_kind::keyword: return "a keyword";
    default: return "a number";
  }
}

// What the end of the bytes cut, for a read that ran into it, found by reading the tokens
// again from `from` (a place between statements, before it): the token left unfinished,
// as " inside a string opened at offset n" (a comment, a number, ...; " at offset n" for
// a "/" that may have opened a comment); else, with `statements`, the statement begun
// whose list has not closed, as " inside instance #id opened at offset n"; else nothing.
template <typename Reader>
std::string cut_by_the_end(Reader const& reader, std::size_t from, bool statements) {
  Reader copy = reader;
  copy.seek(from);
  logger quiet;
  spf_lexer<Reader> lexer(&copy, quiet);
  spf_token token;
  statement_recogniser grammar;
  list_depth list;
  std::uint32_t id = 0;
  std::size_t begun = 0;
  try {
    for (;;) {
      lexer.skip_whitespace();
      if (copy.eof()) break;
      std::size_t const at = copy.tell();
      char const first = copy.peek();
      copy.increment();
      bool const comment = first == '/' && !copy.eof() && copy.peek() == '*';
      copy.seek(at);
      try {
        if (comment) {
          lexer.skip_comment();
          continue;
        }
        if (!lexer.next_token(token, spf_strings::skip)) break;
      } catch (std::out_of_range const&) {
        if (comment) return " inside a comment opened at offset " + std::to_string(at);
        if (first == '\'') return " inside a string opened at offset " + std::to_string(at);
        return " at offset " + std::to_string(at);
      }
      lexer.reset_pool();
      if (token.cut) return std::string(" inside ") + cut_token_kind(token) + " opened at offset " + std::to_string(at);
      if (!statements) continue;
      if (list.inside()) {
        if (list.closes(token)) grammar.list_closed();
        continue;
      }
      auto const step = grammar.take(token);
      if (step.meaning == statement_token::name) {
        id = token.id;
        begun = at;
      } else if (step.meaning == statement_token::list_opens) {
        list.open();
      }
    }
  } catch (std::exception const&) {
    // Read as far as it goes: what was open then is named below.
  }
  // A statement whose list has closed is whole but for its ";", which the end may cut.
  if (statements && (list.inside() || !grammar.between())) {
    return " inside instance #" + std::to_string(id) + " opened at offset " + std::to_string(begun);
  }
  return {};
}

// Whether more bytes after a word the end cut could change what the header step says of
// it: the expected keyword begins with the word's text, or the word is an instance name,
// which the header refuses by its digits (an invalid name) rather than by its place.
bool may_become_header_token(std::size_t step, spf_token const& token) {
  if (token.kind == spf_token_kind::instance_name) return true;
  std::string const* expected = header_step_keyword(step);
  return expected != nullptr && token.kind == spf_token_kind::keyword && token.text != nullptr &&
         expected->compare(0, token.text->size(), *token.text) == 0;
}

enum class token_look { ready, wait };

// find_whole_token for a string literal, a binary, or a token whose search goes on from
// an earlier look: kept out of line, so that the common path needs no saved registers.
[[gnu::noinline]] token_look find_quoted_or_resumed_token(char const* data, std::size_t size, std::size_t at,
                                                          detail::token_search& search) {
  unsigned char const c = static_cast<unsigned char>(data[at]);
  if (c == '\'') {
    std::size_t i = std::max(at + 1, search.searched);
    if (find_literal_end(search.literal, data, size, i) != literal_search::open) return token_look::ready;
    // Also when the closing apostrophe is the last byte: another one may follow.
    search.searched = size;
    return token_look::wait;
  }
  if (search.searched <= at) search.phase = lexical::token_phase_after(c);
  std::size_t const from = std::max(at + 1, search.searched);
  bool ended = false;
  std::size_t const stop =
      static_cast<std::size_t>(lexical::token_end(search.phase, data + from, data + size, ended) - data);
  if (ended && stop < size) return token_look::ready;
  search.searched = size;
  return token_look::wait;
}

// Steps past the comment that opens at `at` ("/*"); false when its "*/" is not in the
// bytes yet (how far the search got kept in `search`).
[[gnu::noinline]] bool skip_whole_comment(char const* data, std::size_t size, std::size_t& at,
                                          detail::token_search& search) {
  std::size_t i = std::max(at + 2, search.searched);
  while (i + 1 < size && !(data[i] == '*' && data[i + 1] == '/')) ++i;
  if (i + 1 >= size) {
    search.searched = std::max(at + 2, size - 1);
    return false;
  }
  at = i + 2;
  return true;
}

// Steps the look over caller-fed bytes [data, data + size) from offset past blanks and
// whole comments: ready when a token starts at offset whose end stands in the bytes, so
// that lexing it cannot run into their end (or whose bytes are malformed already, so
// that no later byte mends them); wait when more bytes must come first. `search` keeps
// how far the search for the end of the unfinished comment or token at offset got, so
// that each byte is searched once however the pages fall. The ends found are where the
// lexer ends: a string literal where its rules close it, any other token where
// lexical::token_end ends it, a comment at its "*/".
// A token is ready once a byte stands after it, so that the lexer's read of it cannot
// reach the end of the bytes.
token_look find_whole_token(char const* data, std::size_t size, std::size_t& offset, detail::token_search& search) {
  auto const byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
  std::size_t at = offset;
  for (;;) {
    while (at < size && lexical::is_whitespace(byte(at))) ++at;
    if (at != offset) {
      offset = at;
      search = detail::token_search{};
    }
    // A "/" as the last byte may still open a comment.
    if (at == size || (data[at] == '/' && at + 1 == size)) return token_look::wait;
    if (data[at] != '/' || data[at + 1] != '*') break;
    if (!skip_whole_comment(data, size, at, search)) return token_look::wait;
  }
  unsigned char const c = byte(at);
  if (lexical::is_single_character(c)) return token_look::ready;
  // A token searched for the first time that is no string or binary, as nearly every one
  // is: it ends at the next delimiter, with no phase to keep.
  if (c == '\'' || c == '"' || search.searched > at) return find_quoted_or_resumed_token(data, size, at, search);
  char const* p = data + at + 1;
  char const* const end = data + size;
  while (p != end && !lexical::is_delimiter(static_cast<unsigned char>(*p))) ++p;
  if (p != end) return token_look::ready;
  search.phase = lexical::token_phase::unquoted;
  search.searched = size;
  return token_look::wait;
}

}  // namespace

spf_keyword_entry look_up_entity_keyword(schema_definition const* schema, std::string const& keyword) {
  spf_keyword_entry entry;
  try {
    if (schema == nullptr) throw exception("No schema for " + keyword);
    declaration const* decl = schema->declaration_by_name(keyword);
    if (decl->as_entity() != nullptr) {
      entry.decl = decl;
    } else {
      entry.failure = "Non-entity type " + decl->name();
    }
  } catch (exception const& e) {
    entry.failure = e.what();
  }
  return entry;
}

template <typename Reader>
instance_streamer<Reader>::instance_streamer(std::unique_ptr<Reader> owned, file* model, logger& log,
                                             bool parse_header)
    : owned_reader_(std::move(owned)),
      reader_(owned_reader_.get()),
      lexer_(std::make_unique<lexer_type>(reader_, log)),
      model_(model),
      store_(nullptr, log),
      logger_(&log) {
  store_.record_inverses = true;
  if (parse_header) initialize_header();
}

template <typename Reader>
instance_streamer<Reader>::instance_streamer(Reader* reader, file* model, logger& log)
    : reader_(reader), lexer_(std::make_unique<lexer_type>(reader_, log)), model_(model), store_(nullptr, log),
      logger_(&log) {
  store_.record_inverses = true;
  initialize_header();
}

template <typename Reader>
instance_streamer<Reader>::~instance_streamer() {
  bypass_bits_.clear();
  bypassed_ids_.clear();
  bypass_declarations_.clear();
  references_.clear();
}

template <typename Reader>
spf_header* instance_streamer<Reader>::header() const {
  return model_ != nullptr ? model_->header.get() : own_header_.get();
}

template <typename Reader>
spf_header* instance_streamer<Reader>::ensure_header() {
  if (model_ != nullptr) return model_->header.get();
  return ensure_own_header(own_header_, logger_);
}

template <typename Reader>
void instance_streamer<Reader>::initialize_header() {
  store_.file = model_;
  store_.schema = schema_;
  store_.pending_references = &references_;
  if (!lexer_ || reader_ == nullptr || reader_->size() == 0 || reader_->eof()) return;
  // Pages fed by the caller may end anywhere in the header: it is read when it stands
  // whole (or fails before the end of the bytes so far), and only once.
  if (fed_by_caller_ && header_read_) return;
  if (awaiting_bytes() && !header_decided()) return;
  header_read_ = true;

  spf_header* header = ensure_header();
  std::size_t const header_start = reader_->tell();
  // Only a fed header the look above misjudged can run into the end of the bytes: then
  // nothing of the attempt is logged, and it is read again, whole, when more came.
  logger& log = *logger_;
  bool const fed = awaiting_bytes();
  if (fed) {
    logger_ = &held_messages();
    lexer_->use_logger(*logger_);
    store_.logger = logger_;
  }
  bool cut = false;
  std::size_t tokens_start = header_start;
  try {
    skip_byte_order_mark();
    tokens_start = reader_->tell();
    parse_header_tokens(*header);
    resolve_header_schema(*header);
  } catch (std::exception const& e) {
    cut = fed && reader_->eof();
    if (!cut && dynamic_cast<std::out_of_range const*>(&e) != nullptr && reader_->eof()) {
      // As in the data section: the lexer's words ("peek at EOF") name neither the token
      // the end cut nor where it began.
      std::string const where = cut_by_the_end(*reader_, tokens_start, false);
      logger_->message(logger::error, "Unexpected end of file" + where + " in the header section", express::base());
      header_failure_logged_ = true;
    } else if (!cut) {
      logger_->message(logger::error, e, express::base());
      header_failure_logged_ = true;
    }
  }
  if (fed) {
    logger_ = &log;
    lexer_->use_logger(log);
    store_.logger = &log;
    if (cut) {
      reader_->seek(header_start);
      header_read_ = false;
    } else {
      pass_on_messages(*parse_log_, log);
    }
  }
  lexer_->reset_pool();
  store_.schema = schema_;
  materialize_bypass_types();
}

template <typename Reader>
void instance_streamer<Reader>::skip_byte_order_mark() {
  // Editors on some platforms start files with the UTF-8 byte order mark; it is no
  // part of the step text and would otherwise merge into the first keyword.
  // Read byte by byte: pushed pages may split the mark anywhere.
  if (reader_->tell() != 0 || reader_->size() < 3) return;
  Reader probe = *reader_;
  for (char const expected : {'\xEF', '\xBB', '\xBF'}) {
    if (probe.peek() != expected) return;
    probe.increment();
  }
  reader_->increment(3);
}

template <typename Reader>
bool instance_streamer<Reader>::header_decided() {
  if (!header_look_.started) {
    header_look_.started = true;
    header_look_.offset = reader_->tell();
  }
  if (header_look_.offset == 0) {
    // A byte order mark the bytes so far hold only part of may still become one.
    static char const mark[] = {'\xEF', '\xBB', '\xBF'};
    std::size_t const n = std::min<std::size_t>(reader_->size(), 3);
    Reader probe = *reader_;
    probe.seek(0);
    std::size_t matched = 0;
    while (matched < n && probe.peek() == mark[matched]) {
      probe.increment();
      ++matched;
    }
    if (matched == n && n < 3) return false;
    if (matched == 3) header_look_.offset = 3;
  }
  token_probe<Reader> probe(*reader_, header_look_.offset);
  spf_token token;
  for (;;) {
    if constexpr (whole_buffer) {
      char const* const data = reader_->source().data();
      if (find_whole_token(data, reader_->size(), header_look_.offset, header_look_.search) == token_look::wait) {
        return false;
      }
      probe.seek(header_look_.offset);
    }
    auto const got = probe.next(token);
    if (got == token_probe<Reader>::cut) return false;
    // A malformed token that more bytes could still change waits; any other decides.
    if (got == token_probe<Reader>::malformed) return !probe.at_end();
    if (header_look_.list.inside()) {
      if (header_look_.list.closes(token)) ++header_look_.step;
    } else {
      try {
        check_header_token(header_look_.step, token);
      } catch (exception const&) {
        return true;
      }
      if (header_step_entity(header_look_.step) != nullptr) {
        header_look_.list.open();
      } else if (++header_look_.step == header_step_count) {
        return true;
      }
    }
    header_look_.offset = probe.tell();
    header_look_.search = detail::token_search{};
  }
}

template <typename Reader>
bool instance_streamer<Reader>::statement_buffered() {
  if (!awaiting_bytes()) return true;
  std::size_t const at = reader_->tell();
  if (at < look_.whole) return true;
  look_ahead();
  return at < look_.whole;
}

template <typename Reader>
void instance_streamer<Reader>::look_ahead() const {
  // The statement grammar of read_instance over tokens alone: an attribute list, parsed
  // or skipped, runs to the parenthesis that closes it either way. Only a ";" between
  // statements ends what may be read: text after the last one waits for the next, so
  // that how far a call reads does not depend on where the bytes so far end.
  if constexpr (whole_buffer) {
    fed_look& look = look_;
    if (!look.started) {
      look.started = true;
      look.offset = reader_->tell();
      look.whole = look.offset;
    }
    if (look.malformed) return;
    char const* const data = reader_->source().data();
    std::size_t const size = reader_->size();
    std::optional<token_probe<Reader>> probe;
    spf_token token;
    while (find_whole_token(data, size, look.offset, look.search) == token_look::ready) {
      if (probe) {
        probe->seek(look.offset);
      } else {
        probe.emplace(*reader_, look.offset);
      }
      auto const got = probe->next(token);
      if (got == token_probe<Reader>::cut) {
        // The lexer and the search disagree on where the token ends (they follow the
        // same rules, so they should not): the token is searched again, whole.
        look.search = detail::token_search{};
        return;
      }
      if (got == token_probe<Reader>::malformed) {
        // No later byte mends it: everything up to it may be read.
        look.malformed = true;
        look.malformed_at = look.offset;
        look.whole = static_cast<std::size_t>(-1);
        return;
      }
      std::size_t const end = probe->tell();
      look.offset = end;
      look.search = detail::token_search{};
      bool const semicolon = token.kind == spf_token_kind::single_character && token.character == ';';
      if (semicolon) look.semicolon_ends.push_back(end);
      if (look.list.inside()) {
        if (look.list.closes(token)) look.grammar.list_closed();
        continue;
      }
      // A ";" ends what may be read, whether it ends a statement after its list or
      // stands between statements; a statement ends before whatever follows its list
      // instead, which is taken as between statements.
      if (look.grammar.take(token).meaning == statement_token::list_opens) {
        look.list.open();
      } else if (semicolon) {
        look.whole = end;
      }
    }
  }
}

template <typename Reader>
void instance_streamer<Reader>::parse_header_tokens(spf_header& header) {
  spf_token token;
  for (std::size_t step = 0; step < header_step_count; ++step) {
    if (!lexer_->next_token(token, spf_strings::skip)) {
      throw exception("Unexpected end of file in the header section");
    }
    // A word the end runs into that more bytes could still make the token expected
    // ("FILE_NA") is said as the end cutting it, as a string the end cuts is; one that
    // no byte could (the words of a text that is no step file) is the wrong token.
    if (token.cut && may_become_header_token(step, token)) {
      throw std::out_of_range("header token cut by the end of the data");
    }
    if (token.text != nullptr) lexer_->pop_pool_entry();
    check_header_token(step, token);
    entity const* header_entity = header_step_entity(step);
    if (header_entity == nullptr) continue;
    store_.file = model_;
    store_.pending_references = &references_;
    store_header_instance(header, step, make_instance(std::nullopt, header_entity, nullptr));
  }
}

template <typename Reader>
std::shared_ptr<instance_data> instance_streamer<Reader>::make_instance(std::optional<unsigned long> id,
                                                                        declaration const* decl,
                                                                        entity const* context) {
  return make_parsed_instance(store_.file, id, decl,
                              parse_attribute_list(store_, lexer_.get(), id, decl, context, -1));
}

template <typename Reader>
std::shared_ptr<instance_data> instance_streamer<Reader>::make_data_instance(std::uint32_t id,
                                                                             declaration const* decl) {
  std::size_t const records = store_.inverses.records.size();
  std::size_t const pending = references_.size();
  std::size_t const typed = store_.idless_instances.size();
  // Nothing of an instance that is not kept may stay behind to be resolved or listed
  // as a referrer.
  auto drop_traces = [&] {
    auto& inverse_records = store_.inverses.records;
    inverse_records.erase(inverse_records.begin() + static_cast<std::ptrdiff_t>(records), inverse_records.end());
    references_.erase(references_.begin() + static_cast<std::ptrdiff_t>(pending), references_.end());
    auto& typed_values = store_.idless_instances;
    typed_values.erase(typed_values.begin() + static_cast<std::ptrdiff_t>(typed), typed_values.end());
  };
  if (awaiting_bytes()) return make_fed_instance(id, decl, drop_traces);
  try {
    return make_instance(std::optional<unsigned long>(id), decl, decl->as_entity());
  } catch (nesting_too_deep_exception const& e) {
    // The parser has stepped over the rest of the list.
    drop_traces();
    logger_->message(logger::error, e.what(), express::base());
    return nullptr;
  } catch (...) {
    // The statement is refused (the reading ends): none of it is kept either.
    drop_traces();
    throw;
  }
}

template <typename Reader>
template <typename Drop>
std::shared_ptr<instance_data> instance_streamer<Reader>::make_fed_instance(std::uint32_t id, declaration const* decl,
                                                                            Drop const& drop_traces) {
  // The statement was seen whole before it was parsed, but should the parse still run
  // into the end of the bytes so far, what it made and logged is dropped and the
  // statement read again when more bytes came. Its messages wait until then.
  logger& held = held_messages();
  logger& log = *logger_;
  lexer_->use_logger(held);
  store_.logger = &held;
  auto restore = [&] {
    lexer_->use_logger(log);
    store_.logger = &log;
  };
  std::shared_ptr<instance_data> made;
  try {
    made = make_instance(std::optional<unsigned long>(id), decl, decl->as_entity());
  } catch (nesting_too_deep_exception const& e) {
    drop_traces();
    held.message(logger::error, e.what(), express::base());
  } catch (std::out_of_range const&) {
    reader_->seek(reader_->size());
  } catch (...) {
    // A token the end of the bytes cut short may fail where the whole one would not.
    if (!reader_->eof()) {
      restore();
      pass_on_messages(held, log);
      throw;
    }
  }
  restore();
  if (reader_->eof()) {
    drop_traces();
    reader_->seek(statement_start_);
    statement_cut_ = true;
    return nullptr;
  }
  pass_on_messages(held, log);
  return made;
}

template <typename Reader>
logger& instance_streamer<Reader>::held_messages() {
  if (!parse_log_) {
    parse_log_ = std::make_unique<logger>();
    // Every message is kept as a record; the caller's logger sorts them when passed on.
    parse_log_->output_format(logger::records);
    parse_log_->verbosity(logger::performance);
  }
  parse_log_->clear();
  return *parse_log_;
}

template <typename Reader>
void instance_streamer<Reader>::pass_on_messages(logger const& from, logger& to) {
  for (log_message const& record : from.messages()) {
    to.message(static_cast<logger::severity>(record.severity), std::string(record.code), record.message,
               express::base());
  }
}

template <typename Reader>
void instance_streamer<Reader>::resolve_header_schema(spf_header& header) {
  std::vector<std::string> names;
  try {
    names = header.file_schema().schema_identifiers();
  } catch (std::exception const&) {
    // A FILE_SCHEMA written as "$" or as a single string holds no list of names: the
    // schema stays unknown, which the caller learns from the status.
    logger_->message(logger::error, "FILE_SCHEMA does not hold a list of schema names",
                     express::base());
    header_failure_logged_ = true;
    return;
  }
  if (names.size() != 1) return;
  try {
    // Plugins passed over are logged here, in the caller's log, with the reason.
    schema_ = schema_registry_instance().get(names.front(), plugin_lookup_log_scope::log_for(*logger_));
    status_ = 0;
  } catch (exception const& e) {
    // Not in the registry: the reader of the model reports it with the names.
    schema_failure_ = e.what();
  }
}

template <typename Reader>
schema_definition const* instance_streamer<Reader>::settle_schema(int& status) {
  std::vector<std::string> identifiers;
  if (spf_header* h = header()) {
    try {
      identifiers = h->file_schema().schema_identifiers();
    } catch (std::exception const&) {
      identifiers.clear();
    }
  }
  schema_definition const* found = schema_;
  if (found == nullptr && identifiers.size() == 1) {
    if (schema_failure_) {
      // Looked up with the header already, its skipped plugins logged then.
      logger_->message(logger::error, *schema_failure_, express::base());
    } else {
      try {
        found = schema_registry_instance().get(identifiers.front(), plugin_lookup_log_scope::log_for(*logger_));
      } catch (exception const& e) {
        logger_->message(logger::error, e, express::base());
      }
    }
  }
  if (found != nullptr) return found;
  if (!identifiers.empty()) status = 3;
  // A header that failed has said why already; no list of names was read from it.
  if (!header_failure_logged_) {
    std::string names;
    for (std::string const& name : identifiers) names += (names.empty() ? "" : ", ") + name;
    logger_->message(logger::error, "No support for file schema encountered (" + names + ")", express::base());
  }
  return nullptr;
}

template <typename Reader>
void instance_streamer<Reader>::bypass_types(std::set<std::string> const& names) {
  if (schema_ == nullptr) return;
  for (std::string const& name : names) {
    try {
      bypass_declarations_.push_back(schema_->declaration_by_name(name));
    } catch (exception const& e) {
      logger_->message(logger::warning, unknown_bypass_name_message(name, e.what()), express::base());
    }
  }
  materialize_bypass_types();
}

template <typename Reader>
void instance_streamer<Reader>::materialize_bypass_types() {
  if (schema_ == nullptr) return;
  materialize_bypass_bits(bypass_bits_, schema_, bypass_declarations_);
  any_bypassed_ = std::find(bypass_bits_.begin(), bypass_bits_.end(), true) != bypass_bits_.end();
}

template <typename Reader>
std::vector<std::uint32_t>& instance_streamer<Reader>::bypassed_instances() {
  std::sort(bypassed_ids_.begin(), bypassed_ids_.end());
  return bypassed_ids_;
}

template <typename Reader>
std::vector<std::shared_ptr<instance_data>> instance_streamer<Reader>::steal_instances() {
  std::vector<std::shared_ptr<instance_data>> taken = std::move(store_.idless_instances);
  store_.idless_instances.clear();
  return taken;
}

template <typename Reader>
std::size_t instance_streamer<Reader>::count_semicolons(bool stop_at_first) const {
  if (fed_by_caller_) {
    if (status_ != 0) return 0;
    look_ahead();
    std::size_t const cursor = reader_->tell();
    std::vector<std::size_t>& ends = look_.semicolon_ends;
    std::size_t& behind = look_.semicolons_behind;
    while (behind < ends.size() && ends[behind] <= cursor) ++behind;
    if (behind > 4096 && 2 * behind > ends.size()) {
      ends.erase(ends.begin(), ends.begin() + static_cast<std::ptrdiff_t>(behind));
      behind = 0;
    }
    // Those up to waiting_from_ were there when the last call stopped for want of
    // bytes: they end nothing read_instance could read.
    std::size_t const floor = std::max(cursor, waiting_from_);
    auto const first = std::upper_bound(ends.begin() + static_cast<std::ptrdiff_t>(behind), ends.end(), floor);
    std::size_t count = static_cast<std::size_t>(ends.end() - first);
    // A malformed token that no later byte mends counts as a statement's end, so that
    // the caller reads on to it and learns of it; so does the end of the input.
    if (look_.malformed && look_.malformed_at >= cursor) ++count;
    if (input_ended_ && !sections_.bytes_ended()) ++count;
    return stop_at_first ? std::min<std::size_t>(count, 1) : count;
  }
  Reader copy = *reader_;
  // What the scan passes over is reported when it is read, not when it is counted.
  logger quiet;
  lexer_type lexer(&copy, quiet);
  semicolon_tally tally;
  tally.stop_at_first = stop_at_first;
  try {
    scan_semicolons(lexer, tally);
  } catch (std::out_of_range const&) {
  }
  return tally.count;
}

template <typename Reader>
typename instance_streamer<Reader>::keyword_entry const& instance_streamer<Reader>::look_up_keyword(
    std::string_view keyword, std::size_t offset) {
  recent_keyword& recent = recent_keywords_[recent_keyword_slot(keyword)];
  if (recent.text == nullptr || *recent.text != keyword) {
    keyword_text_.assign(keyword.data(), keyword.size());
    auto const it = find_or_add_keyword(keyword_text_);
    recent.text = &it->first;
    recent.entry = &it->second;
  }
  return report_keyword(*recent.entry, offset);
}

template <typename Reader>
typename instance_streamer<Reader>::keyword_entry const& instance_streamer<Reader>::report_keyword(
    keyword_entry& entry, std::size_t offset) {
  // A failed keyword is reported once per call, as a per-call lookup would.
  if (entry.decl == nullptr && entry.logged_in_call != call_count_) {
    entry.logged_in_call = call_count_;
    logger_->message(logger::error, entry.failure + " at offset " + std::to_string(offset), express::base());
  }
  return entry;
}

template <typename Reader>
typename std::unordered_map<std::string, typename instance_streamer<Reader>::keyword_entry>::iterator
instance_streamer<Reader>::find_or_add_keyword(std::string const& keyword) {
  auto it = keyword_cache_.find(keyword);
  if (it == keyword_cache_.end()) it = keyword_cache_.emplace(keyword, look_up_entity_keyword(schema_, keyword)).first;
  return it;
}

template <typename Reader>
void instance_streamer<Reader>::statement_head_read() {
  // Reported before the keyword is looked up, in the order the token loop reports.
  statement_start_ = head_offset_;
  bypassed_before_statement_ = bypassed_ids_.size();
  stray_text_.statement_begins();
  sections_.instance_begins(*logger_, head_offset_);
}

template <typename Reader>
bool instance_streamer<Reader>::read_statement_head(std::uint32_t& id, declaration const*& decl) {
  // "#id=KEYWORD(" written without separators inside, as nearly every statement is:
  // read from the bytes at hand in one go. Anything else is left to the token loop.
  byte_window window = reader_->window();
  {
    // Most statements follow a line break and nothing else: stepped over here, leaving
    // comments and the rest to the lexer.
    std::size_t n = 0;
    while (n < window.size && lexical::is_whitespace(static_cast<unsigned char>(window.data[n]))) ++n;
    if (n == window.size || window.data[n] == '/') {
      if (!lexer_->skip_separators()) return false;
      window = reader_->window();
    } else if (n != 0) {
      reader_->increment(n);
      window.data += n;
      window.size -= n;
    }
  }
  char const* const begin = window.data;
  char const* const end = begin + window.size;
  head_offset_ = reader_->tell();
  if (window.size < 5 || *begin != '#') return false;
  char const* p = begin + 1;
  std::uint64_t value = 0;
  lexical::digit_run run;
  if (window.size >= 9) run = lexical::leading_digits(detail::load_le64(p));
  if (run.count != 0 && run.count < 8) {
    value = run.value;
    p += run.count;
  } else {
    char const* const digits_limit = end - begin > 11 ? begin + 11 : end;
    while (p < digits_limit && static_cast<unsigned char>(*p - '0') <= 9) {
      value = value * 10 + static_cast<unsigned>(*p - '0');
      ++p;
    }
  }
  if (p == begin + 1 || value == 0 || value > 2147483647u || p == end || *p != '=') return false;
  char const* const keyword = ++p;
  if (p == end || !lexical::is_ascii_letter(static_cast<unsigned char>(*p))) return false;
  std::size_t const keyword_offset = reader_->tell() + static_cast<std::size_t>(keyword - begin);
  // A keyword met in a statement head before, standing whole before its "(", needs no
  // scan: the stored text holds only keyword bytes, so the scan would stop at that "(".
  std::size_t const available = static_cast<std::size_t>(end - keyword);
  recent_keyword* predicted = nullptr;
  if (available >= 8) {
    predicted = &predicted_keywords_[2 * predicted_keyword_pair(detail::load_le64(keyword))];
    for (int way = 0; way < 2; ++way) {
      std::string const* known = predicted[way].text;
      if (known == nullptr) break;
      std::size_t const length = known->size();
      if (length < available && keyword[length] == '(' &&
          (length >= 8 ? same_keyword_bytes(keyword, known->data(), length)
                       : std::memcmp(keyword, known->data(), length) == 0)) {
        reader_->increment(static_cast<std::size_t>(keyword - begin) + length + 1);
        id = static_cast<std::uint32_t>(value);
        statement_head_read();
        keyword_entry& entry = *predicted[way].entry;
        decl = entry.decl;
        if (decl == nullptr) report_keyword(entry, keyword_offset);
        return true;
      }
    }
  }
  while (p < end && lexical::is_word_byte(static_cast<unsigned char>(*p))) ++p;
  if (p == end || *p != '(') return false;
  std::string_view const text(keyword, static_cast<std::size_t>(p - keyword));
  reader_->increment(static_cast<std::size_t>(p + 1 - begin));
  id = static_cast<std::uint32_t>(value);
  statement_head_read();
  decl = look_up_keyword(text, keyword_offset).decl;
  if (predicted != nullptr) {
    // look_up_keyword left the keyword in its recent slot.
    predicted[1] = predicted[0];
    predicted[0] = recent_keywords_[recent_keyword_slot(text)];
  }
  return true;
}

// What one read_instance call carries from step to step.
template <typename Reader>
struct instance_streamer<Reader>::read_call {
  statement_recogniser grammar;
  // The attribute list being skipped (bypassed, or its keyword names no entity).
  list_depth skipped;
  // A statement or a section end has been met in this call.
  bool seen = false;
  // Where the call last stood between statements.
  std::size_t between_at = 0;
  std::uint32_t id = 0;
  declaration const* decl = nullptr;
  // The call is over (a statement read, a section ended, or stopped for want of bytes).
  bool done = false;
  std::optional<streamed_instance> result;

  // No statement under way: between statements, or after a list but for its ";".
  bool between() const { return !skipped.inside() && grammar.between(); }
};

template <typename Reader>
std::optional<streamed_instance> instance_streamer<Reader>::next_header_instance() {
  if (!yield_header_ || header_instances_yielded_ >= 3) return std::nullopt;
  spf_header* h = header();
  if (h == nullptr) return std::nullopt;
  express::base handle;
  switch (header_instances_yielded_) {
    case 0: handle = h->file_description(); break;
    case 1: handle = h->file_name(); break;
    default: handle = h->file_schema(); break;
  }
  ++header_instances_yielded_;
  auto instance = handle.weak().lock();
  declaration const* decl = instance ? instance->declaration() : nullptr;
  return streamed_instance{std::move(instance), decl, 0};
}

template <typename Reader>
std::optional<streamed_instance> instance_streamer<Reader>::read_instance() {
  if (auto header_instance = next_header_instance()) return header_instance;
  if (status_ != 0 || !lexer_ || reader_->eof()) {
    note_end_of_data();
    return std::nullopt;
  }
  read_call call;
  if (call_interrupted_) {
    // The call that stopped for want of bytes goes on.
    call_interrupted_ = false;
    call.seen = interrupted_seen_;
  } else {
    ++call_count_;
  }
  call.between_at = reader_->tell();
  try {
    if (may_go_on(call)) {
      // After the exchange's end the token loop reads on alone: it says what the end
      // cuts there (a comment too) as stray text.
      if (!sections_.exchange_ended() && read_statement_head(call.id, call.decl)) {
        call.seen = true;
        open_statement(call);
        // The ";" right after the list, as nearly always: no token to read for it.
        if (!call.done && call.result) {
          byte_window const window = reader_->window();
          if (window.size != 0 && window.data[0] == ';') {
            reader_->increment(1);
            call.done = true;
          }
        }
      }
      if (!call.done) read_tokens(call);
    }
  } catch (std::exception const& e) {
    if (awaiting_bytes() && !call.result && reader_->eof()) {
      // Cut short by the end of the bytes so far (which the look ahead should have
      // seen): read again when more came.
      if (call.between()) {
        reader_->seek(call.between_at);
        interrupt(call);
      } else {
        cut_statement(call);
      }
    } else {
      report_failure(e, call);
    }
  }
  lexer_->reset_pool();
  if (!call.result && reader_->eof()) note_end_of_data();
  return std::move(call.result);
}

template <typename Reader>
void instance_streamer<Reader>::read_tokens(read_call& call) {
  spf_token token;
  while (!call.done) {
    // After the list of the instance read, the token that follows ends the call whatever
    // it is, so it need not stand whole.
    if (call.between() && !call.result) {
      call.between_at = reader_->tell();
      if (!may_go_on(call)) return;
    }
    bool const in_statement = !call.between();
    if (!in_statement && sections_.exchange_ended()) {
      // No statement begins after the exchange's end (none is under way there either).
      if (!next_token_after_exchange(*lexer_, *reader_, token, awaiting_bytes(), stray_text_, *logger_)) return;
      if (token.text != nullptr) lexer_->pop_pool_entry();
      take_after_exchange(token, stray_text_, *logger_);
      continue;
    }
    if (!lexer_->next_token(token, spf_strings::skip)) {
      if (in_statement) {
        if (!awaiting_bytes()) refuse_cut_statement();
        cut_statement(call);
      }
      return;
    }
    // Token texts are not kept past the token: the keyword cache holds its own copy.
    if (token.text != nullptr) lexer_->pop_pool_entry();
    bool const single = token.kind == spf_token_kind::single_character;
    if (awaiting_bytes() && in_statement && !single && reader_->eof()) {
      cut_statement(call);
      return;
    }
    // Before a data section opened, a word the end cuts between statements cuts the
    // header (its ENDSEC, the DATA after it), as one inside a statement cuts that.
    if (token.cut && (in_statement || sections_.awaiting_data())) refuse_cut_statement();
    if (call.skipped.inside()) {
      if (call.skipped.closes(token)) call.grammar.list_closed();
      continue;
    }
    auto const step = call.grammar.take(token);
    if (call.result && (step.meaning == statement_token::statement_end || step.unended)) {
      // The instance read ends here; a token that is not its ";" belongs to what comes
      // next.
      if (step.unended) reader_->seek(token.offset);
      return;
    }
    if (step.broke_statement) stray_text_.report(*logger_, token.offset);
    switch (step.meaning) {
      case statement_token::name:
        call.id = token.id;
        call.seen = true;
        head_offset_ = token.offset;
        statement_head_read();
        break;
      case statement_token::equals:
        break;
      case statement_token::keyword:
        call.decl = look_up_keyword(*token.text, token.offset).decl;
        break;
      case statement_token::list_opens:
        open_statement(call);
        break;
      case statement_token::section_end:
        stray_text_.statement_begins();
        sections_.section_ends();
        if (call.seen) return;
        call.seen = true;
        break;
      case statement_token::data_begins:
      case statement_token::section_mark:
      case statement_token::statement_end:
      case statement_token::stray:
        take_mark(step.meaning, token, *reader_, sections_, stray_text_, *logger_);
        break;
    }
  }
}

template <typename Reader>
inline void instance_streamer<Reader>::open_statement(read_call& call) {
  declaration const* const decl = call.decl;
  if (decl == nullptr) {
    call.skipped.open();
    return;
  }
  if (any_bypassed_ && bypass_bits_[static_cast<std::size_t>(decl->schema_index())]) {
    bypassed_ids_.push_back(call.id);
    call.skipped.open();
    return;
  }
  std::shared_ptr<instance_data> instance = make_data_instance(call.id, decl);
  if (statement_cut_) {
    statement_cut_ = false;
    interrupt(call);
    return;
  }
  // A statement refused (nested too deep) ends at its list as well.
  call.grammar.list_closed();
  if (instance) yield(call, std::move(instance));
}

template <typename Reader>
inline void instance_streamer<Reader>::yield(read_call& call, std::shared_ptr<instance_data> instance) {
  if (++parsed_count_ % 1000 == 0) show_progress(call.id);
  call.result.emplace(streamed_instance{std::move(instance), call.decl, call.id});
}

template <typename Reader>
void instance_streamer<Reader>::show_progress(std::uint32_t id) {
  logger_->status("\r#" + std::to_string(id), false);
}

template <typename Reader>
bool instance_streamer<Reader>::may_go_on(read_call& call) {
  if (statement_buffered()) return true;
  interrupt(call);
  return false;
}

template <typename Reader>
void instance_streamer<Reader>::interrupt(read_call& call) {
  call_interrupted_ = true;
  interrupted_seen_ = call.seen;
  waiting_from_ = reader_->size();
  call.done = true;
}

template <typename Reader>
void instance_streamer<Reader>::cut_statement(read_call& call) {
  bypassed_ids_.resize(bypassed_before_statement_);
  reader_->seek(statement_start_);
  interrupt(call);
}

template <typename Reader>
void instance_streamer<Reader>::note_end_of_data() {
  if (status_ != 0 || !reader_->eof() || awaiting_bytes()) return;
  // Bytes that end before a data section opened cut the header, whoever reads them.
  if (sections_.awaiting_data()) {
    refuse_cut_header("");
    return;
  }
  if (input_ended_) sections_.bytes_end(*logger_);
}

template <typename Reader>
void instance_streamer<Reader>::report_end_of_data() {
  if (status_ != 0) return;
  if (sections_.awaiting_data()) {
    refuse_cut_header("");
    return;
  }
  sections_.bytes_end(*logger_);
}

template <typename Reader>
void instance_streamer<Reader>::refuse_empty_input() {
  status_ = 1;
  logger_->message(logger::error, empty_input_message, express::base());
}

template <typename Reader>
void instance_streamer<Reader>::refuse_cut_header(std::string const& where) {
  status_ = 2;
  header_failure_logged_ = true;
  logger_->message(logger::error, "Unexpected end of file" + where + " in the header section", express::base());
}

template <typename Reader>
void instance_streamer<Reader>::refuse_cut_statement() {
  throw std::out_of_range("statement cut by the end of the data");
}

template <typename Reader>
void instance_streamer<Reader>::report_failure(std::exception const& e, read_call const& call) {
  status_ = 4;
  if (dynamic_cast<invalid_token_exception const*>(&e) != nullptr) {
    logger_->message(logger::error, e.what(), express::base());
  } else if (dynamic_cast<std::out_of_range const*>(&e) != nullptr && reader_->eof()) {
    // A statement the end cut is refused whole (one whose list was parsed has left
    // nothing behind already).
    if (!call.between()) bypassed_ids_.resize(bypassed_before_statement_);
    // The lexer's own words for it ("peek at EOF") would say nothing to a reader of the
    // log: the token or statement the end cut is found again.
    std::string where = cut_by_the_end(*reader_, call.between_at, true);
    if (sections_.awaiting_data()) {
      // No data section had opened: the end cut the header section, which is refused as
      // a header the end cuts before FILE_SCHEMA's ";" is.
      refuse_cut_header(where);
      return;
    }
    if (where.empty()) where = " at offset " + std::to_string(reader_->size());
    logger_->message(logger::error, "Unexpected end of file" + where + ". Parsing terminated", express::base());
  } else if (call.between() && sections_.awaiting_data() && dynamic_cast<exception const*>(&e) != nullptr) {
    // Stray text refused before a data section opened (a binary that took in the
    // statements after it) refuses the header, as a bad value inside a header statement.
    status_ = 2;
    header_failure_logged_ = true;
    logger_->message(logger::error, e.what(), express::base());
  } else {
    // A runtime_error is a failed read of the source (a file cut while it is read).
    logger_->message(logger::error, std::string(e.what()) + ". Parsing terminated", express::base());
  }
}

template class instance_streamer<file_reader<full_buffer_impl>>;
template class instance_streamer<file_reader<paged_file_impl>>;
template class instance_streamer<file_reader<pushed_sequential_impl>>;

}  // namespace quorvane
