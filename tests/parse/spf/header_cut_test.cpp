// The header section cut by the end of the input at every byte, above all after
// FILE_SCHEMA's ";": inside a header entity that follows it, an instance standing in the
// header, the header's ENDSEC and the DATA after it, or the END-ISO-10303-21 of an
// exchange without data. Every road refuses such a file as a header the end cuts before
// FILE_SCHEMA's ";" is refused (status 2): the token the end cut and where it began,
// else the statement it cut, else the header alone. Only the whole text reads, with the
// warning of a data section left open. And text that is no step file is said to be none.
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/model/file.h>

#include "parse/model/model_text.h"
#include "support/reading_roads.h"
#include "support/test_schema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {
namespace {

struct header_tail_piece {
  std::string text;
  // How the refusal names a token cut inside it; null for single characters or blanks.
  char const* kind = nullptr;
  // An unquoted word: it runs on to the next delimiter, so the end cuts it also right
  // after its last byte.
  bool word = false;
  // What is said once the piece stands whole with a byte after it, before its offset
  // and the rest (null: nothing).
  char const* said = nullptr;
  char const* said_after = nullptr;
};

struct header_tail_case {
  char const* name;
  std::string head;  // the text before the pieces
  std::vector<header_tail_piece> pieces;
  std::vector<unsigned> ids;          // held once the whole tail is read
  std::vector<std::string> whole;     // what the whole tail's read says after the pieces' words
};

void PrintTo(header_tail_case const& c, std::ostream* os) { *os << c.name; }

header_tail_piece tail_word(std::string text, char const* kind, char const* said = nullptr,
                            char const* said_after = nullptr) {
  return {std::move(text), kind, true, said, said_after};
}
header_tail_piece tail_quoted(std::string text, char const* kind) { return {std::move(text), kind, false}; }
header_tail_piece tail_plain(std::string text) { return {std::move(text), nullptr, false}; }

std::string const header_head =
    "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('a'),'2;1');\nFILE_NAME('n','t',('a'),('o'),'p','s','z');\n"
    "FILE_SCHEMA(('IFC4'));\n";

// The instance standing in the header: from its name to the ")" that closes its list.
constexpr char const* tail_instance_name = "#7";

// What every road says of the case's head followed by the first `kept` bytes of the tail.
std::vector<std::string> said_of_cut(header_tail_case const& c, std::size_t kept) {
  std::size_t const start = c.head.size();
  std::vector<std::string> said;
  std::optional<std::string> where;
  std::size_t statement_at = 0;
  std::size_t name_end = 0;
  std::size_t list_end = 0;
  std::size_t at = 0;
  for (header_tail_piece const& piece : c.pieces) {
    std::size_t const end = at + piece.text.size();
    if (piece.text == tail_instance_name) {
      statement_at = at;
      name_end = end;
    }
    if (piece.text == "))") list_end = end;
    // Inside a token, or right after a word's last byte: a word runs on to a delimiter.
    bool const inside = kept > at && (kept < end || (kept == end && piece.word));
    if (!where && inside && piece.kind != nullptr) {
      // A "/" alone may have opened a comment or be a token of its own.
      where = piece.text.rfind("/*", 0) == 0 && kept == at + 1
                  ? " at offset " + std::to_string(start + at)
                  : std::string(" inside ") + piece.kind + " opened at offset " + std::to_string(start + at);
    }
    if (kept > end && piece.said != nullptr) {
      said.push_back(std::string(piece.said) + std::to_string(start + at) + piece.said_after);
    }
    at = end;
  }
  if (!where && kept > name_end && kept < list_end) {
    where = " inside instance " + std::string(tail_instance_name) + " opened at offset " +
            std::to_string(start + statement_at);
  }
  said.push_back("error: Unexpected end of file" + where.value_or("") + " in the header section");
  return said;
}

std::vector<header_tail_case> header_tail_cases() {
  char const* const number = "a number";
  char const* const keyword = "a keyword";
  char const* const stray = "warning: Unexpected token at offset ";
  char const* const stray_after = " skipped between statements";
  std::string const open_data = "warning: Unexpected end of file in the data section: ENDSEC missing";
  std::vector<header_tail_case> cases;
  cases.push_back(
      {"entity_instance_endsec_and_data",
       header_head,
       {tail_word("QV_EXTRA", keyword, stray, stray_after), tail_plain("("), tail_word("12", number), tail_plain(","),
        tail_word("3000", number), tail_plain(","), tail_quoted("'s;)'", "a string"), tail_plain(","),
        tail_quoted("\"0AB\"", "a binary"), tail_plain(","), tail_word(".T.", "an enumeration"), tail_plain(","),
        tail_quoted("/*c*/", "a comment"), tail_plain(");\n"),
        tail_word(tail_instance_name, "an instance name", "warning: Instance inside the header section at offset ",
                  " read"),
        tail_plain("="), tail_word("IFCCARTESIANPOINT", keyword), tail_plain("(("), tail_word("1.", number),
        tail_plain("))"), tail_plain(";\n"), tail_word("ENDSEC", keyword), tail_plain(";\n"),
        tail_word("DATA", keyword), tail_plain(";")},
       {7},
       {open_data}});
  cases.push_back({"endsec_and_end_of_an_exchange_without_data",
                   header_head,
                   {tail_word("ENDSEC", keyword), tail_plain(";\n"), tail_word("END-ISO-10303-21", keyword),
                    tail_plain(";")},
                   {},
                   {open_data}});
  // The whole header from its first byte: before FILE_SCHEMA's ";" the header parse
  // itself refuses the cut, in the same words.
  char const* const string = "a string";
  cases.push_back({"whole_header_from_its_first_byte",
                   "",
                   {tail_word("ISO-10303-21", keyword), tail_plain(";\n"), tail_word("HEADER", keyword),
                    tail_plain(";\n"), tail_word("FILE_DESCRIPTION", keyword), tail_plain("(("),
                    tail_quoted("'a'", string), tail_plain("),"), tail_quoted("'2;1'", string), tail_plain(");\n"),
                    tail_word("FILE_NAME", keyword), tail_plain("("), tail_quoted("'n'", string), tail_plain(","),
                    tail_quoted("'t'", string), tail_plain(",("), tail_quoted("'a'", string), tail_plain("),("),
                    tail_quoted("'o'", string), tail_plain("),"), tail_quoted("'p'", string), tail_plain(","),
                    tail_quoted("'s'", string), tail_plain(","), tail_quoted("'z'", string), tail_plain(");\n"),
                    tail_word("FILE_SCHEMA", keyword), tail_plain("(("), tail_quoted("'IFC4'", string),
                    tail_plain("));\n"), tail_word("ENDSEC", keyword), tail_plain(";\n"), tail_word("DATA", keyword),
                    tail_plain(";")},
                   {},
                   {open_data}});
  return cases;
}

class header_tail_cut : public test::model_fixture, public ::testing::WithParamInterface<header_tail_case> {};

std::vector<std::string> header_tail_set(std::vector<std::string> messages) {
  std::sort(messages.begin(), messages.end());
  messages.erase(std::unique(messages.begin(), messages.end()), messages.end());
  return messages;
}

TEST_P(header_tail_cut, is_refused_on_every_road) {
  header_tail_case const& c = GetParam();
  std::string tail;
  for (header_tail_piece const& piece : c.pieces) tail += piece.text;
  // No byte at all is no step text to read, said otherwise.
  for (std::size_t kept = c.head.empty() ? 1 : 0; kept <= tail.size(); ++kept) {
    std::string const text = c.head + tail.substr(0, kept);
    SCOPED_TRACE("kept " + std::to_string(kept) + ": " + tail.substr(0, kept));
    int status = 2;
    std::vector<unsigned> ids;
    std::vector<std::string> messages = said_of_cut(c, kept);
    if (kept == tail.size()) {
      status = 0;
      ids = c.ids;
      messages.pop_back();
      messages.insert(messages.end(), c.whole.begin(), c.whole.end());
    }
    std::string const path = write("cut.ifc", text);
    test::road_outcome const whole = test::read_by(test::road::whole, text, path);
    ASSERT_EQ(whole.status, status);
    ASSERT_EQ(whole.messages, messages);
    for (test::road r : test::all_roads()) {
      for (std::uint64_t seed : {1u, 2u}) {
        if (seed != 1 && r != test::road::pushed) continue;
        test::road_outcome other = test::read_by(r, text, path, seed);
        test::road_outcome expected = whole;
        if (r == test::road::lazy) {
          other.messages = header_tail_set(other.messages);
          expected.messages = header_tail_set(expected.messages);
        }
        ASSERT_EQ(test::outcome_difference(expected, other), "") << test::road_name(r) << " seed " << seed;
      }
    }
    test::road_outcome const fed = test::read_fed(test::random_pages(text, 1), test::fed_end::said);
    ASSERT_EQ(fed.thrown, "");
    ASSERT_EQ(test::fed_against_model(text, fed), "") << "fed";
    for (bool lazily : {false, true}) {
      EXPECT_EQ(test::held_ids(*open(path, lazily)), ids) << (lazily ? "lazy" : "whole");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(cases, header_tail_cut, ::testing::ValuesIn(header_tail_cases()),
                         [](auto const& info) { return std::string(info.param.name); });

// Text that is no step file is refused as such on every road, whether the end of the
// input comes inside its first word or not: no byte after a word could make it the
// keyword expected there. (A word that may still become it is said to be cut.)
struct not_step_text_case {
  char const* name;
  std::string text;
  std::string said;
};

void PrintTo(not_step_text_case const& c, std::ostream* os) { *os << c.name; }

class not_step_text : public test::model_fixture, public ::testing::WithParamInterface<not_step_text_case> {};

TEST_P(not_step_text, is_said_to_be_no_step_file_on_every_road) {
  not_step_text_case const& c = GetParam();
  std::string const path = write("text.ifc", c.text);
  for (test::road r : test::all_roads()) {
    test::road_outcome const read = test::read_by(r, c.text, path, 1);
    EXPECT_EQ(read.status, 2) << test::road_name(r);
    EXPECT_EQ(read.messages, std::vector<std::string>{"error: " + c.said}) << test::road_name(r);
  }
  test::road_outcome const fed = test::read_fed(test::random_pages(c.text, 1), test::fed_end::said);
  EXPECT_EQ(fed.status, 2);
  EXPECT_EQ(fed.messages, std::vector<std::string>{"error: " + c.said});
}

std::string const expected_magic = "Expected ISO-10303-21";

INSTANTIATE_TEST_SUITE_P(
    cases, not_step_text,
    ::testing::Values(not_step_text_case{"two_words", "hello world", expected_magic},
                      not_step_text_case{"nul_bytes", std::string(100, '\0'), expected_magic},
                      not_step_text_case{"lines_of_text", "Some notes\nabout a building\n", expected_magic},
                      not_step_text_case{"number", "12345", expected_magic},
                      not_step_text_case{"magic_joined_to_the_next_word", "ISO-10303-21 HEADER", expected_magic},
                      not_step_text_case{"description_joined_to_file_name",
                                         "ISO-10303-21;HEADER;FILE_DESCRIPTION(('a'),'2;1')FILE_NAME",
                                         "Expected ;"}),
    [](auto const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane
