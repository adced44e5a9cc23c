/*
 * Runs the string-literal decoder over every byte source type, checking its UTF-8 output, the
 * cursor position it leaves, the warnings it logs and the exceptions it raises. Each case places
 * the lexer cursor just past the opening apostrophe, then either converts the decoder to a string
 * or calls skip(), which must stop at the same place. Cases cover doubled apostrophes, the shift,
 * page, hex and ignored directives, malformed directives, data ending inside a literal, and the
 * output modes. The mode and substitution character are static per source type, so the fixture
 * saves and restores them around each test.
 */
#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/spf/character_decoder.h>

#include "lexer_sources.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using quorvane::character_decoder;
using quorvane_test::lexer_over;
using quorvane::test::throws_exactly;

// Literals are written with their opening apostrophe; every case also runs after a
// prefix of blanks that puts the literal across the first 512-byte page border.
constexpr std::size_t kPageCrossingPrefix = 507;

// A typed fixture with one instantiation per byte source type R.
template <typename R>
class decoder_test : public ::testing::Test {
 protected:
  // Restores the process-wide mode of this source's decoders after each test.
  decoder_test()
      : saved_mode_(character_decoder<R>::mode),
        saved_substitute_(character_decoder<R>::substitution_character) {}
  // Restoring here keeps a mode set by one test from leaking into later tests for the same source.
  ~decoder_test() override {
    character_decoder<R>::mode = saved_mode_;
    character_decoder<R>::substitution_character = saved_substitute_;
  }

  // The lexer over prefix + literal, its cursor just after the opening apostrophe.
  static std::unique_ptr<lexer_over<R>> at_literal(std::string const& literal, std::size_t prefix) {
    auto over = std::make_unique<lexer_over<R>>(std::string(prefix, ' ') + literal);
    // The decoder expects the opening apostrophe already consumed, so the cursor starts one byte
    // past it.
    over->cursor.seek(prefix + 1);
    return over;
  }

 private:
  // Value of the static mode taken when the fixture was built.
  int saved_mode_;
  char saved_substitute_;
};

TYPED_TEST_SUITE(decoder_test, quorvane_test::source_types, quorvane_test::source_names);

struct decode_case {
  char const* name;
  std::string literal;   // from the opening apostrophe; may be followed by more text
  std::string expected;  // UTF-8
  // For "'abc' ," the end is 5, just past the closing apostrophe; the trailing " ," stays unread.
  std::size_t end;       // cursor offset after the literal, relative to the literal
};

std::vector<decode_case> const decode_cases = {
    {"plain", "'abc' ,", "abc", 5},
    {"empty", "''", "", 2},
    {"doubled_apostrophe", "'it''s'", "it's", 7},
    {"only_an_apostrophe", "''''", "'", 4},
    {"doubled_backslash", "'a\\\\b'", "a\\b", 6},
    {"long_plain_run", "'The quick brown fox jumps over 13 lazy dogs';", "The quick brown fox jumps over 13 lazy dogs", 45},
    {"shift_latin1", "'\\S\\a'", "\xC3\xA1", 6},
    {"shift_c", "'\\S\\c'", "\xC3\xA3", 6},
    {"page_latin2", "'\\PB\\\\S\\c'", "\xC4\x83", 10},
    {"page_arabic", "'\\PF\\\\S\\a'", "\xD9\x81", 10},
    {"page_applies_to_rest_of_literal", "'\\PB\\\\S\\c\\S\\c'", "\xC4\x83\xC4\x83", 14},
    {"shifted_apostrophe_is_data", "'\\S\\''", "\xC2\xA7", 6},
    {"x_two_digits", "'\\X\\E9'", "\xC3\xA9", 7},
    {"x2_one_group", "'\\X2\\00E9\\X0\\'", "\xC3\xA9", 14},
    {"x2_two_groups", "'\\X2\\00E900FC\\X0\\'", "\xC3\xA9\xC3\xBC", 18},
    {"x4_group", "'\\X4\\0001F600\\X0\\'", "\xF0\x9F\x98\x80", 18},
    {"two_x2_runs", "'\\X2\\0041\\X0\\\\X2\\0042\\X0\\'", "AB", 26},
    {"lone_surrogate_left_out", "'\\X2\\D83D\\X0\\'", "", 14},
    {"n_ignored", "'\\N\\x'", "x", 6},
    {"f_ignored", "'\\F\\x'", "x", 6},
    {"directives_between_text", "'a\\X\\E9b\\X2\\00FC\\X0\\c'", "a\xC3\xA9" "b\xC3\xBC" "c", 22},
    {"high_byte_as_latin1", "'x\xE9y'", "x\xC3\xA9y", 5},
    {"semicolon_inside", "'x;y'", "x;y", 5},
};

TYPED_TEST(decoder_test, decodes_literals_in_utf8) {
  for (auto const& c : decode_cases) {
    // Each case runs once at the start of the data and once across the page border.
    for (std::size_t prefix : {std::size_t{0}, kPageCrossingPrefix}) {
      SCOPED_TRACE(std::string(c.name) + " prefix " + std::to_string(prefix));
      auto over = this->at_literal(c.literal, prefix);
      EXPECT_EQ(static_cast<std::string>(over->lexer.decoder()), c.expected);
      EXPECT_EQ(over->cursor.tell(), prefix + c.end);
      // Valid input with uppercase hex logs nothing.
      EXPECT_TRUE(over->log.messages().empty());
    }
  }
}

TYPED_TEST(decoder_test, skip_stops_where_decoding_stops) {
  for (auto const& c : decode_cases) {
    SCOPED_TRACE(c.name);
    auto over = this->at_literal(c.literal, kPageCrossingPrefix);
    // skip() consumes the same bytes as decoding without building the result.
    over->lexer.decoder().skip();
    EXPECT_EQ(over->cursor.tell(), kPageCrossingPrefix + c.end);
  }
}

struct invalid_case {
  char const* name;
  std::string literal;
  std::size_t offset;  // of the offending byte, relative to the literal
  char byte;
};

// Offsets count from the opening apostrophe; in "x_one_digit" offset 5 is the closing apostrophe,
// where the second hex digit was due.
std::vector<invalid_case> const invalid_cases = {
    {"unknown_directive", "'\\Q\\'", 2, 'Q'},
    {"backslash_apostrophe", "'\\''", 2, '\''},
    {"page_letter_past_i", "'\\PJ\\'", 3, 'J'},
    {"x_one_digit", "'\\X\\E'", 5, '\''},
    {"x2_without_end", "'\\X2\\0041'", 9, '\''},
    {"x2_group_cut", "'\\X2\\00E'", 8, '\''},
    {"x_non_hex", "'\\X\\G1'", 4, 'G'},
    {"shift_without_closing_backslash", "'\\Sa'", 3, 'a'},
    // A directive letter or digit taken twice, or where another directive stands.
    {"shift_twice", "'\\SSA\\'", 3, 'S'},
    {"page_then_shift", "'\\PS\\a'", 3, 'S'},
    {"ignored_then_x", "'\\NX\\'", 3, 'X'},
    {"x2_width_twice", "'\\X22\\41'", 4, '2'},
    {"x2_then_x4", "'\\X24\\0041'", 4, '4'},
    {"shift_among_x_digits", "'\\X\\S\\a'", 4, 'S'},
    {"digits_after_a_run_escape", "'\\X2\\0041\\0042\\X0\\'", 10, '0'},
    {"x_twice_ending_a_run", "'\\X2\\0041\\XX\\'", 11, 'X'},
};

TYPED_TEST(decoder_test, refuses_malformed_directives_at_the_offending_byte) {
  for (auto const& c : invalid_cases) {
    for (bool skip : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (skip ? " skip" : " decode"));
      auto over = this->at_literal(c.literal, kPageCrossingPrefix);
      // The message carries the absolute offset, prefix included.
      std::size_t const offset = kPageCrossingPrefix + c.offset;
      std::string const message =
          "Unexpected '" + std::string(1, c.byte) + "' at offset " + std::to_string(offset);
      auto& decoder = over->lexer.decoder();
      if (skip)
        EXPECT_TRUE(throws_exactly<quorvane::invalid_token_exception>([&] { decoder.skip(); }, message));
      else
        EXPECT_TRUE(throws_exactly<quorvane::invalid_token_exception>(
            [&] { static_cast<void>(static_cast<std::string>(decoder)); }, message));
      // In both paths the cursor is left on the offending byte.
      EXPECT_EQ(over->cursor.tell(), offset);
    }
  }
}

TYPED_TEST(decoder_test, undefined_shifted_characters_are_refused) {
  auto undefined = this->at_literal("'\\PC\\\\S\\%'", 0);  // 0xA5 has no character in ISO 8859-3
  EXPECT_TRUE(throws_exactly<quorvane::exception>(
      [&] { static_cast<void>(static_cast<std::string>(undefined->lexer.decoder())); },
      "Character not defined"));
  // The lookup fails with the cursor still on the shifted '%' at offset 8.
  EXPECT_EQ(undefined->cursor.tell(), 8u);

  // 0xE9 plus the 0x80 shift no longer fits in a byte.
  auto high = this->at_literal("'\\S\\\xE9'", 0);
  EXPECT_TRUE(throws_exactly<quorvane::exception>(
      [&] { static_cast<void>(static_cast<std::string>(high->lexer.decoder())); },
      "Invalid character ordinal"));

  // Skipping does not look the character up.
  auto skipped = this->at_literal("'\\PC\\\\S\\%'", 0);
  skipped->lexer.decoder().skip();
  // Offset 10 is just past the closing apostrophe.
  EXPECT_EQ(skipped->cursor.tell(), 10u);
}

TYPED_TEST(decoder_test, data_ending_inside_a_literal_is_an_error) {
  // None has a closing apostrophe: in "'it''" the doubled apostrophe is data, and "'ab\\" ends
  // right after a backslash.
  for (std::string literal : {"'abc", "'", "'it''", "'\\X2\\00E9", "'abcdefghijklmnopq", "'ab\\"}) {
    for (bool skip : {false, true}) {
      SCOPED_TRACE(literal + (skip ? " skip" : " decode"));
      auto over = this->at_literal(literal, kPageCrossingPrefix);
      auto& decoder = over->lexer.decoder();
      if (skip)
        EXPECT_TRUE(throws_exactly<std::out_of_range>([&] { decoder.skip(); }, "unterminated string literal"));
      else
        EXPECT_TRUE(throws_exactly<std::out_of_range>(
            [&] { static_cast<void>(static_cast<std::string>(decoder)); }, "unterminated string literal"));
      // The failed read leaves the cursor at the end of the data.
      EXPECT_TRUE(over->cursor.eof());
    }
  }
}

TYPED_TEST(decoder_test, nul_ends_a_literal_and_stays_unread) {
  // The explicit length of 7 keeps the embedded NUL in the string.
  auto over = this->at_literal(std::string("'ab\0cd'", 7), 0);
  EXPECT_EQ(static_cast<std::string>(over->lexer.decoder()), "ab");
  // Decoding stops on the NUL at offset 3 without consuming it.
  EXPECT_EQ(over->cursor.tell(), 3u);
  EXPECT_EQ(over->cursor.peek(), '\0');
}

TYPED_TEST(decoder_test, lower_case_hex_digits_are_warned_about_once_each) {
  auto over = this->at_literal("'\\X\\ff\\X2\\00e9\\X0\\'", 0);
  EXPECT_EQ(static_cast<std::string>(over->lexer.decoder()), "\xC3\xBF\xC3\xA9");
  auto const& messages = over->log.messages();
  ASSERT_EQ(messages.size(), 3u);
  // Offsets 4 and 5 are the two 'f' digits, 12 is the 'e' in "00e9"; the digits 0 and 9 have no
  // case and give no warning.
  std::size_t const offsets[] = {4, 5, 12};
  char const digits[] = {'f', 'f', 'e'};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_STREQ(messages[i].code, "SYN002");
    EXPECT_EQ(messages[i].severity, quorvane::logger::warning);
    EXPECT_EQ(messages[i].message, "Lowercase hexadecimal character '" + std::string(1, digits[i]) +
                                       "' found at offset " + std::to_string(offsets[i]) +
                                       ". It is recommended to use uppercase for hexadecimal.");
  }

  auto skipped = this->at_literal("'\\X\\e9'", 0);
  skipped->lexer.decoder().skip();
  // skip() checks hex digits too and warns once for the single lowercase 'e'.
  EXPECT_EQ(skipped->log.count("SYN002"), 1u);
}

TYPED_TEST(decoder_test, output_modes) {
  struct mode_case {
    char const* name;
    int mode;
    std::string literal;
    std::string expected;
  };
  mode_case const cases[] = {
      {"substitute_latin", 0, "'\\X\\E9x'", "_x"},
      {"substitute_line_feed", 0, "'a\\X\\0Ab'", "a_b"},
      {"substitute_del", 0, "'\\X\\7F'", "_"},
      {"substitute_emoji_once", 0, "'\\X4\\0001F600\\X0\\!'", "_!"},
      {"escape_latin", 2, "'\\X\\E9x'", "\\u00e9x"},
      {"escape_five_digits", 2, "'\\X4\\0001F600\\X0\\'", "\\u1f600"},
      {"escape_control", 2, "'\\X\\0A'", "\\u000a"},
      {"ascii_unchanged_in_every_mode", 2, "'a ~b'", "a ~b"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    character_decoder<TypeParam>::mode = c.mode;
    auto over = this->at_literal(c.literal, 0);
    EXPECT_EQ(static_cast<std::string>(over->lexer.decoder()), c.expected);
  }

  // Only the substitution character changes the mode-0 output, from '_' to '?'.
  character_decoder<TypeParam>::mode = 0;
  character_decoder<TypeParam>::substitution_character = '?';
  auto custom = this->at_literal("'\\X\\E9'", 0);
  EXPECT_EQ(static_cast<std::string>(custom->lexer.decoder()), "?");
}

TYPED_TEST(decoder_test, unknown_mode_fails_after_the_literal) {
  // Mode 3 matches none of the known modes.
  character_decoder<TypeParam>::mode = 3;
  auto over = this->at_literal("'abc' x", 0);
  EXPECT_TRUE(throws_exactly<quorvane::exception>(
      [&] { static_cast<void>(static_cast<std::string>(over->lexer.decoder())); },
      "Invalid conversion mode"));
  // The literal is consumed before the mode is checked, so the cursor is at 5 and " x" is
  // untouched.
  EXPECT_EQ(over->cursor.tell(), 5u);
}

TYPED_TEST(decoder_test, get_decodes_at_an_offset_without_moving_the_cursor) {
  lexer_over<TypeParam> over("#1=A('x');");
  over.cursor.seek(2);
  // Offset 6 is the 'x' just past the opening apostrophe in "#1=A('x');".
  std::size_t offset = 6;
  EXPECT_EQ(over.lexer.decoder().get(offset), "x");
  // The offset advances to 8, past the closing apostrophe, while the lexer cursor stays at 2.
  EXPECT_EQ(offset, 8u);
  EXPECT_EQ(over.cursor.tell(), 2u);

  std::size_t past = 11;
  // Offset 11 lies beyond the 10 bytes of data, and the failed call leaves the offset unchanged.
  EXPECT_TRUE(throws_exactly<std::out_of_range>([&] { over.lexer.decoder().get(past); }, "seek out of range"));
  EXPECT_EQ(past, 11u);
}

// Each byte source has its own mode: changing one leaves the others as they were.
TEST(decoder_modes, are_kept_per_byte_source) {
  // The defaults are mode 1, which writes UTF-8, and '_' as the substitution character.
  EXPECT_EQ(character_decoder<quorvane::full_buffer_impl>::mode, 1);
  EXPECT_EQ(character_decoder<quorvane::paged_file_impl>::mode, 1);
  EXPECT_EQ(character_decoder<quorvane::pushed_sequential_impl>::substitution_character, '_');

  // A plain test has no fixture to restore the mode, so it is set back to 1 by hand after
  // decoding.
  character_decoder<quorvane::paged_file_impl>::mode = 0;
  lexer_over<quorvane::full_buffer_impl> full("'\\X\\E9'");
  // Moves past the opening apostrophe before decoding.
  full.cursor.increment();
  lexer_over<quorvane::paged_file_impl> paged("'\\X\\E9'");
  paged.cursor.increment();
  // Converting the decoder runs the decoding with the mode of its own source type.
  std::string const from_full = full.lexer.decoder();
  std::string const from_paged = paged.lexer.decoder();
  character_decoder<quorvane::paged_file_impl>::mode = 1;

  EXPECT_EQ(from_full, "\xC3\xA9");
  EXPECT_EQ(from_paged, "_");
}

// decode_spf_string takes one literal with or without apostrophes, decodes only the first literal,
// and treats a bare '$' as text.
TEST(decode_spf_string, decodes_one_literal_with_or_without_apostrophes) {
  struct text_case {
    char const* name;
    std::string text;
    std::string expected;
  };
  text_case const cases[] = {
      {"bare", "abc", "abc"},
      {"quoted", "'abc'", "abc"},
      {"bare_doubled_apostrophe", "it''s", "it's"},
      {"dollar_is_text", "$", "$"},
      {"only_first_literal", "'a' 'b'", "a"},
      {"escapes", "'\\X2\\00E9\\X0\\'", "\xC3\xA9"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quorvane::decode_spf_string(c.text), c.expected);
  }
  // Empty text holds no literal at all.
  EXPECT_TRUE(throws_exactly<quorvane::exception>([] { quorvane::decode_spf_string(""); },
                                               "Expected an SPF string"));
  EXPECT_TRUE(throws_exactly<std::out_of_range>([] { quorvane::decode_spf_string("'abc"); },
                                             "unterminated string literal"));
}

}  // namespace
