// Stateless text conversions shared by the step-text reader and writer: UTF-8 to and
// from code points, the ISO 8859 code pages of "\S\" and "\P?\" literals, the bits of a
// binary literal and the digits of an instance name. Every function is re-entrant and
// touches no shared state.
#ifndef QUORVANE_PARSE_SPF_TEXT_CODECS_H
#define QUORVANE_PARSE_SPF_TEXT_CODECS_H

#include <quorvane/parse/core/export.h>

#include <boost/dynamic_bitset.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvane {

// The code point of byte `ordinal` in ISO 8859 part `page`. Throws quorvane::exception
// "Invalid codepage" (page not 1-16, or 12; checked first), "Invalid character ordinal"
// (above 255 taken as unsigned, so negative too) or "Character not defined".
QUORVANE_PARSE_API std::uint32_t convert_codepage(int page, int ordinal);

// UTF-8 to code points. Never fails: stray continuation bytes, invalid lead bytes,
// truncated, overlong, surrogate and out-of-range sequences are dropped silently; a
// byte that breaks a sequence is dropped with it.
QUORVANE_PARSE_API std::u32string convert_utf8(std::string const& text);

// Code points to UTF-8; surrogates and values above 0x10FFFF are dropped silently.
QUORVANE_PARSE_API std::string convert_utf8(std::u32string const& text);

// The digits of an instance name (the text after "#"): one optional "+", then decimal
// digits, the whole text. True with the value for 1 to 2147483647. An instance name is
// a positive number, so "0", any "-" sign (also "+-5"), an empty text or a lone sign,
// any other byte and values past the signed 32-bit range give false.
inline bool parse_instance_id(char const* text, std::size_t length, int& value) {
  std::size_t i = 0;
  if (i < length && text[i] == '+') ++i;
  if (i == length) return false;
  std::uint32_t accumulated = 0;
  for (; i < length; ++i) {
    unsigned digit = static_cast<unsigned char>(text[i]) - static_cast<unsigned>('0');
    if (digit > 9) return false;
    if (accumulated > (0x7FFFFFFFu - digit) / 10) return false;
    accumulated = accumulated * 10 + digit;
  }
  if (accumulated == 0) return false;
  value = static_cast<int>(accumulated);
  return true;
}

}  // namespace quorvane

// The value of a binary literal whose double quotes are already removed: a digit 0-3
// (unused high-order bits of the first hex digit), then hexadecimal digits; bit 0 is the
// last digit's lowest bit. "0" alone is the empty value; "a"-"f" read as "A"-"F".
// Throws quorvane::exception "token is not a valid binary sequence" for an empty text,
// a first character other than 0-3, a single character other than "0", or a character
// after the first that is no hexadecimal digit.
QUORVANE_PARSE_API boost::dynamic_bitset<> binary_from_text(std::string const& text);

#endif
