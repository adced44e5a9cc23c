// string_literal_rules: where a string literal of step text ends and whether its bytes
// are well formed, decided byte by byte from just after its opening apostrophe. The
// character decoder delivers text by these rules, and the look-ahead over caller-fed
// bytes finds the end of a literal by them, so both agree on every byte: "''" is an
// apostrophe of the text, "\S\" takes the next byte whatever it is (an apostrophe too),
// "\\" is a backslash, and \P?\, \X\hh, \X2\...\X0\, \X4\...\X0\, \N\ and \F\ are
// directives. The state is a few words, so a scan can stop at the end of one page and go
// on with the next.
//
// A value object owned by its scanner; stateless apart from its own members, so any
// number may be used on any threads.
#ifndef QUORVANE_PARSE_SPF_STRING_LITERAL_RULES_H
#define QUORVANE_PARSE_SPF_STRING_LITERAL_RULES_H

#include <quorvane/parse/spf/byte_source.h>
#include <quorvane/parse/spf/lexical_rules.h>

#include <cstddef>
#include <cstdint>

namespace quorvane {

class string_literal_rules {
 public:
  // What a byte is to the literal.
  enum class action : std::uint8_t {
    text,        // a character of the text: the byte itself (ISO 8859-1 above 0x7F)
    directive,   // part of an apostrophe, escape or directive; nothing to deliver yet
    digit,       // a hexadecimal digit of a directive (lower case is worth a warning)
    code_point,  // a digit that completed a character: code_point()
    shifted,     // the byte after "\S\": character byte + 128 of code_page()
    apostrophe,  // the second of "''": an apostrophe of the text
    backslash,   // the second of "\\": a backslash of the text
    closed,      // the literal ended before this byte, which is no part of it
    malformed,   // no rule allows the byte here
  };

  // The literal would end if the data ended here: its closing apostrophe was the last
  // byte (it is an apostrophe of the text only if another one follows).
  bool at_rest() const noexcept { return state_ == quote; }
  // Before any directive: the bytes that need a look of their own are an apostrophe, a
  // backslash and NUL, so plain runs may be stepped over in bulk.
  bool plain() const noexcept { return state_ == 0; }
  std::uint32_t code_point() const noexcept { return point_; }
  int code_page() const noexcept { return code_page_; }

  action take(unsigned char b) noexcept {
    if (b == 0) return action::closed;  // a NUL ends the literal early, whatever was open
    if (state_ == 0) {
      if (b == '\'') {
        state_ = quote;
        return action::directive;
      }
      if (b == '\\') {
        state_ = escape;
        return action::directive;
      }
      return action::text;
    }
    if ((state_ & shift) && (state_ & head_closed)) {
      state_ = 0;
      return action::shifted;
    }
    return take_in_directive(b);
  }

 private:
  // Flags are added arithmetically and tested as bits, so every directive step is an
  // addition and a check a mask or an equality test.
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

  static int hex_value(unsigned char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  }

  void directive_done() noexcept {
    state_ = 0;
    k_ = 0;
    accumulator_ = 0;
  }

  // Each step is taken only in the state it follows: the flags are added, so one taken
  // twice would read as another flag ("\SS" as "\P", "\X22" as "\X4").
  action take_in_directive(unsigned char b) noexcept {
    if (state_ == quote) {
      if (b != '\'') return action::closed;
      directive_done();
      return action::apostrophe;
    }
    if (state_ == escape) {
      switch (b) {
        case '\\':
          directive_done();
          return action::backslash;
        case 'P':
          state_ += page;
          return action::directive;
        case 'S':
          state_ += shift;
          return action::directive;
        case 'X':
          state_ += hex;
          return action::directive;
        case 'N':
        case 'F':
          state_ += ignored;
          return action::directive;
        default:
          return action::malformed;
      }
    }
    switch (b) {
      case '\\':
        if (state_ & (ignored | end_zero | page_letter)) {
          directive_done();
          return action::directive;
        }
        // A run of \X2\ or \X4\ groups ends only after a whole group.
        if (state_ & run) {
          if (k_ != 0) return action::malformed;
          state_ = state_ - run + run_escape;
          return action::directive;
        }
        // A second closing backslash cannot be decoded.
        if (!(state_ & (wide4 | wide | hex | shift)) || (state_ & head_closed)) return action::malformed;
        state_ += head_closed;
        return action::directive;
      case 'X':
        if (!(state_ & run_escape) || (state_ & end_x)) return action::malformed;
        state_ += end_x;
        return action::directive;
      case '0':
        if ((state_ & end_x) && !(state_ & end_zero)) {
          state_ += end_zero;
          return action::directive;
        }
        break;
      case '2':
      case '4':
        if (state_ == escape + hex) {
          state_ += b == '2' ? wide : wide + wide4;
          return action::directive;
        }
        break;
      default:
        break;
    }
    if (b >= 'A' && b <= 'I' && state_ == escape + page) {
      code_page_ = b - 0x40;
      state_ += page_letter;
      return action::directive;
    }
    int const value = hex_value(b);
    bool const accepted =
        value >= 0 && ((state_ & (digit_0 | digit_2 | digit_4 | digit_5 | digit_6)) ||
                       ((state_ & hex) && (state_ & head_closed) && !(state_ & run_escape)) ||
                       ((state_ & wide) && (state_ & digit_1)) || ((state_ & wide4) && (state_ & digit_3)));
    if (accepted) return take_digit(static_cast<std::uint32_t>(value));
    return action::malformed;
  }

  action take_digit(std::uint32_t value) noexcept {
    accumulator_ = accumulator_ * 16 + value;
    state_ += digit_0 << k_;
    bool group_complete = false;
    if (k_ == 1) {
      if (!(state_ & wide)) {
        point_ = accumulator_;  // the \X\hh character
        directive_done();
        return action::code_point;
      }
      k_ = 2;
    } else if (k_ == 3) {
      if (state_ & wide4) {
        k_ = 4;
      } else {
        group_complete = true;
      }
    } else if (k_ == 7) {
      group_complete = true;
    } else {
      ++k_;
    }
    if (!group_complete) return action::digit;
    point_ = accumulator_;
    state_ = (state_ & ~static_cast<std::uint32_t>(all_digits)) | run;
    k_ = 0;
    accumulator_ = 0;
    return action::code_point;
  }

  std::uint32_t state_ = 0;
  unsigned k_ = 0;
  std::uint32_t accumulator_ = 0;
  std::uint32_t point_ = 0;
  int code_page_ = 1;
};

// How far a search for the end of a string literal got in the bytes at hand.
enum class literal_search : std::uint8_t {
  open,       // every byte taken; more must come (or the data end, see at_rest)
  closed,     // at: the first byte after the literal
  malformed,  // at: the byte no rule allows
};

// Takes the bytes [data + at, data + size) into rules until the literal ends or a byte
// is refused; at ends at the byte that decided, or at size. Plain runs cost one word
// test per eight bytes.
inline literal_search find_literal_end(string_literal_rules& rules, char const* data, std::size_t size,
                                       std::size_t& at) noexcept {
  while (at < size) {
    if (rules.plain()) {
      while (size - at >= 8 && lexical::plain_string_bytes(detail::load_le64(data + at))) at += 8;
      if (at == size) break;
    }
    switch (rules.take(static_cast<unsigned char>(data[at]))) {
      case string_literal_rules::action::closed:
        return literal_search::closed;
      case string_literal_rules::action::malformed:
        return literal_search::malformed;
      default:
        ++at;
        break;
    }
  }
  return literal_search::open;
}

}  // namespace quorvane

#endif
