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
#include <cstring>

namespace quorvane {
namespace lexical {

constexpr std::uint64_t bit(unsigned char c) { return std::uint64_t{1} << c; }

// Every member of these classes lies below 0x40, so one comparison and one bit test
// classify a byte.
// Blanks between tokens: space, tab, line feed, carriage return, and the vertical tab
// and form feed that the text's grammar counts among them too (else a form feed after a
// keyword would stay in its name).
constexpr std::uint64_t whitespace_mask =
    bit(' ') | bit('\t') | bit('\n') | bit('\v') | bit('\f') | bit('\r');
constexpr std::uint64_t single_character_mask =
    bit('(') | bit(')') | bit('=') | bit(',') | bit(';') | bit('$') | bit('*');
// The bytes that end every unquoted token. "#" is no byte of a keyword, number,
// enumeration or binary: a token that ran on into it (whitespace is dropped inside
// tokens) would swallow the instance name that follows, and with it a statement.
constexpr std::uint64_t delimiter_mask =
    bit('(') | bit(')') | bit(',') | bit('/') | bit(';') | bit('=') | bit('#');

constexpr bool in_class(std::uint64_t mask, unsigned char c) {
  return c < 64 && ((mask >> c) & 1u) != 0;
}
// The classes above and the keyword bytes (letters, digits, "_") as one flag byte per
// byte value: a class test is one table load.
struct byte_class_table {
  static constexpr std::uint8_t whitespace = 1, single_character = 2, delimiter = 4, word = 8;
  std::uint8_t flags[256] = {};
  constexpr byte_class_table() {
    for (int b = 0; b < 256; ++b) {
      auto const c = static_cast<unsigned char>(b);
      bool const is_word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
      flags[b] = static_cast<std::uint8_t>((in_class(whitespace_mask, c) ? whitespace : 0) |
                                           (in_class(single_character_mask, c) ? single_character : 0) |
                                           (in_class(delimiter_mask, c) ? delimiter : 0) | (is_word ? word : 0));
    }
  }
};
inline constexpr byte_class_table byte_classes{};

constexpr bool is_whitespace(unsigned char c) { return (byte_classes.flags[c] & byte_class_table::whitespace) != 0; }
constexpr bool is_single_character(unsigned char c) {
  return (byte_classes.flags[c] & byte_class_table::single_character) != 0;
}
constexpr bool is_delimiter(unsigned char c) { return (byte_classes.flags[c] & byte_class_table::delimiter) != 0; }
constexpr bool is_ascii_letter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Right after a binary's closing double quote, the bytes that would run the token on
// rather than end it: any byte that is no blank, delimiter, quote of either kind, "$"
// or "*". A binary followed by one of them does not end at its closing quote.
constexpr bool runs_on_after_binary(unsigned char c) {
  return !is_whitespace(c) && !is_delimiter(c) && c != '"' && c != '\'' && c != '$' && c != '*';
}

// Where a token that is no string, instance name or single character ends, found by
// every scanner alike. Any such token but a binary runs on to the next delimiter,
// whatever its bytes (blanks and quotes included). A binary holds every byte up to its
// closing double quote (delimiters, "#" and "/*" included: they make it no binary, never
// end it early) and ends there, unless a byte that runs it on follows: then it goes on
// to the next delimiter as any other token does, and is no binary either.
enum class token_phase : std::uint8_t {
  unquoted,       // running on to the next delimiter
  in_binary,      // inside a binary's quotes
  binary_closed,  // right after a binary's closing quote
};

// The phase a token begins in after its first byte.
constexpr token_phase token_phase_after(unsigned char first) {
  return first == '"' ? token_phase::in_binary : token_phase::unquoted;
}

// Steps over the token's bytes in [p, end) from `phase`: returns where the token ends
// (its last byte is the one before) with ended set; else end, with ended false and
// `phase` where the token stands at end, so that a search can go on in the bytes after.
// A binary closed by the last byte before end is not ended yet: the next byte decides.
inline char const* token_end(token_phase& phase, char const* p, char const* end, bool& ended) noexcept {
  if (phase == token_phase::in_binary) {
    auto const* quote = static_cast<char const*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
    if (quote == nullptr) {
      ended = false;
      return end;
    }
    p = quote + 1;
    phase = token_phase::binary_closed;
  }
  if (phase == token_phase::binary_closed) {
    if (p == end) {
      ended = false;
      return end;
    }
    if (!runs_on_after_binary(static_cast<unsigned char>(*p))) {
      ended = true;
      return p;
    }
    phase = token_phase::unquoted;
  }
  while (p != end && !is_delimiter(static_cast<unsigned char>(*p))) ++p;
  ended = p != end;
  return p;
}

// Letters, digits and "_", the bytes of a keyword.
constexpr bool is_word_byte(unsigned char c) { return (byte_classes.flags[c] & byte_class_table::word) != 0; }

// A cheap hash of a keyword's bytes for small caches of recent keywords; the top bits
// are the best mixed. Keywords mostly share their first bytes ("IFC..."), so the last
// eight are taken.
inline std::uint64_t keyword_hash(char const* text, std::size_t length) {
  std::uint64_t x = length;
  if (length >= 8) {
    std::uint64_t tail;
    std::memcpy(&tail, text + length - 8, sizeof tail);
    x ^= tail;
  } else {
    for (std::size_t i = 0; i < length; ++i) x = x * 31 + static_cast<unsigned char>(text[i]);
  }
  return x * 0x9E3779B97F4A7C15ull;
}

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

// True when none of the eight bytes is a blank, another control byte or a double quote:
// such a run is plain text inside a binary's quotes.
constexpr bool plain_binary_bytes(std::uint64_t x) { return (any_byte_below(x, 0x21) | any_byte_equal(x, '"')) == 0; }

// True when none of the eight bytes is an apostrophe, a backslash, NUL or 0x80 and
// above: such a run is plain text inside a string literal.
constexpr bool plain_string_bytes(std::uint64_t x) {
  return ((x & highs) | any_zero_byte(x) | any_byte_equal(x, '\'') | any_byte_equal(x, '\\')) == 0;
}

// The run of decimal digits that starts eight bytes (the byte at the lowest address
// first): how many there are (0 to 8) and, when there is at least one, their value.
// Bytes after the run do not matter.
struct digit_run {
  unsigned count = 0;
  std::uint32_t value = 0;
};

inline digit_run leading_digits(std::uint64_t x) {
  // A byte >= 0x80 may carry into the next byte's test, but only past the first
  // non-digit, which ends the run anyway.
  std::uint64_t const at_least_zero = x + ones * (0x80 - '0');
  std::uint64_t const above_nine = x + ones * (0x80 - '9' - 1);
  std::uint64_t const others = ~(at_least_zero & ~above_nine & ~x) & highs;
  digit_run run;
  run.count = others == 0 ? 8u : static_cast<unsigned>(__builtin_ctzll(others)) / 8u;
  if (run.count == 0) return run;
  // The digits moved to the top bytes, zeros below acting as leading zeros, then
  // combined pairwise: 2 digits per 16 bits, 4 per 32, 8 in all.
  std::uint64_t v = x << (8 * (8 - run.count));
  v = ((v & 0x0F0F0F0F0F0F0F0Full) * 2561) >> 8;
  v = ((v & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
  v = ((v & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32;
  run.value = static_cast<std::uint32_t>(v);
  return run;
}

// True when all eight bytes are printable ASCII (0x20 to 0x7E) other than an apostrophe
// or a backslash: text that every decoding mode delivers unchanged.
constexpr bool printable_string_bytes(std::uint64_t x) {
  return ((x & highs) | any_byte_below(x, 0x20) | any_byte_equal(x, 0x7F) | any_byte_equal(x, '\'') |
          any_byte_equal(x, '\\')) == 0;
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

// Stray tokens between statements. A string or a binary holds every byte up to its
// closing quote, so a stray quote takes in whatever follows it, statements too; no other
// token runs over a ";". Such a token that holds a ";", or that the end of the input cuts
// (it may hold one in bytes that are not there), can have taken a statement in and is
// refused; one that holds neither hides nothing and is skipped as any stray token is.
// Whether a binary's text is a valid one does not matter here.
constexpr bool runs_to_a_closing_quote(spf_token_kind kind) {
  return kind == spf_token_kind::string || kind == spf_token_kind::binary;
}
inline bool holds_statement_end(char const* bytes, std::size_t size) noexcept {
  return size != 0 && std::memchr(bytes, ';', size) != nullptr;
}
// Inside the list of a stray keyword (a line that lost its "#id=", a header entity of
// another kind) a quoted value may hold a ";" as text ('s;)'), as values in lists do. It
// can have taken statements in when its bytes also hold what begins one: an instance
// name and its "=", or ENDSEC, DATA or END-ISO-10303-21 standing as a word before its
// ";" (blanks between dropped, as the lexer drops them).
QUORVANE_PARSE_API bool holds_statement_start(char const* bytes, std::size_t size) noexcept;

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

// A number token read straight from the bytes at hand, in one pass: the token runs from
// begin to the first delimiter before end. length is 0 when the bytes do not settle it
// cheaply (no delimiter before end, a byte outside plain decimal notation, a leading
// "+", more than 18 significant digits, a large power of ten); the caller then reads the
// token by the general rules. Otherwise number is exactly what parse_spf_number gives
// for the token's text.
struct spf_number_scan {
  std::size_t length = 0;
  spf_number number;
};

inline spf_number_scan scan_plain_number(char const* const begin, char const* const end) noexcept {
  // Exact powers of ten: one correctly rounded multiplication or division by one of them
  // gives the same double as the general conversion for mantissas up to 2^53.
  static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                      1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  spf_number_scan out;
  char const* p = begin;
  bool const negative = p < end && *p == '-';
  if (negative) ++p;
  std::uint64_t mantissa = 0;
  char const* const integer_start = p;
  for (; p < end; ++p) {
    unsigned const digit = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
    if (digit > 9) break;
    mantissa = mantissa * 10 + digit;
  }
  std::ptrdiff_t digits = p - integer_start;
  // 18 digits stay below 2^63: no overflow to test on the way.
  if (p == end || digits > 18) return out;
  if (lexical::is_delimiter(static_cast<unsigned char>(*p))) {
    if (digits == 0) return out;
    out.number.type = spf_number::kind::integer;
    out.number.integer = negative ? -static_cast<std::int64_t>(mantissa) : static_cast<std::int64_t>(mantissa);
    out.length = static_cast<std::size_t>(p - begin);
    return out;
  }
  int scale = 0;
  if (*p == '.') {
    char const* const fraction_start = ++p;
    for (; p < end; ++p) {
      unsigned const digit = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
      if (digit > 9) break;
      mantissa = mantissa * 10 + digit;
    }
    std::ptrdiff_t const fraction_digits = p - fraction_start;
    digits += fraction_digits;
    if (digits > 18) return out;
    scale = -static_cast<int>(fraction_digits);
  }
  if (digits == 0 || p == end) return out;
  if (*p == 'E' || *p == 'e') {
    ++p;
    bool exponent_negative = false;
    if (p < end && (*p == '+' || *p == '-')) exponent_negative = *p++ == '-';
    char const* const exponent_start = p;
    int exponent = 0;
    for (; p < end && p - exponent_start < 3; ++p) {
      unsigned const digit = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
      if (digit > 9) break;
      exponent = exponent * 10 + static_cast<int>(digit);
    }
    if (p == exponent_start) return out;
    scale += exponent_negative ? -exponent : exponent;
  }
  if (p == end || !lexical::is_delimiter(static_cast<unsigned char>(*p))) return out;
  if (mantissa > (std::uint64_t{1} << 53)) return out;
  double result = static_cast<double>(mantissa);
  if (mantissa != 0) {
    if (scale < -22 || scale > 22) return out;
    result = scale < 0 ? result / powers[-scale] : result * powers[scale];
  }
  out.number.type = spf_number::kind::real;
  out.number.real = negative ? -result : result;
  out.length = static_cast<std::size_t>(p - begin);
  return out;
}

}  // namespace quorvane

#endif
