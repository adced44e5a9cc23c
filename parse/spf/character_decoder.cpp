#include <quorvane/parse/spf/character_decoder.h>

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/spf/lexical_rules.h>
#include <quorvane/parse/spf/spf_lexer.h>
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

// The recogniser's state word: flags are added arithmetically and tested as bits, so
// every directive step is an addition and every check a mask test.
enum : std::uint32_t {
  escape = 0x2,
  shift = 0x4,
  page = 0x8,
  head_closed = 0x10,
  page_letter = 0x20,
  quote = 0x40,
  hex = 0x80,
  wide = 0x100,
  wide4 = 0x200,
  digit_0 = 0x400,  // digit_k = digit_0 << k, k = 0..7
  digit_1 = digit_0 << 1,
  digit_2 = digit_0 << 2,
  digit_3 = digit_0 << 3,
  digit_4 = digit_0 << 4,
  digit_5 = digit_0 << 5,
  digit_6 = digit_0 << 6,
  all_digits = 0xFFu * digit_0,
  run_escape = 0x40000,
  end_x = 0x80000,
  end_zero = 0x100000,
  ignored = 0x400000,
  run = 0x800000,
};

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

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
  std::uint32_t state = 0;
  unsigned k = 0;
  std::uint32_t accumulator = 0;
  int code_page = 1;

  auto append = [this](char32_t c) {
    if (collect) buffer_.push_back(c);
  };
  auto directive_done = [&] {
    state = 0;
    k = 0;
    accumulator = 0;
  };

  while (!cursor.eof()) {
    if (state == 0) {
      std::size_t const left = remaining(cursor);
      if (left >= 8) {
        std::uint64_t const word = cursor.peek_u64();
        if (lexical::plain_string_bytes(word)) {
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
    if (b == 0) return;  // a NUL ends the literal; the cursor stays on it

    if (state == 0) {
      if (b == '\'') {
        state = quote;
      } else if (b == '\\') {
        state = escape;
      } else {
        append(b);
      }
      cursor.increment();
      continue;
    }

    if ((state & shift) && (state & head_closed)) {
      // A byte of 0x80 and above gives an ordinal past 255, which the code page refuses.
      if (collect) buffer_.push_back(convert_codepage(code_page, b + 128));
      state = 0;
      cursor.increment();
      continue;
    }

    bool consumed = false;
    bool letter_or_digit = true;  // false: straight to the end-or-error rule

    if (b == '\\') {
      if (state & (ignored | end_zero | page_letter)) {
        directive_done();
        consumed = true;
      } else if (state & run) {
        // A run of \X2\ or \X4\ groups ends only after a whole group.
        if (k == 0) {
          state = state - run + run_escape;
          consumed = true;
        }
      } else if ((state & (wide4 | wide | hex | shift)) && !(state & head_closed)) {
        state += head_closed;
        consumed = true;
      }
      // Anything else (a run without a whole group, a second closing backslash) cannot
      // be decoded and falls to the error below.
    } else {
      switch (b) {
        case '0':
          if (state & end_x) {
            state += end_zero;
            consumed = true;
          }
          break;
        case '2':
          if ((state & hex) && !(state & head_closed)) {
            state += wide;
            consumed = true;
          }
          break;
        case '4':
          if ((state & hex) && !(state & head_closed)) {
            state += wide + wide4;
            consumed = true;
          }
          break;
        case 'P':
          if (state & escape) {
            state += page;
            consumed = true;
          } else {
            letter_or_digit = false;
          }
          break;
        case 'X':
          if (state & run_escape) {
            state += end_x;
            consumed = true;
          } else if (state & escape) {
            state += hex;
            consumed = true;
          }
          break;
        case 'N':
        case 'F':
          if ((state & escape) && !(state & hex) && !(state & page)) {
            state += ignored;
            consumed = true;
          }
          break;
        case 'S':
          if (state & escape) {
            state += shift;
            consumed = true;
          } else {
            letter_or_digit = false;
          }
          break;
        default:
          break;
      }
    }

    if (!consumed && letter_or_digit) {
      if (b >= 'A' && b <= 'I' && (state & escape) && (state & page)) {
        code_page = b - 0x40;
        state += page_letter;
        consumed = true;
      } else {
        int const value = hex_value(b);
        bool const accepted =
            value >= 0 && ((state & (digit_0 | digit_2 | digit_4 | digit_5 | digit_6)) ||
                           ((state & hex) && (state & head_closed)) ||
                           ((state & wide) && (state & digit_1)) ||
                           ((state & wide4) && (state & digit_3)));
        if (accepted) {
          if (b >= 'a') warn_lower_case(static_cast<char>(b), cursor.tell());
          accumulator = accumulator * 16 + static_cast<std::uint32_t>(value);
          state += digit_0 << k;
          bool group_complete = false;
          if (k == 1) {
            if (state & wide) {
              k = 2;
            } else {
              append(accumulator);  // the \X\hh character
              directive_done();
            }
          } else if (k == 3) {
            if (state & wide4)
              k = 4;
            else
              group_complete = true;
          } else if (k == 7) {
            group_complete = true;
          } else {
            ++k;
          }
          if (group_complete) {
            append(accumulator);
            state = (state & ~static_cast<std::uint32_t>(all_digits)) | run;
            k = 0;
            accumulator = 0;
          }
          consumed = true;
        }
      }
    }

    if (!consumed) {
      if (state == escape && b == '\\') {
        append(U'\\');
        directive_done();
      } else if (state == quote && b == '\'') {
        append(U'\'');
        directive_done();
      } else if (state == quote) {
        return;  // the closing apostrophe was the byte before
      } else {
        throw invalid_token_exception(cursor.tell(), static_cast<char>(b));
      }
    }
    cursor.increment();
  }
  // Without this, a literal cut by the end of the data would pass for a complete value
  // and swallow the rest of the input silently.
  if (state != quote) throw std::out_of_range("unterminated string literal");
}

template <typename R>
void character_decoder<R>::deliver(std::string& out) const {
  out.clear();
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
  auto source = std::make_shared<full_buffer_impl>(
      text.front() == '\'' ? text : "'" + text + "'", caller_fed_tag{});
  file_reader<full_buffer_impl> cursor(source);
  spf_lexer<file_reader<full_buffer_impl>> lexer(&cursor, logger::root());
  cursor.increment();
  return lexer.decoder();
}

template class character_decoder<full_buffer_impl>;
template class character_decoder<paged_file_impl>;
template class character_decoder<pushed_sequential_impl>;

}  // namespace quorvane
