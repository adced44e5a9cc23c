/*
 * Tests the SPF lexer over each of the three byte sources through one typed suite. The areas
 * covered are token reading, token offsets, cut flags at the end of data, malformed instance
 * names, whitespace and comment skipping, the temporary string pool and the semicolon statement
 * scan. tokens_of drives next_token until it returns false and writes each token in a compact
 * form, so most cases compare lists of short strings. Case tables are looped with SCOPED_TRACE so
 * that a failure names its entry. The last test checks every source against the full buffer as
 * reference on a real model file.
 */
#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/spf/spf_lexer.h>

#include "lexer_sources.h"
#include "support/samples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using quorvane::spf_strings;
using quorvane::spf_token;
using quorvane::spf_token_kind;
using quorvane_test::lexer_over;
using quorvane::test::throws_exactly;

// The fixture holds nothing; every case builds its own lexer_over, so no state carries from one
// case to the next.
template <typename R>
class lexer_test : public ::testing::Test {};

// source_names gives each instantiation a suffix (full_buffer, paged or pushed), so a failure
// shows which source it ran over.
TYPED_TEST_SUITE(lexer_test, quorvane_test::source_types, quorvane_test::source_names);

// Tokens written compactly: "#12" instance name, "K:NAME" keyword, "N:1.5" number,
// "S:text" string, "B:0F" binary, "E:T" enumeration, a single character as itself.
template <typename R>
std::vector<std::string> tokens_of(lexer_over<R>& over, spf_strings strings = spf_strings::decode) {
  // Tokens are written as they come, so an unexpected token shows up in the diff at its place in
  // the list.
  std::vector<std::string> out;
  spf_token token;
  while (over.lexer.next_token(token, strings)) {
    switch (token.kind) {
      case spf_token_kind::single_character: out.emplace_back(1, token.character); break;
      case spf_token_kind::instance_name: out.push_back("#" + std::to_string(token.id)); break;
      case spf_token_kind::keyword: out.push_back("K:" + *token.text); break;
      case spf_token_kind::number: out.push_back("N:" + *token.text); break;
      // In skip mode a string token carries no text, so it is written as a bare "S" rather than
      // dereferencing a null text.
      case spf_token_kind::string: out.push_back(token.text ? "S:" + *token.text : "S"); break;
      case spf_token_kind::binary: out.push_back("B:" + *token.text); break;
      case spf_token_kind::enumeration: out.push_back("E:" + *token.text); break;
      case spf_token_kind::end: out.push_back("<end>"); break;
    }
    // The pool is reset only after the token has been written out, so one pooled string at a time
    // serves the whole text instead of the pool growing with every token.
    over.lexer.reset_pool();
  }
  // The false return that ends the loop must leave an end token, not some half-read one.
  EXPECT_EQ(token.kind, spf_token_kind::end);
  return out;
}

using token_list = std::vector<std::string>;

struct token_case {
  char const* name;
  std::string text;
  token_list expected;
};

// Blanks inside a word join it ("IFCCARTESIAN POINT" reads as one keyword, "0 ." as "0."), and a
// "#" with no name after it is read as the number token "#". A slash starts a new word, and high
// bytes and control bytes stay inside the word.
std::vector<token_case> const token_cases = {
    {"statement", "#12=IFCCARTESIANPOINT((0.,0.,0.));",
     {"#12", "=", "K:IFCCARTESIANPOINT", "(", "(", "N:0.", ",", "N:0.", ",", "N:0.", ")", ")", ";"}},
    {"blanks_everywhere", " #12 =\tIFCCARTESIAN POINT\r\n( ( 0. , 0 . ,0.\n) ) ;\n",
     {"#12", "=", "K:IFCCARTESIANPOINT", "(", "(", "N:0.", ",", "N:0.", ",", "N:0.", ")", ")", ";"}},
    {"single_characters", "()=,;$*", {"(", ")", "=", ",", ";", "$", "*"}},
    {"values", "('it''s',\"0B\",.T.,.NOTDEFINED.,-1.5E-3,+7,$,*)",
     {"(", "S:it's", ",", "B:0B", ",", "E:T", ",", "E:NOTDEFINED", ",", "N:-1.5E-3", ",", "N:+7", ",",
      "$", ",", "*", ")"}},
    {"comments_between_tokens", "/* head */#1/**/=/* a ; b */A(/*x*/1);/* tail */",
     {"#1", "=", "K:A", "(", "N:1", ")", ";"}},
    {"word_ends_only_at_delimiters", "A B(1 \"x\"2,.a b.'q'", {"K:AB", "(", "N:1\"x\"2", ",", "E:ab'q'"}},
    // A binary ends at its closing quote as well, so blanks alone never join two.
    {"binary_ends_at_its_closing_quote", "(\"0 1\",\"0A1\" \"1F\"\t'b' \"2\n3\"\"0\"'c;)'\"3\"$*\"1\"/**/;",
     {"(", "B:01", ",", "B:0A1", "B:1F", "S:b", "B:23", "B:0", "S:c;)", "B:3", "$", "*", "B:1", ";"}},
    // Inside its quotes every byte is the binary's: no delimiter or comment cuts it short.
    {"binary_holds_delimiters_and_comments_inside_its_quotes",
     "(\"0A)C\",\"0A,C\",\"0A;C\",\"0A=C\",\"0A#1\",\"0A'C\",\"0A/*x*/C\",\"0A/C\",\"0A(C\")",
     {"(", "B:0A)C", ",", "B:0A,C", ",", "B:0A;C", ",", "B:0A=C", ",", "B:0A#1", ",", "B:0A'C", ",",
      "B:0A/*x*/C", ",", "B:0A/C", ",", "B:0A(C", ")"}},
    // A binary that does not end at its closing quote runs on to the next delimiter, the
    // quote in its text; one never closed runs to the end.
    {"binary_not_ended_at_its_closing_quote_runs_on", "\"0A\"C\",(\"0 1\"x y\"z);\"3'(;",
     {"B:0A\"C\"", ",", "(", "B:01\"xy\"z", ")", ";", "B:3'(;"}},
    {"slash_ends_a_word_and_starts_one", "12/3", {"N:12", "N:/3"}},
    {"keyword_with_digits_and_dash", "END-ISO-10303-21;", {"K:END-ISO-10303-21", ";"}},
    {"control_bytes_kept", std::string("A\x01" "B\x1f;", 5), {"K:A\x01" "B\x1f", ";"}},
    {"form_feed_and_vertical_tab_are_blanks", "A\fB\v;\f#1\v=X\f(", {"K:AB", ";", "#1", "=", "K:X", "("}},
    {"high_bytes_are_token_bytes", "\xC3\xA9x;", {"N:\xC3\xA9x", ";"}},
    {"instance_name_with_plus", "#+7,", {"#7", ","}},
    {"largest_instance_name", "#2147483647)", {"#2147483647", ")"}},
    {"instance_name_at_end", "#42", {"#42"}},
    {"blank_ends_an_instance_name", "#9\nENDSEC;", {"#9", "K:ENDSEC", ";"}},
    {"blank_ends_a_long_instance_name", "#123456789 A", {"#123456789", "K:A"}},
    {"hash_before_a_keyword_stands_alone", "#\nENDSEC;", {"N:#", "K:ENDSEC", ";"}},
    {"hash_before_a_delimiter_stands_alone", "#=X(", {"N:#", "=", "K:X", "("}},
    {"hash_before_a_value_stands_alone", "# 'x'.T.", {"N:#", "S:x", "E:T"}},
    {"hash_before_a_letter_stands_alone", "#A,", {"N:#", "K:A", ","}},
    {"only_blanks_and_comments", " \t/* x */\r\n", {}},
    {"empty", "", {}},
};

// Beyond matching the tokens, each case must leave the cursor at the end of the data, so no
// trailing blanks or comments are left unread.
TYPED_TEST(lexer_test, reads_tokens) {
  for (auto const& c : token_cases) {
    SCOPED_TRACE(c.name);
    lexer_over<TypeParam> over(c.text);
    EXPECT_EQ(tokens_of(over), c.expected);
    EXPECT_TRUE(over.cursor.eof());
  }
}

// With strings skipped, the ";" inside the first string and the escape sequence in the second must
// still not end either one early: the ")" and ";" after them come out as usual.
TYPED_TEST(lexer_test, skipped_strings_still_end_where_decoded_ones_do) {
  lexer_over<TypeParam> over("('a;b','\\X2\\00E9\\X0\\');");
  EXPECT_EQ(tokens_of(over, spf_strings::skip), (token_list{"(", "S", ",", "S", ")", ";"}));
}

// Tracing the text: "#7" starts at 2, "=" at 5, the string's opening quote at 7, "," at 11 and the
// binary's quote at 12, so each offset is that of the token's first byte, not of the blanks before
// it.
TYPED_TEST(lexer_test, token_offsets_name_the_first_byte) {
  lexer_over<TypeParam> over("  #7 = 'x' ,\"1\"");
  spf_token token;
  std::vector<std::size_t> offsets;
  while (over.lexer.next_token(token, spf_strings::decode)) offsets.push_back(token.offset);
  EXPECT_EQ(offsets, (std::vector<std::size_t>{2, 5, 7, 11, 12}));
}

// Long texts put tokens across the 512-byte page of the paged source.
TYPED_TEST(lexer_test, long_tokens_read_the_same_across_page_borders) {
  // Each statement here is about ninety bytes, so sixty of them pass many page borders of the
  // paged source.
  std::string text;
  token_list expected;
  for (int i = 1; i <= 60; ++i) {
    // For i = 1 the statement is #1000=IFCSOMEVERYLONGENTITYNAME1('text number 1 with a ;
    // inside',1.25E-1,.ENUMVALUE.); and for i = 9 the exponent is 0.
    std::string const name = "IFCSOMEVERYLONGENTITYNAME" + std::to_string(i);
    std::string const number = std::to_string(i) + ".25E-" + std::to_string(i % 9);
    std::string const words = "text number " + std::to_string(i) + " with a ; inside";
    text += "#" + std::to_string(i * 1000) + "=" + name + "('" + words + "'," + number +
            ",.ENUMVALUE.);\n";
    // The std::string wrappers give every element of the braced list one type, so the range-for
    // can deduce it.
    for (std::string t : {"#" + std::to_string(i * 1000), std::string("="), "K:" + name, std::string("("),
                          "S:" + words, std::string(","), "N:" + number, std::string(","),
                          std::string("E:ENUMVALUE"), std::string(")"), std::string(";")})
      expected.push_back(t);
  }
  // More than 4096 bytes means more than eight 512-byte pages, far beyond the two pages the paged
  // source keeps cached.
  ASSERT_GT(text.size(), 4096u);
  lexer_over<TypeParam> over(text);
  EXPECT_EQ(tokens_of(over), expected);
}

// One bad instance name per case, with the exact token text that the exception message is expected
// to quote.
struct bad_name_case {
  char const* name;
  std::string text;
  // The message drops a blank right after the "#" and writes a CR LF break between digits as a
  // single space, as the cases below show.
  std::string token;  // as the exception names it
};

// A "#" at the end of the data is a name the end cut (cut_cases below).
std::vector<bad_name_case> const bad_name_cases = {
    {"letter_among_digits", "#12a=X();", "12a"},
    {"zero", "#0=X();", "0"},
    {"zero_through_text", "# 0=X();", "0"},
    {"negative", "#-5=X();", "-5"},
    {"plus_minus", "#+-5=X();", "+-5"},
    {"past_signed_range", "#2147483648=X();", "2147483648"},
    {"past_unsigned_range", "#4294967296=X();", "4294967296"},
    {"far_past_range", "#99999999999=X();", "99999999999"},
    {"lone_plus", "#+,", "+"},
    {"blank_among_digits", "#2 3,#3", "2 3"},
    {"line_break_among_digits", "#12\r\n34=X();", "12 34"},
    {"blank_after_hash", "# 12=X();", "12"},
    {"blank_after_sign", "#+ 1,", "+ 1"},
};

// Two leading blanks put the "#" at offset 2, the offset every expected message names.
TYPED_TEST(lexer_test, malformed_instance_names_are_invalid_tokens) {
  for (auto const& c : bad_name_cases) {
    SCOPED_TRACE(c.name);
    lexer_over<TypeParam> over("  " + c.text);
    spf_token token;
    EXPECT_TRUE(throws_exactly<quorvane::invalid_token_exception>(
        [&] { over.lexer.next_token(token, spf_strings::decode); },
        "token " + c.token + " at offset 2 invalid instance name"));
  }
}

// A caller that has stepped over a "#" and expects a name refuses one standing alone.
TYPED_TEST(lexer_test, instance_name_read_refuses_a_hash_standing_alone) {
  // Each text has a "#" followed by a delimiter, a blank, a keyword or a string rather than by a
  // name.
  for (std::string const text : {"#=X();", "# A", "#\n'x'"}) {
    SCOPED_TRACE(text);
    lexer_over<TypeParam> over(text);
    // Stepping over the "#" by hand stands in for a caller that has already consumed it.
    over.cursor.increment(1);
    EXPECT_TRUE(over.lexer.hash_stands_alone());
    // hash_stands_alone only looks ahead: the cursor stays just after the "#".
    EXPECT_EQ(over.cursor.tell(), 1u);
    // The refused name has empty token text, and the message names offset 0, where the "#" stood.
    EXPECT_TRUE(throws_exactly<quorvane::invalid_token_exception>([&] { over.lexer.read_instance_name(0); },
                                                                  "token  at offset 0 invalid instance name"));
  }
}

// A plus sign and leading zeros are accepted, so "+0012" gives id 12.
TYPED_TEST(lexer_test, instance_name_text_path_hands_its_string_back) {
  lexer_over<TypeParam> over("#+0012 ,");
  spf_token token;
  ASSERT_TRUE(over.lexer.next_token(token, spf_strings::decode));
  EXPECT_EQ(token.id, 12u);
  // A pool index of 0 after the read shows that the string used to build the name's text was given
  // back.
  EXPECT_EQ(over.lexer.pool_index(), 0u);
  // The blank that ended the name has been passed; the cursor sits on the comma.
  EXPECT_EQ(over.cursor.peek(), ',');
}

// A token the end of the data runs into is read as far as it goes and marked cut;
// one that its delimiter, its closing quote or (for a name) a blank ended is whole.
struct cut_case {
  // Each case ends with the token under test, and cut says whether that token should be flagged as
  // cut.
  char const* name;
  std::string text;
  std::string last;  // the last token, written as tokens_of writes it
  bool cut;
};

// A number followed only by blanks is still cut, since a blank does not end a number, while a
// blank does end an instance name whole. An enumeration's closing dot does not end it ((.T. is
// cut), a lone "#" at the end reads as id 0 cut, and a closed string is never cut.
std::vector<cut_case> const cut_cases = {
    {"number_at_the_end", "(4000.,30", "N:30", true},
    {"real_without_its_exponent", "(1.5E", "N:1.5E", true},
    {"number_before_blanks", "(30 \n", "N:30", true},
    {"number_before_a_delimiter", "(30)", ")", false},
    {"keyword_at_the_end", "#1=IFCCART", "K:IFCCART", true},
    {"keyword_before_a_parenthesis", "#1=IFCCART(", "(", false},
    {"enumeration_at_the_end", "(.STANDARD", "E:STANDARD", true},
    {"enumeration_with_its_dots", "(.T.", "E:T", true},
    {"dot_alone", "(.", "E:", true},
    {"binary_without_its_quote", "(\"0AB", "B:0AB", true},
    {"binary_with_its_quote", "(\"0AB\"", "B:0AB", false},
    {"instance_name_at_the_end", "(#12", "#12", true},
    {"hash_at_the_end", "(#", "#0", true},
    {"hash_and_blanks_at_the_end", "(# \n", "#0", true},
    {"instance_name_ended_by_a_blank", "(#12 ", "#12", false},
    {"string", "('a'", "S:a", false},
};

// Each case reads to the end, keeping both the written form and the flags of the last token that
// next_token returned true for.
TYPED_TEST(lexer_test, tokens_the_end_runs_into_are_cut) {
  for (auto const& c : cut_cases) {
    SCOPED_TRACE(c.name);
    lexer_over<TypeParam> over(c.text);
    spf_token token;
    spf_token last;
    std::string written;
    // The end token leaves written as it was, so after the loop it holds the last real token.
    while (over.lexer.next_token(token, spf_strings::decode)) {
      switch (token.kind) {
        case spf_token_kind::single_character: written.assign(1, token.character); break;
        case spf_token_kind::instance_name: written = "#" + std::to_string(token.id); break;
        case spf_token_kind::keyword: written = "K:" + *token.text; break;
        case spf_token_kind::number: written = "N:" + *token.text; break;
        case spf_token_kind::string: written = "S:" + *token.text; break;
        case spf_token_kind::binary: written = "B:" + *token.text; break;
        case spf_token_kind::enumeration: written = "E:" + *token.text; break;
        case spf_token_kind::end: break;
      }
      last = token;
      over.lexer.reset_pool();
    }
    EXPECT_EQ(written, c.last);
    EXPECT_EQ(last.cut, c.cut);
  }
}

// A caller that expects a name and is not told of a cut one refuses a malformed one as
// before, at the end of the data too.
TYPED_TEST(lexer_test, instance_name_read_without_a_cut_flag_refuses_a_cut_hash) {
  // Unlike next_token, which marks a lone "#" at the end as a cut name with id 0, a direct
  // read_instance_name call refuses it.
  lexer_over<TypeParam> over("#");
  over.cursor.increment(1);
  EXPECT_TRUE(throws_exactly<quorvane::invalid_token_exception>([&] { over.lexer.read_instance_name(0); },
                                                                "token  at offset 0 invalid instance name"));
}

struct whitespace_case {
  char const* name;
  std::string text;
  std::size_t skipped;
};

// The six blanks are space, tab, CR, LF, vertical tab and form feed: " \t\r\n\v\f x" skips 7
// bytes, while NUL, other control bytes and 0xA0 stop the run.
TYPED_TEST(lexer_test, skip_whitespace_counts_only_the_six_blanks) {
  whitespace_case const cases[] = {
      {"all_six", " \t\r\n\v\f x", 7},
      {"form_feed_is_a_blank", "\fx", 1},
      {"vertical_tab_is_a_blank", " \vx", 2},
      {"other_control_byte_is_no_blank", " \x1cx", 1},
      {"nul_is_no_blank", std::string(" \0x", 3), 1},
      {"high_byte_is_no_blank", "\xA0 ", 0},
      {"to_the_end", "   ", 3},
      {"empty", "", 0},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    lexer_over<TypeParam> over(c.text);
    EXPECT_EQ(over.lexer.skip_whitespace(), c.skipped);
    // The count returned must equal the cursor position because every case starts at offset 0.
    EXPECT_EQ(over.cursor.tell(), c.skipped);
  }
}

struct comment_case {
  char const* name;
  std::string text;
  std::size_t skipped;
};

TYPED_TEST(lexer_test, skip_comment_runs_to_the_first_closing_mark) {
  comment_case const cases[] = {
      {"empty_comment", "/**/x", 4},
      {"plain", "/* a */x", 7},
      {"slash_after_opening_star", "/*/ x */", 8},
      {"no_nesting", "/* /* */ */", 8},
      {"stars_inside", "/*** ; ***/;", 11},
      {"slash_without_star", "/x", 0},
      {"not_at_a_slash", " /**/", 0},
      {"at_end", "", 0},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    lexer_over<TypeParam> over(c.text);
    EXPECT_EQ(over.lexer.skip_comment(), c.skipped);
    EXPECT_EQ(over.cursor.tell(), c.skipped);
  }
}

// A lone "/" is consumed before the peek for its star fails, leaving the cursor at 1.
TYPED_TEST(lexer_test, comments_cut_by_the_end_of_data_are_errors) {
  lexer_over<TypeParam> slash("/");
  EXPECT_TRUE(throws_exactly<std::out_of_range>([&] { slash.lexer.skip_comment(); }, "peek at EOF"));
  EXPECT_EQ(slash.cursor.tell(), 1u);

  // 600 blanks followed by an unclosed comment of 700 bytes puts the unterminated run across page
  // borders.
  std::string const long_one = std::string(600, ' ') + "/*" + std::string(700, 'x');
  for (std::string const& text : {std::string("/* abc"), std::string("/*"), std::string("/* a *"), long_one}) {
    // The text size is traced instead of the text, which for the long case would be 1302 bytes.
    SCOPED_TRACE(text.size());
    lexer_over<TypeParam> over(text);
    over.lexer.skip_whitespace();
    EXPECT_TRUE(throws_exactly<std::out_of_range>([&] { over.lexer.skip_comment(); }, "unterminated comment"));
    // An unterminated comment is read to the end of the data before the error is thrown.
    EXPECT_TRUE(over.cursor.eof());
  }

  lexer_over<TypeParam> in_statement("#1=A(1); /* never closed");
  spf_token token;
  EXPECT_TRUE(throws_exactly<std::out_of_range>(
      [&] {
        // next_token does not catch the comment error; it reaches the caller after the statement's
        // tokens have been read.
        while (in_statement.lexer.next_token(token, spf_strings::decode)) {
        }
      },
      "unterminated comment"));
}

TYPED_TEST(lexer_test, unterminated_string_tokens_are_errors) {
  lexer_over<TypeParam> over("#1=A('abc");
  spf_token token;
  // The first four tokens (#1, =, A and "(") read as usual; only the open string fails.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(over.lexer.next_token(token, spf_strings::skip));
  // Skip mode still has to find the closing quote, so it fails the same way decoding would.
  EXPECT_TRUE(throws_exactly<std::out_of_range>([&] { over.lexer.next_token(token, spf_strings::skip); },
                                             "unterminated string literal"));
}

// The seventeenth string differs from all of the first sixteen, and after a reset the same
// addresses come back in the same order.
TYPED_TEST(lexer_test, pool_reuses_strings_in_blocks_of_sixteen) {
  lexer_over<TypeParam> over("");
  auto& lexer = over.lexer;
  std::vector<std::string*> first_block;
  for (int i = 0; i < 16; ++i) {
    std::string& s = lexer.get_temp_string();
    s = "value " + std::to_string(i);
    first_block.push_back(&s);
  }
  std::string& seventeenth = lexer.get_temp_string();
  EXPECT_EQ(lexer.pool_index(), 17u);
  for (int i = 0; i < 16; ++i) EXPECT_NE(first_block[i], &seventeenth);

  lexer.reset_pool();
  for (int i = 0; i < 16; ++i) {
    std::string& again = lexer.get_temp_string();
    EXPECT_EQ(&again, first_block[i]);
    // A reset keeps old text, so a user of get_temp_string must clear or overwrite it.
    EXPECT_EQ(again, "value " + std::to_string(i));  // content is the caller's to clear
  }
  EXPECT_EQ(&lexer.get_temp_string(), &seventeenth);

  lexer.reset_pool();
  // Popping an empty pool returns 0.
  EXPECT_EQ(lexer.pop_pool_entry(), 0u);
  lexer.get_temp_string();
  lexer.get_temp_string();
  std::string& third = lexer.get_temp_string();
  // After three gets the pop returns 2, and the next get hands back the third string again.
  EXPECT_EQ(lexer.pop_pool_entry(), 2u);
  EXPECT_EQ(&lexer.get_temp_string(), &third);
}

// Each case gives a text, whether to stop at the first semicolon, and the count and cursor
// position the scan should end with.
struct scan_case {
  char const* name;
  std::string text;
  bool stop_at_first;
  std::size_t count;
  std::size_t end;  // cursor offset afterwards
};

// Only semicolon tokens count: those inside strings and comments do not. stop_at_first halts right
// after "#1=A(.T.);", at offset 10. Otherwise the scan reads to the end, so "sections" (8 + 6 + 20
// bytes) ends at 34.
TYPED_TEST(lexer_test, statement_scan_counts_semicolon_tokens) {
  std::string const two = "#1=A(.T.);#2=B();";
  scan_case const cases[] = {
      {"semicolon_in_string", "#1=A('x;y',$);", false, 1, 14},
      {"two_statements", two, false, 2, two.size()},
      {"stop_at_first", two, true, 1, 10},
      {"semicolon_in_comment", "#1=A(/* ; */1);", false, 1, 15},
      {"hash_standing_alone", "#\nENDSEC;#1=A();", false, 2, 16},
      {"name_ended_by_a_blank", "#9\nENDSEC;", false, 1, 10},
      {"sections", "ENDSEC;\nDATA;\n#1=A('a;b'/* ; */);\n", false, 3, 34},
      {"ends_inside_enumeration", "#1=A(.T", false, 0, 7},
      {"ends_inside_binary", "#1=A();#2=B(\"0", false, 1, 14},
      {"string_after_a_binary", "#1=A(\"0A1\" 'x;y');", false, 1, 18},
      {"ends_inside_keyword", "#1=A();#2=IFCWA", false, 1, 15},
      {"nothing", "", false, 0, 0},
      {"only_blanks", "  \n", true, 0, 3},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    lexer_over<TypeParam> over(c.text);
    quorvane::semicolon_tally tally;
    tally.stop_at_first = c.stop_at_first;
    quorvane::scan_semicolons(over.lexer, tally);
    EXPECT_EQ(tally.count, c.count);
    EXPECT_EQ(over.cursor.tell(), c.end);
  }
}

// On error the tally keeps the count reached so far, here the one statement before the failure.
TYPED_TEST(lexer_test, statement_scan_errors_keep_the_count_reached) {
  struct error_case {
    char const* name;
    std::string text;
    std::size_t count;
  };
  error_case const data_ends[] = {
      {"inside_string", "#1=A();#2=B('abc;", 1},
      {"inside_comment", "#1=A();/* ;", 1},
      {"slash_at_end", "#1=A();/", 1},
  };
  for (auto const& c : data_ends) {
    SCOPED_TRACE(c.name);
    lexer_over<TypeParam> over(c.text);
    quorvane::semicolon_tally tally;
    EXPECT_THROW(quorvane::scan_semicolons(over.lexer, tally), std::out_of_range);
    EXPECT_EQ(tally.count, c.count);
  }

  lexer_over<TypeParam> bad_name("#1=A();#12a=X();");
  quorvane::semicolon_tally tally;
  // The bad name is reported at offset 7, where its "#" stands.
  EXPECT_TRUE(throws_exactly<quorvane::invalid_token_exception>(
      [&] { quorvane::scan_semicolons(bad_name.lexer, tally); },
      "token 12a at offset 7 invalid instance name"));
  EXPECT_EQ(tally.count, 1u);

  lexer_over<TypeParam> broken_name("#1=A();# 12=X();");
  quorvane::semicolon_tally broken_tally;
  EXPECT_TRUE(throws_exactly<quorvane::invalid_token_exception>(
      [&] { quorvane::scan_semicolons(broken_name.lexer, broken_tally); },
      "token 12 at offset 7 invalid instance name"));
  EXPECT_EQ(broken_tally.count, 1u);

  // An unknown escape inside a string is an invalid token rather than a range error; this case
  // reuses the earlier tally, whose count is not checked.
  lexer_over<TypeParam> bad_string("#1=A('\\Q');");
  EXPECT_THROW(quorvane::scan_semicolons(bad_string.lexer, tally), quorvane::invalid_token_exception);
}

// A real model file read through each source gives the same tokens as the whole
// buffer, and the statement scan counts exactly the ";" tokens the lexer reads.
TYPED_TEST(lexer_test, real_file_reads_the_same_through_every_source) {
  std::string const path = quorvane::test::sample_path("ifc4-tessellation-with-pixel-texture.ifc");
  // An empty path means the sample could not be found.
  ASSERT_FALSE(path.empty()) << "sample file missing";
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in);
  std::string const text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  lexer_over<quorvane::full_buffer_impl> reference(text);
  token_list const expected = tokens_of(reference);
  // The page size of 61 applies only to the pushed source; the other two ignore it.
  lexer_over<TypeParam> over(text, 61);
  token_list const tokens = tokens_of(over);
  ASSERT_GT(tokens.size(), 10000u);
  // EXPECT_TRUE reports only false on failure rather than printing two lists of over ten thousand
  // tokens.
  EXPECT_TRUE(tokens == expected);

  // A fresh lexer is needed because the one above has already read the whole text.
  lexer_over<TypeParam> scanned(text, 61);
  quorvane::semicolon_tally tally;
  quorvane::scan_semicolons(scanned.lexer, tally);
  EXPECT_EQ(tally.count, static_cast<std::size_t>(std::count(tokens.begin(), tokens.end(), ";")));
}

}  // namespace
