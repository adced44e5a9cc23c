// The lexical level of step text shared by every scanner: which bytes are whitespace,
// single-character tokens and delimiters, how the first byte of a token decides its
// kind, byte-parallel tests used to run over plain bytes eight at a time, and the
// conversion of a number token's text. Classes are tested on the byte as unsigned char;
// bytes of 0x80 and above belong to no class. Everything here is stateless and may be
// used from any thread.
#ifndef QUORVANE_PARSE_SPF_LEXICAL_RULES_H
#define QUORVANE_PARSE_SPF_LEXICAL_RULES_H

#include <quorvane/parse/core/export.h>

#include <cstddef>
#include <cstdint>

namespace quorvane {
namespace lexical {

constexpr std::uint64_t bit(unsigned char c) { return std::uint64_t{1} << c; }

// Every member of these classes lies below 0x40, so one comparison and one bit test
// classify a byte.
constexpr std::uint64_t whitespace_mask = bit(' ') | bit('\t') | bit('\n') | bit('\r');
constexpr std::uint64_t single_character_mask =
    bit('(') | bit(')') | bit('=') | bit(',') | bit(';') | bit('$') | bit('*');
// The bytes that end every unquoted token.
constexpr std::uint64_t delimiter_mask =
    bit('(') | bit(')') | bit(',') | bit('/') | bit(';') | bit('=');

constexpr bool in_class(std::uint64_t mask, unsigned char c) {
  return c < 64 && ((mask >> c) & 1u) != 0;
}
constexpr bool is_whitespace(unsigned char c) { return in_class(whitespace_mask, c); }
constexpr bool is_single_character(unsigned char c) { return in_class(single_character_mask, c); }
constexpr bool is_delimiter(unsigned char c) { return in_class(delimiter_mask, c); }
constexpr bool is_ascii_letter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Letters, digits and "_", the bytes of a keyword: one table lookup per byte.
struct word_byte_table {
  bool word[256] = {};
  constexpr word_byte_table() {
    for (int c = 0; c < 256; ++c) {
      word[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    }
  }
};
inline constexpr word_byte_table word_bytes{};
constexpr bool is_word_byte(unsigned char c) { return word_bytes.word[c]; }

// Byte-parallel tests on eight bytes held in one little-endian word. Each answers
// exactly whether ANY byte matches; which byte is left to the one-byte path.
constexpr std::uint64_t ones = 0x0101010101010101ull;
constexpr std::uint64_t highs = 0x8080808080808080ull;

constexpr std::uint64_t any_zero_byte(std::uint64_t x) { return (x - ones) & ~x & highs; }
constexpr std::uint64_t any_byte_equal(std::uint64_t x, unsigned char v) {
  return any_zero_byte(x ^ (ones * v));
}
// n at most 128.
constexpr std::uint64_t any_byte_below(std::uint64_t x, unsigned char n) {
  return (x - ones * n) & ~x & highs;
}

// True when none of the eight bytes can end or alter the text of an unquoted token:
// no control byte or whitespace, no delimiter, no double quote, and (unless
// dots_are_text, as in words where "." is part of a real) no full stop. The test is a
// superset ("!", "#", ":", "<" also fail it); a failed word takes the one-byte path.
constexpr bool plain_token_bytes(std::uint64_t x, bool dots_are_text) {
  std::uint64_t const odd = x | ones;  // folds each pair (2k, 2k+1) onto 2k+1
  std::uint64_t hit = any_byte_below(x, 0x20) | any_byte_equal(odd, 0x21) /* space ! */ |
                      any_byte_equal(odd, 0x23) /* " # */ | any_byte_equal(odd, 0x29) /* ( ) */ |
                      any_byte_equal(x, ',') | any_byte_equal(odd, 0x3B) /* : ; */ |
                      any_byte_equal(odd, 0x3D) /* < = */;
  hit |= dots_are_text ? any_byte_equal(x, '/') : any_byte_equal(odd, 0x2F) /* . / */;
  return hit == 0;
}

// True when none of the eight bytes is an apostrophe, a backslash, NUL or 0x80 and
// above: such a run is plain text inside a string literal.
constexpr bool plain_string_bytes(std::uint64_t x) {
  return ((x & highs) | any_zero_byte(x) | any_byte_equal(x, '\'') | any_byte_equal(x, '\\')) == 0;
}

}  // namespace lexical

// What the first byte of a token (after whitespace and comments) makes of it.
enum class spf_token_kind : std::uint8_t {
  end,               // no further token: the data ended
  single_character,  // ( ) = , ; $ *
  string,            // '...'
  binary,            // "..."
  enumeration,       // .X. (logicals too)
  instance_name,     // #123
  keyword,           // a word starting with an ASCII letter
  number,            // any other word
};

constexpr spf_token_kind classify_token_start(unsigned char c) {
  if (lexical::is_single_character(c)) return spf_token_kind::single_character;
  switch (c) {
    case '\'': return spf_token_kind::string;
    case '"': return spf_token_kind::binary;
    case '.': return spf_token_kind::enumeration;
    case '#': return spf_token_kind::instance_name;
    default:
      return lexical::is_ascii_letter(c) ? spf_token_kind::keyword : spf_token_kind::number;
  }
}

// The value of a number token's text.
struct spf_number {
  enum class kind : std::uint8_t { invalid, integer, real };
  kind type = kind::invalid;
  std::int64_t integer = 0;
  double real = 0.0;
};

// Integer: one optional "+", one optional "-", then decimal digits only, fitting a
// signed 64-bit value. Otherwise real: after one optional "+", the whole text is a
// finite number in fixed or scientific notation (so "inf", "nan", "1e999" and hex are
// not numbers). Anything else, a lone sign included, is invalid.
QUORVANE_PARSE_API spf_number parse_spf_number(char const* text, std::size_t length) noexcept;

}  // namespace quorvane

#endif
