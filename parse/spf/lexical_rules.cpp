#include <quorvane/parse/spf/lexical_rules.h>

#include <charconv>
#include <cmath>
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

}  // namespace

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
