/*
 * Checks that encode_spf_string and a character_encoder converted to string give the same quoted
 * SPF literal for UTF-8 input. A table fixes the exact escape forms. read_back is a strict decoder
 * that accepts only those forms, and round trips over fixed and generated texts must return the
 * input code points unchanged.
 */
#include <quorvane/parse/spf/string_encoder.h>

#include <quorvane/parse/spf/text_codecs.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using quorvane::character_encoder;
using quorvane::encode_spf_string;

// Builds test input from code points, so that non-ASCII cases need no hand-written UTF-8 bytes.
std::string utf8(std::u32string const& code_points) { return quorvane::convert_utf8(code_points); }

struct encode_case {
  char const* name;
  std::string text;  // UTF-8
  std::string literal;
};

class encoder : public ::testing::TestWithParam<encode_case> {};

TEST_P(encoder, writes_the_literal) {
  EXPECT_EQ(encode_spf_string(GetParam().text), GetParam().literal);
  EXPECT_EQ(static_cast<std::string>(character_encoder(GetParam().text)), GetParam().literal);
}

INSTANTIATE_TEST_SUITE_P(
    cases, encoder,
    ::testing::Values(
        encode_case{"empty", "", "''"},
        encode_case{"plain", "abc", "'abc'"},
        encode_case{"apostrophe_doubled", "it's", "'it''s'"},
        encode_case{"backslash_doubled", "a\\b", "'a\\\\b'"},
        encode_case{"letters_keep_case", "IfcWall wall", "'IfcWall wall'"},
        encode_case{"space_and_tilde_literal", " ~", "' ~'"},
        encode_case{"e_acute", utf8(U"\u00E9"), "'\\X2\\00E9\\X0\\'"},
        encode_case{"run_then_printable", utf8(U"\u00C4\u00D6!"), "'\\X2\\00C400D6\\X0\\!'"},
        encode_case{"adjacent_share_a_run", utf8(U"\u00E4\u00F6"), "'\\X2\\00E400F6\\X0\\'"},
        encode_case{"line_feed", "\n", "'\\X2\\000A\\X0\\'"},
        encode_case{"tab_inside", "a\tb", "'a\\X2\\0009\\X0\\b'"},
        encode_case{"del", "\x7F", "'\\X2\\007F\\X0\\'"},
        encode_case{"quote_after_run", utf8(U"\u00E9'"), "'\\X2\\00E9\\X0\\'''"},
        encode_case{"backslash_before_run", utf8(U"\\\u00E9"), "'\\\\\\X2\\00E9\\X0\\'"},
        encode_case{"largest_two_byte_form", utf8(U"\uFFFF"), "'\\X2\\FFFF\\X0\\'"},
        encode_case{"astral_switches_whole_text", utf8(U"x\U0001F600"), "'x\\X4\\0001F600\\X0\\'"},
        encode_case{"astral_widens_every_run", utf8(U"\u00E9-\U0001F600"),
                    "'\\X4\\000000E9\\X0\\-\\X4\\0001F600\\X0\\'"},
        encode_case{"invalid_utf8_dropped", std::string("a\xC3" "Ab"), "'ab'"},
        encode_case{"lone_continuation_dropped", std::string("\x80q"), "'q'"}),
    [](auto const& info) { return std::string(info.param.name); });

// Reads back the forms the encoder writes (doubled quote and backslash, "\X2\" and
// "\X4\" runs closed by "\X0\") and nothing else, so any other output fails.
std::u32string read_back(std::string const& literal) {
  if (literal.size() < 2 || literal.front() != '\'' || literal.back() != '\'') {
    throw std::runtime_error("not quoted: " + literal);
  }
  std::string const body = literal.substr(1, literal.size() - 2);
  std::u32string out;
  std::size_t i = 0;
  // compare stops at the end of body, so a pattern that would run past the end never matches.
  auto starts = [&](char const* s) { return body.compare(i, std::char_traits<char>::length(s), s) == 0; };
  while (i < body.size()) {
    char c = body[i];
    // With a signed char, bytes 0x80 and above are negative and fail c < 0x20; with an unsigned
    // char they fail c > 0x7E.
    if (c < 0x20 || c > 0x7E) throw std::runtime_error("unprintable byte in " + literal);
    if (c == '\'') {
      if (!starts("''")) throw std::runtime_error("lone quote in " + literal);
      out.push_back('\'');
      i += 2;
    } else if (starts("\\\\")) {
      out.push_back('\\');
      i += 2;
    } else if (starts("\\X2\\") || starts("\\X4\\")) {
      // body[i + 2] is the digit after X: 2 gives four hex digits per code point and 4 gives
      // eight.
      std::size_t width = body[i + 2] == '2' ? 4 : 8;
      i += 4;
      while (!starts("\\X0\\")) {
        if (i + width > body.size()) throw std::runtime_error("open run in " + literal);
        std::string digits = body.substr(i, width);
        // Only upper-case hex digits are accepted, so lower-case output from the encoder fails the
        // test.
        if (digits.find_first_not_of("0123456789ABCDEF") != std::string::npos) {
          throw std::runtime_error("bad hex digits in " + literal);
        }
        out.push_back(static_cast<char32_t>(std::stoul(digits, nullptr, 16)));
        i += width;
      }
      i += 4;
    } else if (c == '\\') {
      throw std::runtime_error("lone backslash in " + literal);
    } else {
      out.push_back(static_cast<char32_t>(c));
      ++i;
    }
  }
  return out;
}

TEST(encoder_round_trip, every_kind_of_text_reads_back_unchanged) {
  // The texts mix doubled characters, code points with both two-byte and four-byte escapes,
  // control bytes, and 10FFFF, the largest code point.
  std::u32string const texts[] = {
      U"",
      U"plain ASCII, with 'quotes' and \\backslashes\\",
      U"\u00C4rger \u00FCber Stra\u00DFen",
      U"\u4E2D\u6587\uFFFD\u20AC",
      U"\n\r\t\x01\x7F",
      U"emoji \U0001F3D7 and \u00E9 mixed with ''",
      U"\U0010FFFF\U00010000",
      U"'\\'\\",
  };
  for (std::u32string const& text : texts) {
    std::string literal = encode_spf_string(utf8(text));
    EXPECT_EQ(read_back(literal), text) << literal;
  }
}

TEST(encoder_round_trip, generated_texts_read_back_unchanged) {
  // xorshift32 steps from a fixed seed. Texts have n % 23 attempted code points, so lengths range
  // from 0 to 22.
  std::uint32_t x = 88172645u;
  for (int n = 0; n < 300; ++n) {
    std::u32string text;
    for (int k = 0; k < n % 23; ++k) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      char32_t c;
      // x % 4 chooses one of four ranges with equal chance, so every run width and every kind of
      // literal byte appear.
      switch (x % 4) {
        case 0: c = 0x20 + (x >> 8) % 0x5F; break;      // printable, quote and backslash among them
        case 1: c = (x >> 8) % 0x20; break;             // control bytes
        case 2: c = 0x80 + (x >> 8) % 0xFF80; break;    // rest of the basic plane
        default: c = 0x10000 + (x >> 8) % 0x100000; break;
      }
      // NUL and surrogates are skipped; convert_utf8 drops surrogates, as the codec tests require,
      // so they could not come back.
      if (c == 0 || (c >= 0xD800 && c <= 0xDFFF)) continue;
      text.push_back(c);
    }
    std::string literal = encode_spf_string(utf8(text));
    ASSERT_EQ(read_back(literal), text) << literal;
  }
}

}  // namespace
