#include <quorvane/parse/spf/lexical_rules.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace quorvane {

namespace {

bool parse_integer(char const* p, char const* end, std::int64_t& value) {
  if (p < end && *p == '+') ++p;
  bool negative = false;
  if (p < end && *p == '-') {
    negative = true;
    ++p;
  }
  if (p == end) return false;
  std::uint64_t magnitude = 0;
  // Up to 19 digits cannot overflow 64 bits: no overflow test per digit there.
  if (end - p <= 19) {
    for (; p < end; ++p) {
      unsigned digit = static_cast<unsigned char>(*p) - static_cast<unsigned>('0');
      if (digit > 9) return false;
      magnitude = magnitude * 10 + digit;
    }
  }
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  for (; p < end; ++p) {
    unsigned digit = static_cast<unsigned char>(*p) - static_cast<unsigned>('0');
    if (digit > 9) return false;
    if (magnitude > (max - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  constexpr std::uint64_t positive_limit = std::numeric_limits<std::int64_t>::max();
  if (negative) {
    if (magnitude > positive_limit + 1) return false;
    // Two's complement negation covers the smallest value without signed overflow.
    value = static_cast<std::int64_t>(~magnitude + 1);
  } else {
    if (magnitude > positive_limit) return false;
    value = static_cast<std::int64_t>(magnitude);
  }
  return true;
}

// A number out of the double range with a negative exponent is too small, not too large:
// it reads as zero instead of failing the whole parse.
bool underflows(char const* p, char const* end) {
  for (; p < end; ++p)
    if (*p == 'E' || *p == 'e') return p + 1 < end && p[1] == '-';
  return false;
}

// Reals whose decimal digits fit 2^53 and whose power of ten is at most 22 are exact
// after one correctly rounded multiplication or division: the same double the general
// conversion gives, without its cost. Anything else (long mantissas, large exponents,
// unusual forms) returns false and takes the general conversion.
bool parse_simple_real(char const* p, char const* end, double& value) {
  static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                      1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  bool const negative = p < end && *p == '-';
  if (negative) ++p;
  std::uint64_t mantissa = 0;
  int digits = 0;
  int scale = 0;
  char const* const integer_start = p;
  for (; p < end && static_cast<unsigned char>(*p - '0') <= 9; ++p) {
    if (++digits > 19) return false;
    mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
  }
  bool any_digit = p != integer_start;
  if (p < end && *p == '.') {
    ++p;
    char const* const fraction_start = p;
    for (; p < end && static_cast<unsigned char>(*p - '0') <= 9; ++p) {
      if (++digits > 19) return false;
      mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
      --scale;
    }
    any_digit = any_digit || p != fraction_start;
  }
  if (!any_digit) return false;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool exponent_negative = false;
    if (p < end && (*p == '+' || *p == '-')) exponent_negative = *p++ == '-';
    char const* const exponent_start = p;
    int exponent = 0;
    for (; p < end && static_cast<unsigned char>(*p - '0') <= 9; ++p) {
      if (p - exponent_start >= 4) return false;
      exponent = exponent * 10 + (*p - '0');
    }
    if (p == exponent_start) return false;
    scale += exponent_negative ? -exponent : exponent;
  }
  if (p != end || mantissa > (std::uint64_t{1} << 53)) return false;
  double result = static_cast<double>(mantissa);
  if (mantissa != 0) {
    if (scale < -22 || scale > 22) return false;
    result = scale < 0 ? result / powers[-scale] : result * powers[scale];
  }
  value = negative ? -result : result;
  return true;
}

char const* skip_blanks(char const* p, char const* end) noexcept {
  while (p != end && lexical::is_whitespace(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// After a "#": digits, then (blanks passed over) the "=" of a statement head.
bool names_a_statement(char const* p, char const* end) noexcept {
  char const* const digits = p;
  while (p != end && static_cast<unsigned char>(*p - '0') <= 9) ++p;
  if (p == digits) return false;
  p = skip_blanks(p, end);
  return p != end && *p == '=';
}

// At the first byte of a word: a section keyword, then (blanks passed over) its ";".
bool marks_a_section(char const* p, char const* end) noexcept {
  for (char const* keyword : {"ENDSEC", "DATA", "END-ISO-10303-21"}) {
    std::size_t const length = std::strlen(keyword);
    if (static_cast<std::size_t>(end - p) <= length || std::memcmp(p, keyword, length) != 0) continue;
    char const* const after = skip_blanks(p + length, end);
    if (after != end && *after == ';') return true;
  }
  return false;
}

}  // namespace

bool holds_statement_start(char const* bytes, std::size_t size) noexcept {
  char const* const end = bytes + size;
  for (char const* p = bytes; p != end; ++p) {
    if (*p == '#') {
      if (names_a_statement(p + 1, end)) return true;
      continue;
    }
    bool const word_starts =
        p == bytes || (!lexical::is_word_byte(static_cast<unsigned char>(p[-1])) && p[-1] != '-');
    if ((*p == 'E' || *p == 'D') && word_starts && marks_a_section(p, end)) return true;
  }
  return false;
}

spf_number parse_spf_number(char const* text, std::size_t length) noexcept {
  spf_number result;
  char const* end = text + length;
  if (parse_integer(text, end, result.integer)) {
    result.type = spf_number::kind::integer;
    return result;
  }
  char const* p = text;
  if (p < end && *p == '+') ++p;
  // from_chars also reads "inf", "infinity" and "nan"; a step file has no such REAL.
  if (p == end || !(*p == '-' || *p == '.' || (*p >= '0' && *p <= '9'))) return result;
  double value = 0.0;
  if (parse_simple_real(p, end, value)) {
    result.type = spf_number::kind::real;
    result.real = value;
    return result;
  }
  auto converted = std::from_chars(p, end, value, std::chars_format::general);
  if (converted.ec == std::errc::result_out_of_range && converted.ptr == end && underflows(p, end))
    value = *p == '-' ? -0.0 : 0.0;
  else if (converted.ec != std::errc() || converted.ptr != end || !std::isfinite(value))
    return result;
  result.type = spf_number::kind::real;
  result.real = value;
  return result;
}

}  // namespace quorvane
