/*
 * Implements the string-literal decoder for the three byte sources instantiated at the end of the
 * file. scan walks one literal through string_literal_rules and, when collect is true, gathers its
 * code points in buffer_. deliver then renders buffer_ in the current mode. decode_into first
 * tries a direct copy from the cursor's window for the common simple literal, and falls back to
 * scan plus deliver. get runs the same path through a copy of the cursor, and skip scans without
 * collecting. decode_spf_string wraps a text in a caller-fed buffer and decodes it through a
 * lexer.
 */
#include <quorvane/parse/spf/character_decoder.h>

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/spf/lexical_rules.h>
#include <quorvane/parse/spf/spf_lexer.h>
#include <quorvane/parse/spf/string_literal_rules.h>
#include <quorvane/parse/spf/text_codecs.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace quorvane {

template <typename R>
int character_decoder<R>::mode = 1;

template <typename R>
char character_decoder<R>::substitution_character = '_';

namespace {

template <typename Cursor>
std::size_t remaining(Cursor const& cursor) {
  return cursor.size() - cursor.tell();
}

}  // namespace

template <typename R>
character_decoder<R>::character_decoder(reader_type* cursor, logger& log)
    : cursor_(cursor), logger_(&log) {
  buffer_.reserve(1024);
}

template <typename R>
character_decoder<R>::~character_decoder() = default;

template <typename R>
void character_decoder<R>::warn_lower_case(char digit, std::size_t offset) const {
  logger_->message(logger::warning, "SYN", 2,
                   "Lowercase hexadecimal character '" + std::string(1, digit) +
                       "' found at offset " + std::to_string(offset) +
                       ". It is recommended to use uppercase for hexadecimal.",
                   express::base());
}

template <typename R>
template <bool collect>
void character_decoder<R>::scan(reader_type& cursor) {
  buffer_.clear();
  string_literal_rules rules;
  using action = string_literal_rules::action;
  while (!cursor.eof()) {
    // The word-at-a-time paths run only while rules.plain() holds; every other byte goes through
    // rules.take one at a time.
    if (rules.plain()) {
      std::size_t const left = remaining(cursor);
      if (left >= 8) {
        std::uint64_t const word = cursor.peek_u64();
        if (lexical::plain_string_bytes(word)) {
          // peek_u64 is little-endian, so shifting by 8 * i yields the byte at tell() + i, and the
          // bytes keep their input order.
          if (collect)
            for (unsigned i = 0; i < 8; ++i) buffer_.push_back(static_cast<char32_t>((word >> (8 * i)) & 0xFF));
          cursor.increment(8);
          continue;
        }
      }
      if (left >= 4) {
        // Pad the upper half with plain bytes so the 8-byte test applies.
        std::uint64_t const word = cursor.peek_u32() | 0x4141414100000000ull;
        if (lexical::plain_string_bytes(word)) {
          if (collect)
            for (unsigned i = 0; i < 4; ++i) buffer_.push_back(static_cast<char32_t>((word >> (8 * i)) & 0xFF));
          cursor.increment(4);
          continue;
        }
      }
    }
    unsigned char const b = static_cast<unsigned char>(cursor.peek());
    // The rules decide per byte: directive bytes and hex digits produce nothing themselves, and a
    // completed escape produces its code point.
    switch (rules.take(b)) {
      case action::text:
        if (collect) buffer_.push_back(b);
        break;
      case action::directive:
        break;
      case action::digit:
        if (b >= 'a') warn_lower_case(static_cast<char>(b), cursor.tell());
        break;
      case action::code_point:
        if (b >= 'a') warn_lower_case(static_cast<char>(b), cursor.tell());
        if (collect) buffer_.push_back(rules.code_point());
        break;
      case action::shifted:
        // A byte of 0x80 and above gives an ordinal past 255, which the code page refuses.
        if (collect) buffer_.push_back(convert_codepage(rules.code_page(), b + 128));
        break;
      case action::apostrophe:
        if (collect) buffer_.push_back(U'\'');
        break;
      case action::backslash:
        if (collect) buffer_.push_back(U'\\');
        break;
      case action::closed:
        return;  // the closing apostrophe was the byte before, or a NUL ended it early
      case action::malformed:
        // Thrown before the increment below, so the cursor stays on the offending byte as the
        // header promises.
        throw invalid_token_exception(cursor.tell(), static_cast<char>(b));
    }
    cursor.increment();
  }
  // Without this, a literal cut by the end of the data would pass for a complete value
  // and swallow the rest of the input silently.
  if (!rules.at_rest()) throw std::out_of_range("unterminated string literal");
}

template <typename R>
void character_decoder<R>::deliver(std::string& out) const {
  out.clear();
  // Read once per delivery, so a whole literal is rendered in one mode.
  int const current_mode = mode;
  if (current_mode == 1) {
    bool ascii = true;
    for (char32_t c : buffer_)
      if (c > 126) {
        ascii = false;
        break;
      }
    if (!ascii) {
      out = convert_utf8(buffer_);
      return;
    }
    out.reserve(buffer_.size());
    for (char32_t c : buffer_) out.push_back(static_cast<char>(c));
    return;
  }
  if (current_mode != 0 && current_mode != 2) throw exception("Invalid conversion mode");
  out.reserve(buffer_.size());
  char const substitute = substitution_character;
  static char const digits[] = "0123456789abcdef";
  for (char32_t c : buffer_) {
    if (c >= 0x20 && c <= 0x7E) {
      out.push_back(static_cast<char>(c));
    } else if (current_mode == 0) {
      out.push_back(substitute);
    } else {
      out += "\\u";
      int width = 4;
      while (width < 8 && (c >> (4 * width)) != 0) ++width;
      for (int i = width - 1; i >= 0; --i) out.push_back(digits[(c >> (4 * i)) & 0xF]);
    }
  }
}

template <typename R>
void character_decoder<R>::decode_into(std::string& out) {
  // Most literals are printable ASCII without escapes or doubled apostrophes, closed
  // right before a "," or ")": every mode delivers those bytes unchanged, so they are
  // copied straight from the input.
  if (mode >= 0 && mode <= 2) {
    byte_window const window = cursor_->window();
    std::size_t n = 0;
    while (n < window.size) {
      auto const b = static_cast<unsigned char>(window.data[n]);
      if (b < 0x20 || b > 0x7E || b == '\'' || b == '\\') break;
      ++n;
    }
    // The byte after the apostrophe must lie inside the window. A closing apostrophe at the
    // window's end, or one followed by anything else, such as a second apostrophe, takes the slow
    // path. For example, with the window "abc'," n is 3 and the cursor advances 4, to just past
    // the apostrophe, exactly where scan would leave it.
    if (n + 1 < window.size && window.data[n] == '\'' && (window.data[n + 1] == ',' || window.data[n + 1] == ')')) {
      buffer_.clear();
      out.assign(window.data, n);
      cursor_->increment(n + 1);
      return;
    }
  }
  scan<true>(*cursor_);
  deliver(out);
}

template <typename R>
character_decoder<R>::operator std::string() {
  std::string out;
  decode_into(out);
  return out;
}

template <typename R>
std::string character_decoder<R>::get(std::size_t& offset) {
  // Scanning a copy leaves cursor_ untouched; only the offset argument reports where the literal
  // ended.
  reader_type copy(*cursor_);
  copy.seek(offset);
  scan<true>(copy);
  offset = copy.tell();
  std::string out;
  deliver(out);
  return out;
}

template <typename R>
void character_decoder<R>::skip() {
  scan<false>(*cursor_);
}

std::string decode_spf_string(std::string const& text) {
  if (text.empty()) throw exception("Expected an SPF string");
  // A text without a leading apostrophe is enclosed, so "it''s" becomes "'it''s'".
  auto source = std::make_shared<full_buffer_impl>(
      text.front() == '\'' ? text : "'" + text + "'", caller_fed_tag{});
  file_reader<full_buffer_impl> cursor(source);
  spf_lexer<file_reader<full_buffer_impl>> lexer(&cursor, logger::root());
  // Steps over the opening apostrophe, because the decoder expects the cursor on the first byte
  // inside the literal.
  cursor.increment();
  return lexer.decoder();
}

template class character_decoder<full_buffer_impl>;
template class character_decoder<paged_file_impl>;
template class character_decoder<pushed_sequential_impl>;

}  // namespace quorvane
