#include <quorvane/parse/spf/spf_lexer.h>

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/spf/attribute_list_parser.h>
#include <quorvane/parse/spf/text_codecs.h>

#include <charconv>
#include <stdexcept>
#include <system_error>

namespace quorvane {
template <typename Reader>
spf_lexer<Reader>::spf_lexer(Reader* cursor, logger& log)
    : decoder_(std::make_unique<decoder_type>(cursor, log)), logger_(&log), cursor_(cursor) {}

template <typename Reader>
spf_lexer<Reader>::~spf_lexer() = default;

template <typename Reader>
attribute_parse_scratch& spf_lexer<Reader>::parse_scratch() const {
  // Made on first use only; later calls return the same buffers.
  if (!parse_scratch_) parse_scratch_ = std::make_unique<attribute_parse_scratch>();
  return *parse_scratch_;
}

template <typename Reader>
std::size_t spf_lexer<Reader>::skip_whitespace() const {
  std::size_t skipped = 0;
  // One pass per window: if the whole window was blank, the next window is fetched. The loop stops
  // at the first non-blank byte or at an empty window, which means the end of the data. For
  // example, a window "  x" skips 2 and returns.
  for (;;) {
    byte_window const window = cursor_->window();
    std::size_t i = 0;
    while (i < window.size && lexical::is_whitespace(static_cast<unsigned char>(window.data[i]))) ++i;
    cursor_->increment(i);
    skipped += i;
    if (i < window.size || window.size == 0) return skipped;
  }
}

template <typename Reader>
std::size_t spf_lexer<Reader>::skip_comment() const {
  if (cursor_->eof() || cursor_->peek() != '/') return 0;
  std::size_t const start = cursor_->tell();
  cursor_->increment();
  if (cursor_->peek() != '*') {  // "peek at EOF" for a "/" that is the last byte
    // Steps back so the lone "/" is read as a token.
    cursor_->seek(start);
    return 0;
  }
  cursor_->increment();
  bool after_star = false;
  for (;;) {
    byte_window const window = cursor_->window();
    if (window.size == 0) throw std::out_of_range("unterminated comment");
    for (std::size_t i = 0; i < window.size; ++i) {
      char const c = window.data[i];
      if (after_star && c == '/') {
        cursor_->increment(i + 1);
        return cursor_->tell() - start;
      }
      after_star = c == '*';
    }
    cursor_->increment(window.size);
  }
}

template <typename Reader>
bool spf_lexer<Reader>::skip_separators() const {
  for (;;) {
    byte_window const window = cursor_->window();
    if (window.size == 0) return false;
    // Most tokens follow the previous one directly or after a line break: the
    // whitespace is stepped over here, without the skipping calls.
    std::size_t i = 0;
    while (i < window.size && lexical::is_whitespace(static_cast<unsigned char>(window.data[i]))) ++i;
    // Fast path: a non-blank byte other than "/" is in this window, so the cursor lands on it at
    // once.
    if (i < window.size && window.data[i] != '/') {
      cursor_->increment(i);
      return true;
    }
    // If neither call moved the cursor, it stands on a "/" that opens no comment, which is a
    // token.
    if (skip_whitespace() + skip_comment() == 0) return true;  // a "/" that opens no comment
  }
}

template <typename Reader>
std::string& spf_lexer<Reader>::get_temp_string() const {
  // The index is post-incremented. Each block is heap-allocated, so growing pool_ never moves a
  // string already handed out. For example, index 17 is block 1, slot 1.
  std::size_t const i = pool_index_++;
  while (i / 16 >= pool_.size()) pool_.push_back(std::make_unique<pool_block>());
  return (*pool_[i / 16])[i % 16];
}

template <typename Reader>
bool spf_lexer<Reader>::collect_binary(std::string& text, bool* ran_out) const {
  // before_blank holds the text length when the first blank was dropped; if the text grows later,
  // a blank was inside the text.
  std::size_t const none = static_cast<std::size_t>(-1);
  std::size_t before_blank = none;
  // Inside the quotes every byte but a blank is the binary's text, whatever it is.
  for (;;) {
    byte_window const window = cursor_->window();
    // The end of the data comes before the closing quote: the text is returned as far as it goes
    // and flagged as run out.
    if (window.size == 0) {
      if (ran_out != nullptr) *ran_out = true;
      return text.size() > before_blank;
    }
    char const* const begin = window.data;
    char const* const end = begin + window.size;
    char const* p = begin;
    char const* kept = begin;
    while (p < end) {
      // Eight bytes at a time while none is a quote or a blank.
      if (end - p >= 8 && lexical::plain_binary_bytes(detail::load_le64(p))) {
        p += 8;
        continue;
      }
      unsigned char const c = static_cast<unsigned char>(*p);
      if (c == '"') break;
      // A blank is cut out by flushing the kept run and restarting it after the blank.
      if (lexical::is_whitespace(c)) {
        text.append(kept, p);
        kept = p + 1;
        if (before_blank == none) before_blank = text.size();
      }
      ++p;
    }
    text.append(kept, p);
    // No quote in this window: all of it is text, and the scan goes on in the next window.
    if (p == end) {
      cursor_->increment(window.size);
      continue;
    }
    // The +1 also consumes the closing quote.
    cursor_->increment(static_cast<std::size_t>(p - begin) + 1);
    break;
  }
  bool const blank = text.size() > before_blank;
  // A byte that runs the token on after its closing quote: the rest of the token, up to
  // the next delimiter, goes into the text with that quote, which no binary holds.
  byte_window const after = cursor_->window();
  if (after.size == 0 || !lexical::runs_on_after_binary(static_cast<unsigned char>(after.data[0]))) return blank;
  text += '"';
  return collect_unquoted<spf_text_mode::word>(text, ran_out) || blank;
}

template <typename Reader>
bool spf_lexer<Reader>::collect_text(std::string& text, spf_text_mode mode, bool* ran_out) const {
  switch (mode) {
    case spf_text_mode::binary: return collect_binary(text, ran_out);
    case spf_text_mode::enumeration: return collect_unquoted<spf_text_mode::enumeration>(text, ran_out);
    case spf_text_mode::instance_name: return collect_unquoted<spf_text_mode::instance_name>(text, ran_out);
    case spf_text_mode::word: break;
  }
  return collect_unquoted<spf_text_mode::word>(text, ran_out);
}

template <typename Reader>
template <spf_text_mode Mode>
bool spf_lexer<Reader>::collect_unquoted(std::string& text, bool* ran_out) const {
  // Blanks are always dropped. Enumerations also drop every ".", so ".T." yields "T", since
  // next_token has already consumed the first ".".
  std::uint64_t drop = lexical::whitespace_mask;
  if (Mode == spf_text_mode::enumeration) drop |= lexical::bit('.');
  bool const dots_are_text = Mode != spf_text_mode::enumeration;
  bool const blanks_end = Mode == spf_text_mode::instance_name;
  // The text's length when the first blank was dropped: a longer text kept bytes after it.
  std::size_t const none = static_cast<std::size_t>(-1);
  std::size_t before_blank = none;
  auto const blank_inside = [&] { return text.size() > before_blank; };
  for (;;) {
    byte_window const window = cursor_->window();
    if (window.size == 0) {
      if (ran_out != nullptr) *ran_out = true;
      return blank_inside();
    }
    char const* const begin = window.data;
    char const* const end = begin + window.size;
    char const* p = begin;
    char const* kept = begin;  // start of the bytes not yet appended
    bool at_delimiter = false;
    while (p < end) {
      // Eight bytes at a time while all of them are plain token bytes. In enumeration mode a "."
      // does not count as plain, so it reaches the drop test.
      if (end - p >= 8 && lexical::plain_token_bytes(detail::load_le64(p), dots_are_text)) {
        p += 8;
        continue;
      }
      if (end - p >= 4 &&
          lexical::plain_token_bytes(detail::load_le32(p) | 0x4141414100000000ull, dots_are_text)) {
        p += 4;
        continue;
      }
      unsigned char const c = static_cast<unsigned char>(*p);
      // The cursor is left on the delimiter (or on the blank, for an instance name), which is not
      // consumed.
      if (lexical::is_delimiter(c) || (blanks_end && lexical::is_whitespace(c))) {
        at_delimiter = true;
        break;
      }
      if (lexical::in_class(drop, c)) {
        text.append(kept, p);
        kept = p + 1;
        if (before_blank == none && lexical::is_whitespace(c)) before_blank = text.size();
      }
      ++p;
    }
    text.append(kept, p);
    // The cursor advances by the bytes scanned in this window, including dropped ones.
    cursor_->increment(static_cast<std::size_t>(p - begin));
    if (at_delimiter) return blank_inside();
  }
}

template <typename Reader>
std::uint32_t spf_lexer<Reader>::read_instance_name(std::size_t hash_offset, bool* cut) const {
  // Common case: the digits stand directly before a delimiter in the bytes at hand.
  byte_window const window = cursor_->window();
  if (window.size != 0) {
    char const* const begin = window.data;
    char const* const end = begin + window.size;
    // Plain digits up to ten of them: accumulated directly, range-checked once.
    {
      char const* p = begin;
      // Ten digits at most fit a 64-bit value without overflow. The range is checked once, after
      // the loop.
      char const* const limit = end - begin > 10 ? begin + 10 : end;
      std::uint64_t value = 0;
      while (p < limit && static_cast<unsigned char>(*p - '0') <= 9) {
        value = value * 10 + static_cast<unsigned>(*p - '0');
        ++p;
      }
      // The fast path takes only a positive value below 2^31 followed by a delimiter in this
      // window. "#42," gives 42 with the cursor on ",".
      if (p != begin && p < end && value > 0 && value <= 2147483647u &&
          lexical::is_delimiter(static_cast<unsigned char>(*p))) {
        cursor_->increment(static_cast<std::size_t>(p - begin));
        return static_cast<std::uint32_t>(value);
      }
    }
    char const* digits = begin;
    // Here a leading "+" is allowed: "#+5," gives 5. "#-5," parses to -5 and throws with "-5" as
    // its text.
    if (*digits == '+') ++digits;
    int value = 0;
    auto const parsed = std::from_chars(digits, end, value);
    if (parsed.ec == std::errc() && parsed.ptr < end &&
        lexical::is_delimiter(static_cast<unsigned char>(*parsed.ptr))) {
      // A value that overflows int fails from_chars and falls through to the collected-text path
      // below.
      if (value <= 0)
        throw invalid_token_exception(hash_offset, std::string(begin, parsed.ptr), "instance name");
      cursor_->increment(static_cast<std::size_t>(parsed.ptr - begin));
      return static_cast<std::uint32_t>(value);
    }
  }
  // Slow path: the name is collected up to a delimiter, a blank or the end of the data, possibly
  // across windows.
  std::string& text = get_temp_string();
  text.clear();
  bool ran_out = false;
  collect_unquoted<spf_text_mode::instance_name>(text, &ran_out);
  // Digits after the blanks that end a name belong to no other token: a name broken by
  // a blank is refused, never read as another id.
  if (skip_whitespace() != 0 && starts_digit()) {
    if (!text.empty()) text += ' ';
    collect_unquoted<spf_text_mode::word>(text, nullptr);
    throw invalid_token_exception(hash_offset, text, "instance name");
  }
  int value = 0;
  bool const valid = parse_instance_id(text.data(), text.size(), value) && value > 0;
  // A "#" with only blanks after it, at the end, may still have become a name.
  if (cut != nullptr && (ran_out || (text.empty() && cursor_->eof()))) {
    *cut = true;
    pop_pool_entry();
    return valid ? static_cast<std::uint32_t>(value) : 0;
  }
  if (!valid) throw invalid_token_exception(hash_offset, text, "instance name");
  pop_pool_entry();
  return static_cast<std::uint32_t>(value);
}

template <typename Reader>
bool spf_lexer<Reader>::starts_digit() const {
  byte_window const window = cursor_->window();
  // The unsigned subtraction makes bytes below "0" wrap to large values, so a single comparison
  // tests for 0-9.
  return window.size != 0 && static_cast<unsigned char>(window.data[0] - '0') <= 9;
}

template <typename Reader>
bool spf_lexer<Reader>::hash_stands_alone() const {
  byte_window const window = cursor_->window();
  if (window.size == 0) return false;
  char const c = window.data[0];
  // A digit or sign after "#" means an instance name, even a malformed one.
  if (static_cast<unsigned char>(c - '0') <= 9 || c == '+' || c == '-') return false;
  if (!lexical::is_whitespace(static_cast<unsigned char>(c))) return true;
  std::size_t const at = cursor_->tell();
  // After blanks, the cursor is restored whatever follows. Blanks then the end of the data count
  // as not alone, which leaves the case to read_instance_name.
  skip_whitespace();
  bool const alone = !cursor_->eof() && !starts_digit();
  cursor_->seek(at);
  return alone;
}

template <typename Reader>
bool spf_lexer<Reader>::starts_fraction() const {
  // Asked right after a ".": an enumeration begins with a letter, so a digit makes the
  // token a real written without its leading digit (".6"), read as one in every mode.
  return starts_digit();
}

template <typename Reader>
bool spf_lexer<Reader>::next_token(spf_token& token, spf_strings strings) const {
  // Fields are reset so that nothing from the previous token remains.
  token.text = nullptr;
  token.id = 0;
  token.cut = false;
  if (!skip_separators()) {
    token.kind = spf_token_kind::end;
    token.character = 0;
    token.offset = cursor_->tell();
    return false;
  }
  token.offset = cursor_->tell();
  char const c = cursor_->peek();
  // The first byte is consumed before classification, so every collector below starts just after
  // it.
  cursor_->increment();
  token.character = c;
  token.kind = classify_token_start(static_cast<unsigned char>(c));
  // ".6" becomes a number, and its text starts with the "." assigned below.
  if (token.kind == spf_token_kind::enumeration && starts_fraction()) token.kind = spf_token_kind::number;
  switch (token.kind) {
    case spf_token_kind::single_character:
    case spf_token_kind::end:
      break;
    case spf_token_kind::string:
      if (strings == spf_strings::skip) {
        // The literal is still stepped over in full, leaving the cursor after it.
        decoder_->skip();
      } else {
        std::string& text = get_temp_string();
        decoder_->decode_into(text);
        token.text = &text;
      }
      break;
    case spf_token_kind::binary:
    case spf_token_kind::enumeration: {
      std::string& text = get_temp_string();
      text.clear();
      token.blank_inside = token.kind == spf_token_kind::binary
                               ? collect_binary(text, &token.cut)
                               : collect_unquoted<spf_text_mode::enumeration>(text, &token.cut);
      token.text = &text;
      break;
    }
    case spf_token_kind::instance_name:
      // A lone "#" becomes a number token whose text is just "#", and nothing after it is
      // consumed.
      if (hash_stands_alone()) {
        std::string& text = get_temp_string();
        text.assign(1, '#');
        token.kind = spf_token_kind::number;
        token.text = &text;
        token.blank_inside = false;
        break;
      }
      token.id = read_instance_name(token.offset, &token.cut);
      break;
    case spf_token_kind::keyword:
    case spf_token_kind::number: {
      std::string& text = get_temp_string();
      text.assign(1, c);
      // Keywords are mostly a run of letters, digits and underscores ended by a
      // delimiter in the bytes at hand: taken in one piece without the general scan.
      byte_window const window = cursor_->window();
      std::size_t n = 0;
      while (n < window.size && lexical::is_word_byte(static_cast<unsigned char>(window.data[n]))) ++n;
      // Fast path, for example "IFCWALL(": seven word bytes and then the delimiter, so the text is
      // "IFCWALL" and the cursor is on "(". If the window ends first, or a non-word byte comes,
      // the general scan below is used.
      if (n < window.size && lexical::is_delimiter(static_cast<unsigned char>(window.data[n]))) {
        text.append(window.data, n);
        cursor_->increment(n);
        token.text = &text;
        token.blank_inside = false;
        break;
      }
      token.blank_inside = collect_unquoted<spf_text_mode::word>(text, &token.cut);
      token.text = &text;
      break;
    }
  }
  return true;
}

// Each single-character token is only stepped over. Strings go to the decoder's skip, and a "#"
// that is not alone is read without cut, so a malformed name throws. Other tokens are stepped over
// window by window, carrying the token_phase state, until token_end reports their end.
template <typename Reader>
void scan_semicolons(spf_lexer<Reader> const& lexer, semicolon_tally& tally) {
  Reader& cursor = *lexer.reader();
  while (lexer.skip_separators()) {
    std::size_t const offset = cursor.tell();
    char const c = cursor.peek();
    cursor.increment();
    switch (c) {
      case ';':
        ++tally.count;
        if (tally.stop_at_first) return;
        break;
      case '(':
      case ')':
      case '=':
      case ',':
      case '$':
      case '*':
        break;
      case '\'':
        lexer.decoder().skip();
        break;
      case '#':
        if (!lexer.hash_stands_alone()) lexer.read_instance_name(offset);
        break;
      default: {
        lexical::token_phase phase = lexical::token_phase_after(static_cast<unsigned char>(c));
        for (;;) {
          byte_window const window = cursor.window();
          if (window.size == 0) break;
          bool ended = false;
          char const* const stop = lexical::token_end(phase, window.data, window.data + window.size, ended);
          cursor.increment(static_cast<std::size_t>(stop - window.data));
          if (ended) break;
        }
        break;
      }
    }
  }
}

// These instantiations match the extern declarations in the header.
template class spf_lexer<file_reader<full_buffer_impl>>;
template class spf_lexer<file_reader<paged_file_impl>>;
template class spf_lexer<file_reader<pushed_sequential_impl>>;

template void scan_semicolons(spf_lexer<file_reader<full_buffer_impl>> const&,
                                                 semicolon_tally&);
template void scan_semicolons(spf_lexer<file_reader<paged_file_impl>> const&,
                                                 semicolon_tally&);
template void scan_semicolons(
    spf_lexer<file_reader<pushed_sequential_impl>> const&, semicolon_tally&);

}  // namespace quorvane
