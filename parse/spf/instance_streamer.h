// instance_streamer<Reader>: reads a step file incrementally over one cursor Reader =
// file_reader<R>. Construction parses the header section into an spf_header and, when
// FILE_SCHEMA names exactly one schema, resolves it in the schema registry; every
// read_instance then yields the next data-section instance with its attribute values
// parsed (references stay unresolved until the model resolves them). Instances of
// bypassed entity types are skipped unparsed and only their ids are recorded.
//
// Ownership: the streamer owns its cursor only when it made it (path, memory-block and
// caller-fed constructors); a caller's cursor is borrowed and left where the streamer
// stopped. The header is the model's when a model was given, else the streamer's own.
// Instances returned by read_instance pass to the caller; typed-value instances,
// inverse records and pending references stay in the embedded store until taken.
// Threads: none; a streamer belongs to one thread at a time.
#ifndef QUORVANE_PARSE_SPF_INSTANCE_STREAMER_H
#define QUORVANE_PARSE_SPF_INSTANCE_STREAMER_H

#include <quorvane/parse/core/export.h>
#include <quorvane/parse/model/in_memory_file_storage.h>
#include <quorvane/parse/spf/file_reader.h>
#include <quorvane/parse/spf/scan_reports.h>
#include <quorvane/parse/spf/spf_lexer.h>
#include <quorvane/parse/spf/statement_recogniser.h>
#include <quorvane/parse/spf/string_literal_rules.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace quorvane {

class declaration;
class entity;
class file;
class instance_data;
class logger;
class schema_definition;
class spf_header;

// One instance yielded by read_instance: the instance (passed to the caller), its
// declaration and its step id (0 for header instances).
// A data-section keyword as looked up once: its entity, or null with the text of why it
// names none ("No schema for ...", the schema's lookup failure, "Non-entity type ..."),
// kept to be logged again for later statements; logged_in_call is 0 until it is logged.
struct spf_keyword_entry {
  declaration const* decl = nullptr;
  std::string failure;
  std::uint64_t logged_in_call = 0;
};
spf_keyword_entry look_up_entity_keyword(schema_definition const* schema, std::string const& keyword);

namespace detail {
// How far a look over caller-fed bytes got in finding the end of the token at its
// offset: the bytes searched (0: none yet) and where the token stood there, in a string
// literal the state of its rules, in any other token its phase.
struct token_search {
  std::size_t searched = 0;
  string_literal_rules literal;
  lexical::token_phase phase = lexical::token_phase::unquoted;
};
}  // namespace detail

struct streamed_instance {
  std::shared_ptr<instance_data> instance;
  declaration const* decl = nullptr;
  std::uint64_t id = 0;
};

template <typename Reader>
class instance_streamer {
  using source_type = typename Reader::source_type;
  static constexpr bool whole_buffer = std::is_same<source_type, full_buffer_impl>::value;
  template <typename S>
  using if_whole_buffer = std::enable_if_t<std::is_same<S, full_buffer_impl>::value, int>;

 public:
  using reader_type = Reader;
  using lexer_type = spf_lexer<Reader>;
  using pending_reference = impl::in_memory_file_storage::pending_reference;

  // Reads the whole file at path, then the header. The byte source's std::runtime_error
  // ("Failed to open file", ...) leaves the constructor. The bool is not used.
  template <typename S = source_type, if_whole_buffer<S> = 0>
  instance_streamer(std::string const& path, bool, file* model, logger& log)
      : instance_streamer(std::make_unique<Reader>(std::make_shared<full_buffer_impl>(path)), model,
                          log, true) {}
  // Parses a copy of length bytes. Throws std::length_error for a negative length and
  // std::invalid_argument for a null pointer with a positive length.
  template <typename S = source_type, if_whole_buffer<S> = 0>
  instance_streamer(void* data, int length, file* model, logger& log)
      : instance_streamer(std::make_unique<Reader>(copied_buffer(data, length)), model, log, true) {}
  // Reads through the caller's cursor from where it stands; the cursor is not owned.
  instance_streamer(Reader* reader, file* model, logger& log);
  // An empty caller-fed buffer: nothing is parsed until push_page brings data.
  template <typename S = source_type, if_whole_buffer<S> = 0>
  instance_streamer(file* model, logger& log)
      : instance_streamer(
            std::make_unique<Reader>(std::make_shared<full_buffer_impl>(caller_fed_tag{})), model,
            log, false) {
    fed_by_caller_ = true;
  }

  ~instance_streamer();
  instance_streamer(instance_streamer const&) = delete;
  instance_streamer& operator=(instance_streamer const&) = delete;

  // Parses the header from the cursor's position. Failures are logged and leave the
  // status at 2, a FILE_SCHEMA without a list of names too; only errors of loading a
  // schema plugin pass through.
  void initialize_header();

  // Appends bytes to the caller-fed buffer. The header is read once it stands whole in
  // the bytes so far (or a wrong token in it decides its failure); it is read once, and a
  // header that failed is reported once.
  // Throws std::logic_error after end_of_input.
  template <typename S = source_type, if_whole_buffer<S> = 0>
  void push_page(std::string const& bytes) {
    if (input_ended_) throw std::logic_error("push_page after end_of_input");
    reader_->source().push_next_page(bytes);
    if (status_ == 2) initialize_header();
  }

  // Says that the last page has been pushed: from here on the streamer reads the bytes
  // as a whole file's read reads them and reports what that read reports. A header not
  // read yet is read now (its failure logged once), a schema left unresolved is logged
  // as a model's read logs it, and the end of the bytes counts as the end of a statement
  // (semicolon_count includes it) until a read_instance call reached it, which logs a
  // missing data-section end. No bytes at all give status 1 and empty_input_message.
  // Idempotent; a streamer not fed by the caller ignores it.
  template <typename S = source_type, if_whole_buffer<S> = 0>
  void end_of_input() {
    if (!fed_by_caller_ || input_ended_) return;
    input_ended_ = true;
    if (reader_->size() == 0) {
      refuse_empty_input();
      return;
    }
    if (!header_read_) initialize_header();
    if (header_read_ && schema_ == nullptr) {
      int status = status_;
      settle_schema(status);
    }
  }
  bool input_ended() const { return input_ended_; }

  // For a header read without a resolved schema: a single name is looked up once more
  // (its failure logged), and when that finds none either "No support for file schema
  // encountered (<names>)" is logged, unless the header said why it failed already.
  // Returns the schema found, else null with status set to 3 when the header named
  // schemas (else left as it is). The schema found is not taken by the streamer.
  schema_definition const* settle_schema(int& status);

  // The next instance: the three header instances first (unless switched off), then the
  // data-section instances. Empty at the end of the data, at a section end, or after an
  // error (status 4, logged). A caller-fed streamer reads no statement that the bytes so
  // far may end inside: it stops before it (empty) and goes on there once more bytes
  // came, as if the call had not been interrupted, so pages cut anywhere give what one
  // block gives.
  std::optional<streamed_instance> read_instance();

  // ";" tokens between the cursor and the end of the buffered data (strings and
  // comments excluded); the cursor does not move. A caller-fed streamer counts only what
  // read_instance can still get to: nothing while the header is unread or the status is
  // not 0, and after a call stopped for want of bytes only the ";" among bytes pushed
  // since; after end_of_input the end of the bytes counts as one more until read. The
  // scan keeps its place between pages, so counting costs the bytes pushed since.
  template <typename S = source_type, if_whole_buffer<S> = 0>
  std::size_t semicolon_count() const {
    return count_semicolons(false);
  }
  template <typename S = source_type, if_whole_buffer<S> = 0>
  bool has_semicolon() const {
    return count_semicolons(true) != 0;
  }

  // Adds the declarations of these names (case-insensitive) to the bypassed ones; a name
  // the schema does not declare is logged as a warning and skipped. Without a resolved
  // schema nothing is added.
  void bypass_types(std::set<std::string> const& names);
  // One bit per declaration of the schema: set for bypassed entities and their subtypes.
  void materialize_bypass_types();
  // Ids of the skipped instances, sorted ascending in place.
  std::vector<std::uint32_t>& bypassed_instances();

  void yield_header_instances(bool yield) { yield_header_ = yield; }
  // When on, references are written into their attributes as unresolved kinds instead of
  // being queued on references().
  void resolve_references_in_place(bool in_place) { store_.references_in_place = in_place; }
  // With references in place: references to instances of `known` (the model's table of
  // the instances read so far) are written as handles at once; null turns that off.
  void resolve_known_references(impl::in_memory_file_storage::id_map_type const* known) {
    store_.known_instances = known;
  }
  // Whether the instances read since the last call left a reference unresolved in place.
  bool take_unresolved_flag() {
    bool const left = store_.unresolved_in_place;
    store_.unresolved_in_place = false;
    return left;
  }
  // Moves the typed-value instances made while parsing out of the streamer.
  std::vector<std::shared_ptr<instance_data>> steal_instances();

  std::vector<pending_reference>& references() { return references_; }
  std::vector<pending_reference> const& references() const { return references_; }
  impl::inverse_index& inverses() { return store_.inverses; }
  impl::inverse_index const& inverses() const { return store_.inverses; }

  schema_definition const* schema() const { return schema_; }
  // Whether reading the header logged why it failed (a misplaced token, its end missing,
  // a FILE_SCHEMA without a list of names).
  bool header_failure_logged() const { return header_failure_logged_; }
  int status() const { return status_; }
  // The model's header when a model was given, else the own header (null until made).
  spf_header* header() const;
  // As header(), making the own header when absent.
  spf_header* ensure_header();
  // True once a data section's "ENDSEC" has been met, and no "DATA" came after it (see
  // section_tracker).
  bool data_section_ended() const { return sections_.data_ended(); }
  // For a caller that read to the end of the bytes with status 0: a data section left
  // open is logged (a warning), once; bytes that end before any data section opened
  // (nor did END-ISO-10303-21 end the exchange) cut the header: status 2, and the error
  // "Unexpected end of file in the header section".
  void report_end_of_data();

  lexer_type* lexer() const { return lexer_.get(); }
  Reader* reader() const { return reader_; }

  // Status 0, a lexer, and unread bytes.
  explicit operator bool() const {
    return status_ == 0 && lexer_ != nullptr && reader_ != nullptr && !reader_->eof();
  }

 private:
  using keyword_entry = spf_keyword_entry;

  instance_streamer(std::unique_ptr<Reader> owned, file* model, logger& log, bool parse_header);

  static std::shared_ptr<full_buffer_impl> copied_buffer(void* data, int length) {
    if (length < 0) throw std::length_error("negative length");
    if (data == nullptr && length != 0) throw std::invalid_argument("null data with a positive length");
    auto source = std::make_shared<full_buffer_impl>(caller_fed_tag{});
    if (length > 0) source->push_next_page(std::string(static_cast<char const*>(data), static_cast<std::size_t>(length)));
    return source;
  }

  std::size_t count_semicolons(bool stop_at_first) const;
  // Caller-fed streamers only. Whether the header stands whole in the bytes so far, or a
  // token in it already decides that it fails; resumes where the last look stopped.
  bool header_decided();
  // Whether the statement (or stray token) at the cursor stands whole in the bytes so
  // far, so that reading it cannot run into the end of the data.
  bool statement_buffered();
  // Runs the look-ahead over caller-fed bytes on from where it stopped last.
  void look_ahead() const;
  // Caller-fed bytes still to come: nothing may be read that they could change.
  bool awaiting_bytes() const { return fed_by_caller_ && !input_ended_; }
  void skip_byte_order_mark();
  void parse_header_tokens(spf_header& header);
  void resolve_header_schema(spf_header& header);
  keyword_entry const& look_up_keyword(std::string_view keyword, std::size_t offset);
  // Logs a failed keyword's message, once per read_instance call; returns the entry.
  keyword_entry const& report_keyword(keyword_entry& entry, std::size_t offset);
  // The per-call state of read_instance and its steps.
  struct read_call;
  std::optional<streamed_instance> next_header_instance();
  // The token loop of a call: statements after the head read in one go.
  void read_tokens(read_call& call);
  // What the "(" after the keyword starts: a skipped list, or the instance's attributes.
  void open_statement(read_call& call);
  // The parsed instance becomes the call's result.
  void yield(read_call& call, std::shared_ptr<instance_data> instance);
  // The status line every thousand instances.
  [[gnu::cold, gnu::noinline]] void show_progress(std::uint32_t id);
  // Between statements of caller-fed bytes: false, the call stopped, when the next
  // statement does not stand whole in them yet.
  bool may_go_on(read_call& call);
  // The call stops for want of bytes; the next one goes on with it.
  void interrupt(read_call& call);
  // A fed statement that ran into the end of the bytes after all is read again, whole,
  // when more came.
  void cut_statement(read_call& call);
  // After end_of_input, or at the end of bytes no caller feeds: the first call that
  // finds the end of the data reports it (a cut header ends the reading).
  [[gnu::cold, gnu::noinline]] void note_end_of_data();
  // Status 1 and empty_input_message, as a model's read of no bytes says, so that a
  // caller can tell no bytes from a header that failed.
  [[gnu::cold, gnu::noinline]] void refuse_empty_input();
  // Status 2, and the end that cut the header logged with where it cut it (a token, a
  // statement, or nothing).
  [[gnu::cold, gnu::noinline]] void refuse_cut_header(std::string const& where);
  // Reads "#id=KEYWORD(" at once when it stands in the bytes at hand without separators
  // inside; false (cursor after any separators) otherwise.
  bool read_statement_head(std::uint32_t& id, declaration const*& decl);
  // Ends the reading with status 4 and logs why; a statement the end of the data cut
  // is dropped with what it added.
  void report_failure(std::exception const& e, read_call const& call);
  // Ends the call: the end of the data came inside a statement (std::out_of_range, as
  // for a string the end cuts).
  [[noreturn, gnu::cold, gnu::noinline]] static void refuse_cut_statement();
  // A statement head read at head_offset_: a statement begins.
  void statement_head_read();
  // The cache entry of a keyword, looked up in the schema when new.
  typename std::unordered_map<std::string, keyword_entry>::iterator find_or_add_keyword(std::string const& keyword);
  // Parses the attribute list after "(" into a new instance for the streamer's model.
  std::shared_ptr<instance_data> make_instance(std::optional<unsigned long> id, declaration const* decl,
                                               entity const* context);
  // A data-section instance as make_instance makes it; null (logged, the list stepped
  // over, nothing of it kept) when it nests deeper than max_nesting_depth.
  std::shared_ptr<instance_data> make_data_instance(std::uint32_t id, declaration const* decl);
  // make_data_instance for caller-fed bytes: null with statement_cut_ set (the cursor
  // back at statement_start_, nothing of it kept or logged) when the parse ran into the
  // end of the bytes so far.
  template <typename Drop>
  std::shared_ptr<instance_data> make_fed_instance(std::uint32_t id, declaration const* decl, Drop const& drop_traces);
  static void pass_on_messages(logger const& from, logger& to);
  // The emptied logger that holds a fed statement's or header's messages meanwhile.
  logger& held_messages();

  std::unique_ptr<Reader> owned_reader_;
  Reader* reader_;
  std::unique_ptr<lexer_type> lexer_;
  std::unique_ptr<spf_header> own_header_;
  file* model_;
  schema_definition const* schema_ = nullptr;
  impl::in_memory_file_storage store_;
  int status_ = 2;
  logger* logger_;
  std::int32_t parsed_count_ = 0;
  std::vector<pending_reference> references_;
  std::int32_t header_instances_yielded_ = 0;
  bool yield_header_ = true;
  std::vector<declaration const*> bypass_declarations_;
  std::vector<std::uint32_t> bypassed_ids_;
  std::vector<bool> bypass_bits_;
  bool any_bypassed_ = false;  // some bit of bypass_bits_ is set
  // Keywords of the data section, looked up once per streamer rather than once per call.
  std::unordered_map<std::string, keyword_entry> keyword_cache_;
  // Keywords met lately, by a cheap hash of their bytes: a comparison instead of building
  // a string and hashing it for the map. Entries point into keyword_cache_, whose nodes
  // never move.
  struct recent_keyword {
    std::string const* text = nullptr;
    keyword_entry* entry = nullptr;
  };
  static constexpr std::size_t recent_keyword_slots = 64;
  std::array<recent_keyword, recent_keyword_slots> recent_keywords_{};
  // Keywords met in statement heads, two per value of a hash of their first eight bytes
  // (which many share), tried against the bytes before scanning them.
  std::array<recent_keyword, 64> predicted_keywords_{};
  std::string keyword_text_;
  std::uint64_t call_count_ = 0;
  // Statements after the data section, or inside the header, are read but reported.
  section_tracker sections_;
  stray_text_report stray_text_;
  // Where read_statement_head found the statement's "#" (or failed to).
  std::size_t head_offset_ = 0;
  // Bytes arrive through push_page: nothing is read that more bytes could change.
  bool fed_by_caller_ = false;
  // Where the look for a whole header goes on: the header step, the parentheses of the
  // list looked through, the offset of the next token and how far the search for its
  // end got.
  struct header_look {
    std::size_t step = 0;
    list_depth list;
    std::size_t offset = 0;
    detail::token_search search;
    bool started = false;
  };
  header_look header_look_;
  // The header has been read (whatever came of it): it is never read again.
  bool header_read_ = false;
  bool header_failure_logged_ = false;
  // Why the schema the header named was not found, when it was looked up.
  std::optional<std::string> schema_failure_;
  // The look-ahead over caller-fed bytes, kept between pages so that every byte is
  // looked at once: where the next token starts, how far the search for the end of an
  // unfinished token or comment there got, the statement grammar and the depth of the
  // attribute list looked through, the end of the last ";" between whole statements,
  // and the ends of the ";" tokens found (for semicolon_count).
  struct fed_look {
    bool started = false;
    std::size_t offset = 0;
    detail::token_search search;
    statement_recogniser grammar;
    list_depth list;
    std::size_t whole = 0;
    // A malformed token that no later byte mends: everything up to it may be read.
    bool malformed = false;
    std::size_t malformed_at = 0;
    std::vector<std::size_t> semicolon_ends;
    std::size_t semicolons_behind = 0;  // leading entries the cursor has passed
  };
  mutable fed_look look_;
  // end_of_input was called.
  bool input_ended_ = false;
  // A call stopped for want of bytes: the next call goes on with it (its section end
  // seen, its keyword reports), and only ";" after waiting_from_ (the data's size then)
  // count as news.
  bool call_interrupted_ = false;
  bool interrupted_seen_ = false;
  std::size_t waiting_from_ = 0;
  // Where the statement being read began, and what it may have added to the bypassed ids.
  std::size_t statement_start_ = 0;
  std::size_t bypassed_before_statement_ = 0;
  bool statement_cut_ = false;
  // The messages of a fed statement's parse, held until the statement proved whole.
  std::unique_ptr<logger> parse_log_;
};

extern template class QUORVANE_PARSE_API instance_streamer<file_reader<full_buffer_impl>>;
extern template class QUORVANE_PARSE_API instance_streamer<file_reader<paged_file_impl>>;
extern template class QUORVANE_PARSE_API instance_streamer<file_reader<pushed_sequential_impl>>;

}  // namespace quorvane

#endif
