/*
 * Table tests for the text conversions. convert_codepage maps an ISO 8859 part and byte to a code
 * point, or throws quorvane::exception with a fixed message. convert_utf8 decodes bytes and drops
 * bad sequences, and encodes code points and drops values that are not scalar values.
 * binary_from_text reads a binary literal into a boost::dynamic_bitset. parse_instance_id accepts
 * only positive names that fit in 32-bit int. throws_exactly checks the exception type and its
 * message together.
 */
#include <quorvane/parse/spf/text_codecs.h>

#include <quorvane/parse/core/exception.h>

#include "support/expect_throw.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>

namespace {

using quorvane::test::throws_exactly;

// Builds byte strings from numbers, since in a literal such as "\xC3A" the hex escape would absorb
// the following hex digits.
std::string bytes(std::initializer_list<unsigned> values) {
  std::string s;
  for (unsigned v : values) s.push_back(static_cast<char>(v));
  return s;
}

// --- ISO 8859 code pages ------------------------------------------------------------

struct codepage_case {
  char const* name;
  int page;
  int ordinal;
  std::uint32_t code_point;  // 0: refused with `message`
  char const* message;
};

class codepage : public ::testing::TestWithParam<codepage_case> {};

TEST_P(codepage, maps_byte_to_code_point) {
  codepage_case const& c = GetParam();
  // A code point of 0 marks a refusal row; no row expects a real mapping to 0, since byte 0 is
  // itself refused.
  if (c.code_point != 0) {
    EXPECT_EQ(quorvane::convert_codepage(c.page, c.ordinal), c.code_point);
  } else {
    EXPECT_TRUE(throws_exactly<quorvane::exception>(
        [&] { quorvane::convert_codepage(c.page, c.ordinal); }, c.message));
  }
}

INSTANTIATE_TEST_SUITE_P(
    iso8859, codepage,
    ::testing::Values(
        codepage_case{"latin1_e_acute", 1, 0xE9, 0xE9, ""},
        codepage_case{"latin1_last_byte", 1, 0xFF, 0xFF, ""},
        codepage_case{"latin1_letter", 1, 'A', 'A', ""},
        codepage_case{"latin2_a_ogonek", 2, 0xA1, 0x104, ""},
        codepage_case{"latin3_h_stroke", 3, 0xA1, 0x126, ""},
        codepage_case{"latin4_a_ogonek", 4, 0xA1, 0x104, ""},
        codepage_case{"cyrillic_er", 5, 0xC0, 0x420, ""},
        codepage_case{"arabic_alef", 6, 0xC7, 0x627, ""},
        codepage_case{"greek_alpha", 7, 0xE1, 0x3B1, ""},
        codepage_case{"hebrew_alef", 8, 0xE0, 0x5D0, ""},
        codepage_case{"hebrew_lrm", 8, 0xFD, 0x200E, ""},
        codepage_case{"latin5_g_breve", 9, 0xD0, 0x11E, ""},
        codepage_case{"latin6_a_ogonek", 10, 0xA1, 0x104, ""},
        codepage_case{"thai_ko_kai", 11, 0xA1, 0xE01, ""},
        codepage_case{"baltic_quote", 13, 0xFF, 0x2019, ""},
        codepage_case{"celtic_b_dot", 14, 0xA1, 0x1E02, ""},
        codepage_case{"latin9_euro", 15, 0xA4, 0x20AC, ""},
        codepage_case{"latin10_euro", 16, 0xA4, 0x20AC, ""},
        codepage_case{"control_bytes_map_to_themselves", 7, 0x85, 0x85, ""},
        codepage_case{"part_12_does_not_exist", 12, 0x41, 0, "Invalid codepage"},
        codepage_case{"part_0", 0, 0x41, 0, "Invalid codepage"},
        codepage_case{"part_17", 17, 0x41, 0, "Invalid codepage"},
        codepage_case{"page_checked_before_ordinal", 12, 300, 0, "Invalid codepage"},
        codepage_case{"ordinal_256", 1, 256, 0, "Invalid character ordinal"},
        codepage_case{"negative_ordinal", 1, -1, 0, "Invalid character ordinal"},
        codepage_case{"byte_0_undefined", 1, 0, 0, "Character not defined"},
        codepage_case{"latin3_gap", 3, 0xA5, 0, "Character not defined"},
        codepage_case{"arabic_gap", 6, 0xA1, 0, "Character not defined"},
        codepage_case{"greek_gap", 7, 0xAE, 0, "Character not defined"},
        codepage_case{"hebrew_gap", 8, 0xFF, 0, "Character not defined"},
        codepage_case{"thai_gap", 11, 0xDB, 0, "Character not defined"}),
    [](auto const& info) { return std::string(info.param.name); });

// Bytes 1 to 0x9F, covering ASCII and the C0 and C1 controls, map to themselves in every existing
// part; byte 0 starts the loop at 1 because it is refused.
TEST(codepage_table, low_half_is_identity_in_every_part) {
  for (int page = 1; page <= 16; ++page) {
    if (page == 12) continue;
    for (int b = 1; b < 0xA0; ++b) {
      ASSERT_EQ(quorvane::convert_codepage(page, b), static_cast<std::uint32_t>(b)) << page << " " << b;
    }
  }
}

// --- UTF-8 ----------------------------------------------------------------------------

struct utf8_case {
  char const* name;
  std::string input;
  std::u32string code_points;
};

class utf8_decode : public ::testing::TestWithParam<utf8_case> {};

TEST_P(utf8_decode, yields_valid_code_points_only) {
  EXPECT_EQ(quorvane::convert_utf8(GetParam().input), GetParam().code_points);
}

INSTANTIATE_TEST_SUITE_P(
    cases, utf8_decode,
    ::testing::Values(
        utf8_case{"ascii", "IfcWall", U"IfcWall"},
        utf8_case{"empty", "", U""},
        utf8_case{"two_byte", bytes({0xC3, 0xA9}), U"\u00E9"},
        utf8_case{"three_byte", bytes({0xE2, 0x82, 0xAC}), U"\u20AC"},
        utf8_case{"four_byte", bytes({0xF0, 0x9F, 0x98, 0x80}), U"\U0001F600"},
        utf8_case{"largest", bytes({0xF4, 0x8F, 0xBF, 0xBF}), U"\U0010FFFF"},
        utf8_case{"mixed", bytes({'a', 0xC3, 0xA4, 'b'}), U"a\u00E4b"},
        utf8_case{"breaking_byte_dropped_with_sequence", bytes({0xC3, 0x41, 'z'}), U"z"},
        utf8_case{"surrogate_dropped", bytes({0xED, 0xA0, 0x80, 'x'}), U"x"},
        utf8_case{"overlong_slash_dropped", bytes({0xC0, 0xAF}), U""},
        utf8_case{"overlong_three_byte_dropped", bytes({0xE0, 0x80, 0xAF}), U""},
        utf8_case{"above_unicode_dropped", bytes({0xF4, 0x90, 0x80, 0x80}), U""},
        utf8_case{"invalid_lead_f5_dropped", bytes({0xF5, 'q'}), U"q"},
        utf8_case{"stray_continuation_dropped", bytes({0x80, 0xBF, 'k'}), U"k"},
        utf8_case{"truncated_at_end_dropped", bytes({'a', 0xE2, 0x82}), U"a"}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(utf8_encode, drops_surrogates_and_values_past_unicode) {
  // Encoding drops the surrogate D800 and 110000 but keeps E9 and 10FFFF, giving the bytes of
  // those two alone.
  std::u32string in = U"a";
  in.push_back(0xD800);
  in.push_back(0x110000);
  in.push_back(0xE9);
  in.push_back(0x10FFFF);
  EXPECT_EQ(quorvane::convert_utf8(in), "a" + bytes({0xC3, 0xA9, 0xF4, 0x8F, 0xBF, 0xBF}));
}

TEST(utf8_round_trip, every_scalar_value_survives_both_ways) {
  std::u32string all;
  // Every code point from 1 up to 0x1FFFF, then every 97th. 10FFFF is appended because the stride
  // may step past it, and surrogates are skipped since encoding drops them.
  for (char32_t c = 1; c <= 0x10FFFF; c += (c < 0x20000 ? 1 : 97)) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    all.push_back(c);
  }
  all.push_back(0x10FFFF);
  // Encodes to UTF-8 and decodes back; both directions must keep every value.
  EXPECT_EQ(quorvane::convert_utf8(quorvane::convert_utf8(all)), all);
}

// --- Binary literals --------------------------------------------------------------------

struct binary_case {
  char const* name;
  std::string text;
  std::string bits;  // most significant first, as boost::dynamic_bitset prints
};

class binary_literal : public ::testing::TestWithParam<binary_case> {};

TEST_P(binary_literal, gives_the_bits) {
  boost::dynamic_bitset<> value = binary_from_text(GetParam().text);
  std::string printed;
  boost::to_string(value, printed);
  EXPECT_EQ(printed, GetParam().bits);
}

INSTANTIATE_TEST_SUITE_P(
    cases, binary_literal,
    ::testing::Values(binary_case{"empty_value", "0", ""},
                      binary_case{"four_bits", "0B", "1011"},
                      binary_case{"one_unused", "15", "101"},
                      binary_case{"two_unused", "23", "11"},
                      binary_case{"three_unused", "3F", "1"},
                      binary_case{"one_unused_e", "1E", "110"},
                      binary_case{"several_digits", "2F0A", "1100001010"},
                      binary_case{"lower_case_digits", "0ab", "10101011"},
                      binary_case{"leading_zero_bits_kept", "001", "00000001"}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(binary_literal_errors, malformed_texts_are_refused) {
  // Refused: the empty text, a count with no digits after it ("1", "2", "3"), a count above 3
  // ("4F", "A0") and a sign.
  for (char const* text : {"", "1", "2", "3", "4F", "A0", "-1"}) {
    EXPECT_TRUE(throws_exactly<quorvane::exception>([&] { binary_from_text(text); },
                                                    "token is not a valid binary sequence"))
        << '"' << text << '"';
  }
}

// Every byte in every place of a four-character literal: the first must count 0-3 unused
// bits, every other must be a hexadecimal digit of either case; nothing else is read as
// some other value.
TEST(binary_literal_errors, every_byte_that_is_no_digit_is_refused_in_every_place) {
  // Each of the 256 bytes replaces one of the four places in "2F0A". Any byte that is a digit for
  // its place must give the same bits as the upper-cased text; every other byte must throw.
  for (int byte = 0; byte < 256; ++byte) {
    for (std::size_t place = 0; place < 4; ++place) {
      std::string text = "2F0A";
      text[place] = static_cast<char>(byte);
      // std::isxdigit receives 0..255, which is within its allowed argument range.
      bool const digit = place == 0 ? byte >= '0' && byte <= '3' : std::isxdigit(byte) != 0;
      if (digit) {
        std::string upper = text;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(binary_from_text(text), binary_from_text(upper)) << byte << " at " << place;
        continue;
      }
      EXPECT_TRUE(throws_exactly<quorvane::exception>([&] { binary_from_text(text); },
                                                      "token is not a valid binary sequence"))
          << byte << " at " << place;
    }
  }
}

// --- Instance names ----------------------------------------------------------------------

struct instance_id_case {
  char const* name;
  std::string text;
  bool valid;
  int value;
};

class instance_id : public ::testing::TestWithParam<instance_id_case> {};

TEST_P(instance_id, parses_positive_32_bit_names_only) {
  instance_id_case const& c = GetParam();
  // The sentinel must survive every refusal, so value is written only on success.
  int value = -12345;
  EXPECT_EQ(quorvane::parse_instance_id(c.text.data(), c.text.size(), value), c.valid);
  EXPECT_EQ(value, c.valid ? c.value : -12345);
}

INSTANTIATE_TEST_SUITE_P(
    cases, instance_id,
    ::testing::Values(instance_id_case{"plain", "12", true, 12},
                      instance_id_case{"plus_sign", "+5", true, 5},
                      instance_id_case{"leading_zeros", "007", true, 7},
                      instance_id_case{"largest", "2147483647", true, 2147483647},
                      instance_id_case{"zero", "0", false, 0},
                      instance_id_case{"zeros", "000", false, 0},
                      instance_id_case{"negative", "-5", false, 0},
                      instance_id_case{"most_negative", "-2147483648", false, 0},
                      instance_id_case{"plus_minus", "+-5", false, 0},
                      instance_id_case{"minus_plus", "-+5", false, 0},
                      instance_id_case{"past_signed_range", "2147483648", false, 0},
                      instance_id_case{"past_32_bits", "4294967296", false, 0},
                      instance_id_case{"wraps_32_bits_to_small", "4294967301", false, 0},
                      instance_id_case{"trailing_letter", "12a", false, 0},
                      instance_id_case{"inner_space", "1 2", false, 0},
                      instance_id_case{"high_byte", "1\xB2", false, 0},
                      instance_id_case{"empty", "", false, 0},
                      instance_id_case{"lone_plus", "+", false, 0},
                      instance_id_case{"lone_minus", "-", false, 0}),
    [](auto const& info) { return std::string(info.param.name); });

}  // namespace
