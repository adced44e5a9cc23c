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

bool is_keyword(spf_token const& token, char const* text) {
  return token.kind == spf_token_kind::keyword && *token.text == text;
}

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

  spf_header* header = ensure_header();
  std::size_t const header_start = reader_->tell();
  try {
    skip_byte_order_mark();
    parse_header_tokens(*header);
    resolve_header_schema(*header);
  } catch (std::exception const& e) {
    // Pages fed by the caller may end anywhere in the header: a failure at the end of
    // the bytes so far is no fault yet. The next page's attempt starts where this one
    // did, so a header (or a byte order mark) split across pages still reads whole.
    bool const may_continue = fed_by_caller_ && reader_->eof();
    if (fed_by_caller_) reader_->seek(header_start);
    if (!may_continue) logger_->message(logger::error, e, express::base());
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
void instance_streamer<Reader>::parse_header_tokens(spf_header& header) {
  spf_token token;
  for (std::size_t step = 0; step < header_step_count; ++step) {
    if (!lexer_->next_token(token, spf_strings::skip)) {
      throw exception("Unexpected end of file in the header section");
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
  try {
    return make_instance(std::optional<unsigned long>(id), decl, decl->as_entity());
  } catch (nesting_too_deep_exception const& e) {
    // The parser has stepped over the rest of the list; nothing of the refused instance
    // may stay behind to be resolved or listed as a referrer.
    auto& inverse_records = store_.inverses.records;
    inverse_records.erase(inverse_records.begin() + static_cast<std::ptrdiff_t>(records), inverse_records.end());
    references_.erase(references_.begin() + static_cast<std::ptrdiff_t>(pending), references_.end());
    auto& typed_values = store_.idless_instances;
    typed_values.erase(typed_values.begin() + static_cast<std::ptrdiff_t>(typed), typed_values.end());
    logger_->message(logger::error, e.what(), express::base());
    return nullptr;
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
    return;
  }
  if (names.size() != 1) return;
  try {
    // Plugins passed over are logged here, in the caller's log, with the reason.
    schema_ = schema_registry_instance().get(names.front(), *logger_);
    status_ = 0;
  } catch (exception const&) {
    // Not in the registry: the reader of the model reports it with the names.
  }
}

template <typename Reader>
void instance_streamer<Reader>::bypass_types(std::set<std::string> const& names) {
  if (schema_ == nullptr) return;
  for (std::string const& name : names) {
    try {
      bypass_declarations_.push_back(schema_->declaration_by_name(name));
    } catch (exception const&) {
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
  Reader copy = *reader_;
  lexer_type lexer(&copy, *logger_);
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
  decl = look_up_keyword(text, keyword_offset).decl;
  if (predicted != nullptr) {
    // look_up_keyword left the keyword in its recent slot.
    predicted[1] = predicted[0];
    predicted[0] = recent_keywords_[recent_keyword_slot(text)];
  }
  return true;
}

template <typename Reader>
std::optional<streamed_instance> instance_streamer<Reader>::read_instance() {
  std::optional<streamed_instance> result;
  if (yield_header_ && header_instances_yielded_ < 3) {
    if (spf_header* h = header()) {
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
  }
  if (status_ != 0 || !lexer_ || reader_->eof()) return result;

  ++call_count_;
  enum { between, after_name, after_equals, after_keyword, skipping, after_list };
  int state = between;
  bool seen = false;
  std::uint32_t id = 0;
  declaration const* decl = nullptr;
  int depth = 0;
  spf_token token;
  // What the "(" after the keyword starts: a skipped list, or the instance's attributes.
  auto open_statement = [&] {
    if (decl == nullptr) {
      state = skipping;
      depth = 1;
    } else if (any_bypassed_ && bypass_bits_[static_cast<std::size_t>(decl->schema_index())]) {
      bypassed_ids_.push_back(id);
      state = skipping;
      depth = 1;
    } else if (auto instance = make_data_instance(id, decl)) {
      ++parsed_count_;
      if (parsed_count_ % 1000 == 0) logger_->status("\r#" + std::to_string(id), false);
      result = streamed_instance{std::move(instance), decl, id};
      state = after_list;
    } else {
      state = between;
    }
  };
  try {
    if (read_statement_head(id, decl)) {
      seen = true;
      data_seen_ = true;
      stray_text_.statement_begins();
      if (data_ended_) after_data_.report(*logger_, head_offset_);
      if (decl != nullptr && !(any_bypassed_ && bypass_bits_[static_cast<std::size_t>(decl->schema_index())])) {
        // The instance to parse, as open_statement would make it, without the call.
        if (auto instance = make_data_instance(id, decl)) {
          ++parsed_count_;
          if (parsed_count_ % 1000 == 0) logger_->status("\r#" + std::to_string(id), false);
          result.emplace(streamed_instance{std::move(instance), decl, id});
          state = after_list;
        }
      } else {
        open_statement();
      }
      // The ";" right after the list, as nearly always: no token to read for it.
      if (state == after_list) {
        byte_window const window = reader_->window();
        if (window.size != 0 && window.data[0] == ';') {
          reader_->increment(1);
          lexer_->reset_pool();
          return result;
        }
      }
    }
    while (lexer_->next_token(token, spf_strings::skip)) {
      // Token texts are not kept past the token: the keyword cache holds its own copy.
      if (token.text != nullptr) lexer_->pop_pool_entry();
      bool const single = token.kind == spf_token_kind::single_character;
      // A token that cannot continue the statement begun is stray text: reported, then
      // taken as if between statements, so an instance name in it still starts one.
      if ((state == after_name && !(single && token.character == '=')) ||
          (state == after_equals && token.kind != spf_token_kind::keyword) ||
          (state == after_keyword && !(single && token.character == '('))) {
        stray_text_.report(*logger_, token.offset);
        state = between;
      }
      switch (state) {
        case between:
          if (token.kind == spf_token_kind::instance_name) {
            id = token.id;
            seen = true;
            data_seen_ = true;
            state = after_name;
            stray_text_.statement_begins();
            if (data_ended_) after_data_.report(*logger_, token.offset);
          } else if (is_keyword(token, "ENDSEC")) {
            stray_text_.statement_begins();
            ++endsec_seen_;
            if (data_seen_) data_ended_ = true;
            data_seen_ = true;
            if (seen) {
              lexer_->reset_pool();
              return result;
            }
            seen = true;
          } else if (is_section_token(token)) {
            stray_text_.statement_begins();
          } else {
            stray_text_.report(*logger_, token.offset);
          }
          break;
        case after_name:
          state = after_equals;
          break;
        case after_equals:
          decl = look_up_keyword(*token.text, token.offset).decl;
          state = after_keyword;
          break;
        case after_keyword:
          open_statement();
          break;
        case skipping:
          if (single && token.character == '(') {
            ++depth;
          } else if (single && token.character == ')' && --depth == 0) {
            state = between;
          }
          break;
        case after_list:
          if (!(single && token.character == ';')) reader_->seek(token.offset);
          lexer_->reset_pool();
          return result;
      }
    }
  } catch (invalid_token_exception const& e) {
    status_ = 4;
    logger_->message(logger::error, e.what(), express::base());
  } catch (exception const& e) {
    status_ = 4;
    logger_->message(logger::error, std::string(e.what()) + ". Parsing terminated", express::base());
  } catch (std::runtime_error const& e) {
    // A failed read of the source (a file cut while it is read): its cause is logged.
    status_ = 4;
    logger_->message(logger::error, std::string(e.what()) + ". Parsing terminated", express::base());
  } catch (std::exception const&) {
    status_ = 4;
    logger_->message(logger::error, "Parsing terminated", express::base());
  }
  lexer_->reset_pool();
  return result;
}

template class instance_streamer<file_reader<full_buffer_impl>>;
template class instance_streamer<file_reader<paged_file_impl>>;
template class instance_streamer<file_reader<pushed_sequential_impl>>;

}  // namespace quorvane
