/*
 * Checks the SPF lexical layer against slower reference computations. parse_spf_number is held to
 * a table of expected kinds and values, and to std::from_chars bit for bit. scan_plain_number must
 * either decline with length 0 or agree exactly with parse_spf_number on the text before a
 * delimiter. The byte-class predicates are compared with literal sets over all 256 byte values,
 * and the eight-byte word helpers with byte-by-byte checks in every lane. The pseudo-random sweeps
 * start from fixed seeds, so every failure repeats from run to run.
 */
#include <quorvane/parse/spf/lexical_rules.h>

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <limits>
#include <string>
#include <vector>

namespace {

using quorvane::parse_spf_number;
using quorvane::spf_number;
using quorvane::scan_plain_number;
using quorvane::spf_number_scan;
using quorvane::spf_token_kind;
namespace lexical = quorvane::lexical;

// One row of the parse table. integer is compared only for integer rows and real only for real
// rows, so the field of the other kind is left at 0.
struct number_case {
  char const* name;
  std::string text;
  spf_number::kind type;
  std::int64_t integer;
  double real;
};

// Short aliases so the table rows read as kind names.
constexpr auto integer = spf_number::kind::integer;
constexpr auto real = spf_number::kind::real;
constexpr auto invalid = spf_number::kind::invalid;

// The rows fix the boundaries. int64 max and min stay integers, while one past the maximum
// (9223372036854775808) becomes a real. An underflowing exponent gives a zero of the matching
// sign, but an overflowing exponent is invalid, and so is any spelling of inf or nan. "+-5" is
// accepted as -5, while "++1" is refused.
number_case const number_cases[] = {
    {"zero", "0", integer, 0, 0},
    {"plain", "42", integer, 42, 0},
    {"leading_plus", "+7", integer, 7, 0},
    {"negative", "-13", integer, -13, 0},
    {"plus_then_minus", "+-5", integer, -5, 0},
    {"leading_zeros", "007", integer, 7, 0},
    {"largest", "9223372036854775807", integer, std::numeric_limits<std::int64_t>::max(), 0},
    {"smallest", "-9223372036854775808", integer, std::numeric_limits<std::int64_t>::min(), 0},
    {"one_past_largest_is_real", "9223372036854775808", real, 0, 9223372036854775808.0},
    {"twenty_nines_is_real", "99999999999999999999", real, 0, 1e20},
    {"fixed", "1.5", real, 0, 1.5},
    {"trailing_point", "0.", real, 0, 0.0},
    {"negative_exponent", "-1.5E-3", real, 0, -1.5e-3},
    {"plus_exponent", "1.0E+10", real, 0, 1e10},
    {"lower_case_exponent", "+2.5e2", real, 0, 250.0},
    {"exponent_without_point", "3E2", real, 0, 300.0},
    {"smallest_subnormal_kept", "4.9406564584124654E-324", real, 0, 4.9406564584124654E-324},
    {"underflow_reads_as_zero", "1.0E-999", real, 0, 0.0},
    {"negative_underflow", "-2.5E-400", real, 0, -0.0},
    {"inf", "inf", invalid, 0, 0},
    {"negative_inf", "-inf", invalid, 0, 0},
    {"infinity", "+INFINITY", invalid, 0, 0},
    {"nan", "nan", invalid, 0, 0},
    {"negative_nan", "-NaN", invalid, 0, 0},
    {"overflowing_exponent", "1.0E999", invalid, 0, 0},
    {"lone_plus", "+", invalid, 0, 0},
    {"lone_minus", "-", invalid, 0, 0},
    {"empty", "", invalid, 0, 0},
    {"two_points", "1.2.3", invalid, 0, 0},
    {"letter_after_digits", "12a", invalid, 0, 0},
    {"hex", "0x10", invalid, 0, 0},
    {"two_plus_signs", "++1", invalid, 0, 0},
    {"exponent_cut", "1E", invalid, 0, 0},
    {"slash", "/3", invalid, 0, 0},
};

TEST(parse_spf_number, integers_reals_and_refusals) {
  for (auto const& c : number_cases) {
    // All rows run inside one test, so the row name is attached to any failure in this iteration.
    SCOPED_TRACE(c.name);
    spf_number const n = parse_spf_number(c.text.data(), c.text.size());
    // ASSERT_EQ returns from the whole test on the first wrong kind, so the value checks below
    // never read a field that belongs to another kind.
    ASSERT_EQ(n.type, c.type);
    if (c.type == integer) {
      EXPECT_EQ(n.integer, c.integer);
    }
    if (c.type == real) {
      // EXPECT_DOUBLE_EQ allows a few units in the last place and treats 0.0 and -0.0 as equal, so
      // "negative_underflow" only checks the magnitude here; exact bits are checked by the next
      // test.
      EXPECT_DOUBLE_EQ(n.real, c.real);
    }
  }
}

// Reals must be the very double the general conversion gives (bit for bit, signed
// zeros too), on both sides of every limit of the short decimal path: 19 digits, 2^53,
// powers of ten up to 22, exponent digits.
double converted(std::string const& text) {
  // Reference value: std::from_chars in its default general format gives the correctly rounded
  // double.
  double value = 0.0;
  auto const r = std::from_chars(text.data(), text.data() + text.size(), value);
  // Flags text that from_chars rejects or does not consume whole; the value is still returned and
  // compared.
  EXPECT_TRUE(r.ec == std::errc() && r.ptr == text.data() + text.size()) << text;
  return value;
}

void expect_same_bits(std::string const& text) {
  spf_number const n = parse_spf_number(text.data(), text.size());
  ASSERT_EQ(n.type, real) << text;
  double const expected = converted(text);
  // memcmp compares the object bytes, so 0.0 and -0.0, which == counts as equal, must match in
  // sign too.
  EXPECT_EQ(std::memcmp(&n.real, &expected, sizeof expected), 0)
      << text << ": " << n.real << " instead of " << expected;
}

// The fixed list straddles the limits. 9007199254740992 is 2^53, and its neighbour ending in 3 is
// not representable and must round. 1.0E22 sits inside the power-of-ten range and 1.0E23 outside
// it. There are 19- and 20-digit mantissas, zeros with huge exponents ("0E999", "-0E-999"), and
// forms with no digits on one side of the point (".5", "1.e5").
TEST(parse_spf_number, reals_equal_the_general_conversion_bit_for_bit) {
  char const* const texts[] = {
      "0.1", "0.2", "0.3", "-0.0", "0.0", "-0.", ".5", "-.5", "1.e5", "1.0E-22", "1.0E22", "1.0E23",
      "1.0E-23", "123456789.0E-22", "9007199254740992.0", "9007199254740993.0", "9007199254740991.5",
      "1234567890123456789.0", "12345678901234567890.0", "0.1234567890123456789", "4.35", "2.675",
      "0.000000000000000000001", "17976931348623157.0E292", "5.0E-324", "1E0000", "1E+0022", "-3.14159265358979",
      "1.7976931348623157E308", "2.2250738585072014E-308", "0E999", "-0E-999", "25.4", "0.3048", "1000000.0"};
  // Each text must parse as a real whose bits equal the from_chars result.
  for (char const* text : texts) expect_same_bits(text);

  // A deterministic sweep over mantissas of 1 to 20 digits and exponents around the
  // limits, in fixed and scientific form.
  std::uint64_t state = 12345;
  // Each iteration advances a 64-bit linear congruential state. Unsigned arithmetic wraps modulo
  // 2^64, and the seed 12345 makes the 20000 texts the same on every run.
  for (int i = 0; i < 20000; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // (state >> 33) % 20 lies in 0..19, so mantissas have 1 to 20 digits.
    int const digits = 1 + static_cast<int>((state >> 33) % 20);
    std::string mantissa;
    std::uint64_t bits = state;
    // Dividing alone would leave only zeros once bits is used up; adding a multiple of state keeps
    // the later digits varied.
    for (int d = 0; d < digits; ++d) {
      mantissa += static_cast<char>('0' + (bits % 10));
      bits = bits / 10 + (state >> 7) * (d + 1);
    }
    // point lies in 0..digits. For example, 3 digits with point 0 give ".xyz", and point 3 gives
    // "xyz.", so both bare-point forms are covered.
    int const point = static_cast<int>((state >> 13) % static_cast<std::uint64_t>(digits + 1));
    std::string text = ((state >> 3) & 1) ? "-" : "";
    text += mantissa.substr(0, static_cast<std::size_t>(point)) + "." + mantissa.substr(static_cast<std::size_t>(point));
    if ((state >> 5) & 1) {
      // (state >> 40) % 61 is 0..60, so the exponent is -30..30, crossing the power-of-ten limit
      // of 22 on both sides.
      int const exponent = static_cast<int>((state >> 40) % 61) - 30;
      text += "E" + std::to_string(exponent);
    }
    expect_same_bits(text);
  }
}

// The bytes after the first two spell ";nan", which would make the token invalid if they were
// read, so getting integer 12 shows the parser stops at the given size.
TEST(parse_spf_number, reads_only_the_given_length) {
  std::string const text = "12;nan";
  spf_number const n = parse_spf_number(text.data(), 2);
  EXPECT_EQ(n.type, integer);
  EXPECT_EQ(n.integer, 12);
}

// The one-pass scan over the bytes at hand either declines or gives exactly the token
// parse_spf_number reads up to the delimiter: same kind, same integer, same double bits.
void expect_scan_agrees(std::string const& text, char delimiter) {
  // A digit after the delimiter gives the scanner bytes past the token, so it must stop at the
  // delimiter rather than at the buffer end.
  std::string const bytes = text + delimiter + "9";
  spf_number_scan const scan = scan_plain_number(bytes.data(), bytes.data() + bytes.size());
  // Declining is always allowed; only a token the scanner claims is compared.
  if (scan.length == 0) return;
  ASSERT_EQ(scan.length, text.size()) << text;
  spf_number const n = parse_spf_number(text.data(), text.size());
  ASSERT_EQ(scan.number.type, n.type) << text;
  // The integer and real fields are both compared whatever the kind, so the scan must fill its
  // unused field exactly as parse_spf_number does.
  EXPECT_EQ(scan.number.integer, n.integer) << text;
  EXPECT_EQ(std::memcmp(&scan.number.real, &n.real, sizeof n.real), 0) << text;
}

// The inputs are the table texts, a list of boundary texts and a sweep; each one is tried with six
// different delimiters.
TEST(scan_plain_number, agrees_with_the_general_rules_or_declines) {
  std::vector<std::string> texts;
  for (auto const& c : number_cases) texts.push_back(c.text);
  for (char const* t : {"0", "-0", "-0.", "0.", "7", "-7", "1.5", "6.21E-03", "-1080.41", "1E5", "1e-5", "1.E+2",
                        "999999999999999999", "-999999999999999999", "1000000000000000000", "9223372036854775807",
                        "9007199254740993.", "9007199254740992.", "1.0E22", "1.0E23", "1.0E-22", "1.0E-23",
                        "0E999", "1E999", "1E1234", "12.5E", "-", "-.", "-E5", ".E5", "1..2", "1.2.3"})
    texts.push_back(t);
  std::uint64_t state = 99;
  for (int i = 0; i < 20000; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    int const digits = 1 + static_cast<int>((state >> 33) % 20);
    std::string text = ((state >> 3) & 1) ? "-" : "";
    std::uint64_t bits = state;
    // point lies in 0..digits+1, but the loop only inserts it at an index below digits, so point
    // values of digits and digits+1 give texts with no point at all. Point 0 gives a leading ".".
    int const point = static_cast<int>((state >> 13) % static_cast<std::uint64_t>(digits + 2));
    for (int d = 0; d < digits; ++d) {
      if (d == point) text += '.';
      text += static_cast<char>('0' + (bits % 10));
      bits = bits / 10 + (state >> 7) * static_cast<std::uint64_t>(d + 1);
    }
    // Optional exponent with "E" or "e" at random, in the range -30..30.
    if ((state >> 5) & 1) text += ((state >> 6) & 1 ? "E" : "e") + std::to_string(static_cast<int>((state >> 40) % 61) - 30);
    texts.push_back(text);
  }
  for (std::string const& text : texts) {
    for (char delimiter : {',', ')', ';', '(', '=', '/'}) expect_scan_agrees(text, delimiter);
  }
}

TEST(scan_plain_number, takes_common_forms_and_declines_what_it_cannot_settle) {
  struct row {
    char const* name;
    std::string bytes;
    std::size_t length;
  };
  // Expected lengths: a claimed token stops before its delimiter, as in "-1080.41)" giving 8. Some
  // texts that parse_spf_number handles are still declined: a number with no delimiter after it, a
  // leading plus, 19 digits, a value above 2^53, 1.0E24, and an exponent of four digits.
  row const rows[] = {
      {"integer", "42,", 2},
      {"negative_real", "-1080.41)", 8},
      {"scientific", "6.21E-03)", 8},
      {"point_only", "0.,", 2},
      {"no_delimiter_in_reach", "1.5", 0},
      {"whitespace_inside", "1 5,", 0},
      {"leading_plus", "+1,", 0},
      {"lone_sign", "-,", 0},
      {"letter_after_digits", "12a,", 0},
      {"nineteen_digits", "1234567890123456789,", 0},
      {"above_two_to_53", "9007199254740993.,", 0},
      {"large_power", "1.0E24,", 0},
      {"four_exponent_digits", "1E0005,", 0},
      {"empty", "", 0},
  };
  for (row const& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(scan_plain_number(r.bytes.data(), r.bytes.data() + r.bytes.size()).length, r.length);
  }
}

TEST(lexical_classes, whitespace_is_exactly_six_bytes) {
  for (int b = 0; b < 256; ++b) {
    unsigned char const c = static_cast<unsigned char>(b);
    // Exactly space, tab, line feed, vertical tab, form feed and carriage return; NUL and bytes
    // 0x80 and above are not whitespace.
    bool const expected = c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    EXPECT_EQ(lexical::is_whitespace(c), expected) << b;
  }
}

TEST(lexical_classes, delimiters_and_single_characters) {
  // The two sets overlap only partly: '/' and '#' are delimiters but not single characters, while
  // '$' and '*' are single characters but not delimiters.
  std::string const delimiters = "(),/;=#";
  std::string const singles = "()=,;$*";
  for (int b = 0; b < 256; ++b) {
    unsigned char const c = static_cast<unsigned char>(b);
    EXPECT_EQ(lexical::is_delimiter(c), delimiters.find(static_cast<char>(c)) != std::string::npos) << b;
    EXPECT_EQ(lexical::is_single_character(c),
              c != 0 && singles.find(static_cast<char>(c)) != std::string::npos)
        << b;
  }
}

// Only the first byte decides the kind. A quote starts a string, a double quote a binary, '.' an
// enumeration, '#' an instance name and letters a keyword. Every other byte, including digits,
// signs, '_', '/' and high bytes, is classed as number.
TEST(lexical_classes, first_byte_decides_the_token_kind) {
  struct kind_case {
    char first;
    spf_token_kind kind;
  };
  kind_case const cases[] = {
      {'(', spf_token_kind::single_character}, {'$', spf_token_kind::single_character},
      {'*', spf_token_kind::single_character}, {'\'', spf_token_kind::string},
      {'"', spf_token_kind::binary},           {'.', spf_token_kind::enumeration},
      {'#', spf_token_kind::instance_name},    {'I', spf_token_kind::keyword},
      {'z', spf_token_kind::keyword},          {'7', spf_token_kind::number},
      {'-', spf_token_kind::number},           {'+', spf_token_kind::number},
      {'_', spf_token_kind::number},           {'/', spf_token_kind::number},
      {'\xC3', spf_token_kind::number},        {'\xFF', spf_token_kind::number},
  };
  for (auto const& c : cases)
    EXPECT_EQ(quorvane::classify_token_start(static_cast<unsigned char>(c.first)), c.kind)
        << static_cast<int>(static_cast<unsigned char>(c.first));
}

// Starts from lexical::ones times filler, clears the byte at 8 * position bits and puts byte
// there; position 0 is the lowest byte.
std::uint64_t word_with(unsigned char byte, unsigned position, unsigned char filler) {
  std::uint64_t w = lexical::ones * filler;
  w &= ~(std::uint64_t{0xFF} << (8 * position));
  return w | (std::uint64_t{byte} << (8 * position));
}

// The eight-byte tests may send harmless groups to the one-byte path, but must never
// let a byte through that ends or changes a token, in any position.
TEST(lexical_classes, eight_byte_tests_never_miss_a_special_byte) {
  for (int b = 0; b < 256; ++b) {
    unsigned char const c = static_cast<unsigned char>(b);
    // Delimiters, whitespace, the double quote and control bytes below 0x20 must make
    // plain_token_bytes false for both flag values; '.' is required to fail only when the flag is
    // false.
    bool const ends_or_dropped = lexical::is_delimiter(c) || lexical::is_whitespace(c) || c == '"' || c < 0x20;
    bool const string_special = c == '\'' || c == '\\' || c == 0 || c >= 0x80;
    for (unsigned position = 0; position < 8; ++position) {
      std::uint64_t const w = word_with(c, position, 'A');
      if (ends_or_dropped) {
        EXPECT_FALSE(lexical::plain_token_bytes(w, true)) << b << " at " << position;
        EXPECT_FALSE(lexical::plain_token_bytes(w, false)) << b << " at " << position;
      }
      if (c == '.') {
        EXPECT_FALSE(lexical::plain_token_bytes(w, false)) << position;
      }
      // Only the quote, the backslash, 0 and bytes 0x80 and above may count as special inside a
      // string.
      EXPECT_EQ(lexical::plain_string_bytes(w), !string_special) << b << " at " << position;
      bool const printable = c >= 0x20 && c <= 0x7E && c != '\'' && c != '\\';
      EXPECT_EQ(lexical::printable_string_bytes(w), printable) << b << " at " << position;
      // Two special bytes in one word: the lower one must not hide the higher one.
      EXPECT_EQ(lexical::printable_string_bytes(w & ~(std::uint64_t{0xFF} << 8 * ((position + 3) % 8))), false);
    }
  }
}

// Byte k goes to bits 8k..8k+7 whatever the host byte order, so the lane numbering matches
// word_with.
std::uint64_t le_word(unsigned char const* bytes) {
  std::uint64_t w = 0;
  for (unsigned k = 0; k < 8; ++k) w |= std::uint64_t{bytes[k]} << (8 * k);
  return w;
}

// The eight-byte digit run against a byte-by-byte count, for runs of every length
// followed by every byte, and for digits behind bytes of 0x80 and above.
TEST(lexical_classes, leading_digits_match_a_byte_by_byte_count) {
  std::uint64_t state = 7;
  for (int i = 0; i < 200000; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    unsigned char bytes[8];
    // run_length is 0..8. The first run_length bytes are digits and the rest are arbitrary bytes r
    // >> 5, which may be digits themselves, so the reference count can exceed run_length.
    unsigned const run_length = static_cast<unsigned>((state >> 20) % 9);
    for (unsigned k = 0; k < 8; ++k) {
      std::uint64_t const r = (state >> (3 * k)) ^ (state >> 41);
      bytes[k] = k < run_length ? static_cast<unsigned char>('0' + r % 10) : static_cast<unsigned char>(r >> 5);
    }
    std::uint64_t const w = le_word(bytes);
    unsigned count = 0;
    std::uint32_t value = 0;
    while (count < 8 && bytes[count] >= '0' && bytes[count] <= '9') value = value * 10 + (bytes[count++] - '0');
    lexical::digit_run const run = lexical::leading_digits(w);
    ASSERT_EQ(run.count, count) << std::string(reinterpret_cast<char const*>(bytes), 8);
    // The value is compared only for a non-empty run; for an empty run the test leaves it
    // unchecked.
    if (count != 0) {
      ASSERT_EQ(run.value, value) << std::string(reinterpret_cast<char const*>(bytes), 8);
    }
  }
  struct row {
    char const* name;
    char const bytes[9];
    unsigned count;
    std::uint32_t value;
  };
  // Bytes on both sides of the digit range are covered: '/' sits just below '0', so "/0000000"
  // gives count 0, and ':' sits just above '9', so "12:45678" gives 2. "0010)..." gives count 4
  // and value 10, with leading zeros counted.
  row const rows[] = {{"seven_digits", "1234567,", 7, 1234567}, {"eight_digits", "99999999", 8, 99999999},
                      {"leading_zeros", "0010)...", 4, 10},     {"none", ",1234567", 0, 0},
                      {"colon_after", "12:45678", 2, 12},        {"slash_before_zero", "/0000000", 0, 0},
                      {"high_byte_after", "7\xB0\xFF" "12345", 1, 7}};
  for (row const& r : rows) {
    SCOPED_TRACE(r.name);
    std::uint64_t const w = le_word(reinterpret_cast<unsigned char const*>(r.bytes));
    lexical::digit_run const run = lexical::leading_digits(w);
    EXPECT_EQ(run.count, r.count);
    if (r.count != 0) {
      EXPECT_EQ(run.value, r.value);
    }
  }
}

TEST(lexical_classes, common_token_text_takes_the_eight_byte_path) {
  // Each text is exactly eight bytes: letters, digits, a number with point, exponent and
  // underscore, letters with '+', and four two-byte UTF-8 sequences. With the flag true, '.'
  // passes, unlike the false case checked above.
  for (std::string text : {"IFCWALLS", "12345678", "1.5E-3_A", "ABC_DEF+", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"}) {
    std::uint64_t w = 0;
    for (unsigned i = 0; i < 8; ++i) w |= std::uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
    EXPECT_TRUE(lexical::plain_token_bytes(w, true)) << text;
  }
}

}  // namespace
