// Hostile and odd step text read by every road (whole file, paged with default and
// 512-byte pages, memory block, stream, pushed pages, lazy index): each row states
// the outcome of the whole-file read, and every other road must give the same status,
// the same written model and the same warnings and errors.
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/model/file.h>
#include <quorvane/plugin/search_paths.h>

#include "parse/model/model_text.h"
#include "support/reading_roads.h"
#include "support/root_log_capture.h"
#include "support/samples.h"
#include "support/test_schema.h"
#include "support/values_without_comma.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using test::step_file;
using test::step_header;
using test::step_trailer;

struct road_case {
  char const* name;
  std::string text;
  int status;
  std::vector<unsigned> ids;           // held after the whole-file read (status 0)
  std::vector<std::string> messages;   // warnings and errors of the whole-file read
};

void PrintTo(road_case const& c, std::ostream* os) { *os << c.name; }

std::string offset_of(std::string const& text, std::string const& what, std::size_t from = 0) {
  return std::to_string(text.find(what, from));
}

std::string const point_1 = "#1=IFCCARTESIANPOINT((0.,0.,0.));\n";
std::string const point_2 = "#2=IFCCARTESIANPOINT((1.,2.,3.));\n";

// The warning for stray text standing right after point_1.
std::string stray_warning() {
  return "warning: Unexpected token at offset " + std::to_string(step_header().size() + point_1.size()) +
         " skipped between statements";
}

road_case stray(char const* name, std::string const& token) {
  return {name, step_file(point_1 + token + "\n" + point_2), 0, {1, 2}, {stray_warning()}};
}

// A property whose value is `levels` typed values inside each other, and a point after it.
std::string nested_typed_values(std::size_t levels) {
  std::string value;
  for (std::size_t i = 0; i < levels; ++i) value += "IFCLABEL(";
  value += "'x'";
  value += std::string(levels, ')');
  return "#1=IFCPROPERTYSINGLEVALUE('a',$," + value + ",$);\n" + point_2;
}

// Step text holding `data` after a comment that pads it so that its byte `at` stands
// `before_end` bytes before the end of the second 512-byte page.
std::string placed_before_page_end(std::string const& data, std::size_t at, std::size_t before_end) {
  std::string const head = step_header() + "/*";
  std::size_t const unpadded = head.size() + 2 + at;
  return head + std::string(1024 - before_end - unpadded, ' ') + "*/" + data + step_trailer;
}

// Step text whose "." of ".6" stands `before_end` bytes before the end of a 512-byte page.
std::string leading_dot_real_at_page_end(std::size_t before_end) {
  std::string const data = "#1=IFCCARTESIANPOINT((1.,.6,3.));\n";
  return placed_before_page_end(data, data.find(".6"), before_end);
}

std::string const missing_comma = "error: Missing ',' between list members at offset ";
// What the list of strings and the list of binaries of a texture log when given a member
// of the other kind.
std::string const binary_among_strings =
    "error: Inconsistent aggregate valuation while attempting to append binary to an aggregate of string";
std::string const string_among_binaries =
    "error: Inconsistent aggregate valuation while attempting to append string to an aggregate of binary";

// A texture whose list of strings (Parameter) and list of binaries (Pixel) are given.
std::string texture(int id, std::string const& strings, std::string const& binaries) {
  return "#" + std::to_string(id) + "=IFCPIXELTEXTURE(.T.,.F.,$,$," + strings + ",1,1,1," + binaries + ");\n";
}

// Quoted tokens parted by `gap` alone, strings and binaries in every pairing, the strings
// ending in a doubled apostrophe and in "\S\'"; two binaries parted by a comment, which
// stands for no comma either; then the same pairs with their commas.
road_case quoted_tokens_parted_by(char const* name, std::string const& gap) {
  std::string const data = texture(1, "('a'" + gap + "'b')", "(\"0A1\"" + gap + "\"1F\")") +
                           texture(2, "('a'" + gap + "\"1F\")", "(\"0A1\"" + gap + "'b;)')") +
                           texture(3, "('it''s'" + gap + "'\\S\\''" + gap + "'c')", "(\"0A1\"/* , */\"1F\")") +
                           texture(4, "('a'," + gap + "'b')", "(\"0A1\"," + gap + "\"1F\")");
  std::string const text = step_file(data);
  auto at = [&](int id, char const* token) {
    return missing_comma + offset_of(text, token, text.find("#" + std::to_string(id) + "="));
  };
  return {name, text, 0, {1, 2, 3, 4},
          {at(1, "'b'"), at(1, "\"1F\""), at(2, "\"1F\""), binary_among_strings, at(2, "'b;)'"),
           string_among_binaries, at(3, "'\\S"), at(3, "'c'"), at(3, "\"1F\"")}};
}

// Two binaries parted by a blank near a page end of the 512-byte pages: `before_end`
// places the blank (0: the first byte of the next page, right after the closing quote).
road_case binaries_parted_at_a_page_end(char const* name, std::size_t before_end) {
  std::string const data = texture(1, "$", "(\"0A1\" \"1F\")") + texture(2, "('it''s' '\\S\\'' 'c')", "$");
  std::string const text = placed_before_page_end(data, data.find(" \"1F"), before_end);
  return {name, text, 0, {1, 2},
          {missing_comma + offset_of(text, "\"1F"), missing_comma + offset_of(text, "'\\S"),
           missing_comma + offset_of(text, "'c'")}};
}

std::vector<road_case> road_cases() {
  std::vector<road_case> cases;
  cases.push_back(stray("stray_letter_keeps_the_next_instance", "A"));
  cases.push_back(stray("stray_number_keeps_the_next_instance", "123"));
  cases.push_back(stray("stray_logical_keeps_the_next_instance", ".T."));
  cases.push_back(stray("long_line_of_letters_keeps_the_next_instance", std::string(1 << 20, 'Q')));
  {
    cases.push_back({"one_warning_per_run_of_stray_tokens", step_file(point_1 + "A B 'c' (d)\n" + point_2), 0,
                     {1, 2}, {stray_warning()}});
  }
  cases.push_back(stray("hash_standing_alone_before_a_value_keeps_the_next_instance", "# 'x'"));
  cases.push_back({"hash_standing_alone_before_endsec_is_skipped", step_file(point_1 + "#\n"), 0, {1},
                   {stray_warning()}});
  cases.push_back(stray("stray_binary_keeps_the_next_instance", "\"0A\""));
  {
    // A binary holds every byte up to its closing quote: a stray double quote would take
    // in the statements after it, which are never skipped without a word.
    std::string const unclosed = step_file(point_1 + "\"\n" + point_2);
    std::string const closed_later = step_file("#1=IFCCARTESIANPOINT((0.,0.,0.))\";\n" + point_2 +
                                               texture(3, "$", "(\"0A\")") + point_2);
    std::string const apostrophe = step_file(point_1 + "'\n" + point_2);
    std::string const header = step_header();
    std::string const in_header = header.substr(0, header.find("ENDSEC")) + "\"\n" +
                                  header.substr(header.find("ENDSEC")) + point_1 + "\"0A\";\n" + step_trailer;
    std::string const before_data = header.substr(0, header.find("DATA")) + "\"\n" +
                                    header.substr(header.find("DATA")) + point_1 + "\"0A\";\n" + step_trailer;
    struct hiding_case {
      char const* name;
      std::string const& text;
      int status;
      std::string error;
    };
    for (hiding_case const& h :
         {hiding_case{"stray_binary_the_end_cuts_is_refused", unclosed, 4,
                      "Unexpected end of file inside a binary opened at offset " + offset_of(unclosed, "\"\n") +
                          ". Parsing terminated"},
          hiding_case{"stray_binary_closed_by_a_later_one_is_refused", closed_later, 4,
                      "token is not a valid binary sequence at offset " + offset_of(closed_later, "\";") +
                          ". Parsing terminated"},
          hiding_case{"stray_string_the_end_cuts_is_refused", apostrophe, 4,
                      "Unexpected end of file inside a string opened at offset " + offset_of(apostrophe, "'\n") +
                          ". Parsing terminated"},
          hiding_case{"stray_binary_holding_the_end_of_the_header_is_refused", in_header, 2,
                      "token is not a valid binary sequence at offset " + offset_of(in_header, "\"\n")},
          hiding_case{"stray_binary_holding_the_data_statement_is_refused", before_data, 2,
                      "token is not a valid binary sequence at offset " + offset_of(before_data, "\"\n")}}) {
      cases.push_back({h.name, h.text, h.status, {}, {"error: " + h.error}});
    }
  }
  {
    // Whether a stray string or binary is refused is whether it can have taken a statement
    // in: it holds a ";" or the end cuts it. One that holds neither is skipped with the
    // warning, whatever its text; after END-ISO-10303-21 nothing refuses what was read.
    std::string const point_3 = "#3=IFCCARTESIANPOINT((4.,5.,6.));\n";
    std::string const label = "#4=IFCPROPERTYSINGLEVALUE('a',$,$,$);\n";
    std::string const quiet = step_file(point_1 + "\"note\"\n" + point_2 + "'x' \"0A\" \"a)b c\"\n" + point_3);
    std::string const apostrophe = step_file(point_1 + "'\n" + point_2 + label);
    std::string const header = step_header();
    std::string const endsec = header.substr(header.find("ENDSEC"));
    std::string const data = header.substr(header.find("DATA"));
    std::string const in_header = header.substr(0, header.find("ENDSEC")) + "'\n" + endsec + label + step_trailer;
    std::string const before_data = header.substr(0, header.find("DATA")) + "'\n" + data + label + step_trailer;
    std::string const quiet_header = header.substr(0, header.find("ENDSEC")) + "\"note\"\n" +
                                     header.substr(header.find("ENDSEC"), header.find("DATA") - header.find("ENDSEC")) +
                                     "\"\n0A\"\n" + data + point_1 + step_trailer;
    auto warning_at = [](std::string const& text, std::string const& token, std::size_t from = 0) {
      return "warning: Unexpected token at offset " + offset_of(text, token, from) + " skipped between statements";
    };
    cases.push_back({"quoted_stray_tokens_that_hide_nothing_are_skipped", quiet, 0, {1, 2, 3},
                     {warning_at(quiet, "\"note\""), warning_at(quiet, "'x'")}});
    cases.push_back({"quoted_stray_tokens_before_data_that_hide_nothing_are_skipped", quiet_header, 0, {1},
                     {warning_at(quiet_header, "\"note\""), warning_at(quiet_header, "\"\n0A")}});
    cases.push_back({"stray_apostrophe_closed_by_a_later_string_is_refused", apostrophe, 4, {},
                     {"error: Unexpected string holding a ';' at offset " + offset_of(apostrophe, "'\n") +
                      " between statements. Parsing terminated"}});
    cases.push_back({"stray_apostrophe_holding_the_end_of_the_header_is_refused", in_header, 2, {},
                     {"error: Unexpected string holding a ';' at offset " + offset_of(in_header, "'\n") +
                      " between statements"}});
    cases.push_back({"stray_apostrophe_holding_the_data_statement_is_refused", before_data, 2, {},
                     {"error: Unexpected string holding a ';' at offset " + offset_of(before_data, "'\n") +
                      " between statements"}});
    // A "(" that follows no keyword opens no list: a quote after it is stray, refused as
    // any stray quote that holds a ";" or that the end cuts. Inside the list of a keyword
    // of the run (a header entity of another kind, a line that lost its "#id=") a quoted
    // value may hold a ";" ('s;)'), but none that the end cuts is a value, nor one that
    // also holds what begins a statement: it has taken statements in.
    struct paren_case {
      char const* name;
      std::string const& text;
      std::string stray;  // the run's first token
      int status;
      std::string error;
      std::string said_first = {};  // what the broken statement's keyword is refused with
    };
    std::string const paren_quote = step_file(point_1 + "( \"\n" + point_2 + label);
    std::string const paren_quote_first = step_file("( \"\n" + point_1 + point_2);
    std::string const broken_list = step_file(point_1 + "#2=IFCX,(\"0A);\n" + point_3 + texture(4, "$", "(\"0A\")"));
    std::string const paren_apostrophe =
        step_file(point_1 + "( '\n" + point_2 + label + "#5=IFCPROPERTYSINGLEVALUE('b',$,$,$);\n");
    std::string const paren_in_header =
        header.substr(0, header.find("ENDSEC")) + "( '\n" + endsec + label + step_trailer;
    std::string const paren_before_data =
        header.substr(0, header.find("DATA")) + "( '\n" + data + label + step_trailer;
    std::string const paren_quote_cut = step_file(point_1 + "( \"\n");
    std::string const listed_quote_cut = step_file(point_1 + "QV_EXTRA(1,\"\n");
    // A quote that a later '2" pipe' closes.
    std::string const pipe = "#5=IFCPROPERTYSINGLEVALUE('2\" pipe',$,$,$);\n";
    std::string const lost_name = step_file(point_1 + "FOO(\"\n" + point_2 + point_3 + pipe);
    std::string const blob = step_file(point_1 + "IFCBLOBTEXTURE('s;)',\"0A);\n" + point_2 + point_3 + pipe);
    std::string const population =
        header.substr(0, header.find("ENDSEC")) + "FILE_POPULATION(\"0A);\n" + endsec + point_1 + pipe + step_trailer;
    std::string const population_apostrophe = header.substr(0, header.find("ENDSEC")) + "FILE_POPULATION('x;\n" +
                                              endsec + point_1 + label + step_trailer;
    std::string const lost_apostrophe = step_file(point_1 + "FOO(';\n" + point_2 + label + point_3 + label);
    std::string const open_apostrophe = step_file(point_1 + "FOO('\n" + point_2 + label + point_3 + label + label);
    std::string const second_value = step_file(point_1 + "FOO(1,'\n" + point_2 + label + point_3 + label);
    for (paren_case const& h :
         {paren_case{"quote_after_a_stray_parenthesis_the_end_cuts_is_refused", paren_quote, "( \"", 4,
                      "Unexpected end of file inside a binary opened at offset " + offset_of(paren_quote, "\"\n") +
                          ". Parsing terminated"},
          paren_case{"quote_after_a_stray_parenthesis_before_the_first_instance_is_refused", paren_quote_first,
                     "( \"", 4,
                      "Unexpected end of file inside a binary opened at offset " +
                          offset_of(paren_quote_first, "\"\n") + ". Parsing terminated"},
          paren_case{"binary_in_a_broken_statement_list_holding_statements_is_refused", broken_list, ",(\"0A", 4,
                      "token is not a valid binary sequence at offset " + offset_of(broken_list, "\"0A);") +
                          ". Parsing terminated",
                      "Entity with name 'IFCX' not found in schema 'IFC4' at offset " + offset_of(broken_list, "IFCX")},
          paren_case{"apostrophe_after_a_stray_parenthesis_is_refused", paren_apostrophe, "( '", 4,
                      "Unexpected string holding a ';' at offset " + offset_of(paren_apostrophe, "'\n") +
                          " between statements. Parsing terminated"},
          paren_case{"apostrophe_after_a_stray_parenthesis_before_the_header_end_is_refused", paren_in_header, "( '", 2,
                      "Unexpected string holding a ';' at offset " + offset_of(paren_in_header, "'\n") +
                          " between statements"},
          paren_case{"apostrophe_after_a_stray_parenthesis_before_data_is_refused", paren_before_data, "( '", 2,
                      "Unexpected string holding a ';' at offset " + offset_of(paren_before_data, "'\n") +
                          " between statements"},
          paren_case{"quote_after_a_stray_parenthesis_cut_before_endsec_is_refused", paren_quote_cut, "( \"", 4,
                      "Unexpected end of file inside a binary opened at offset " +
                          offset_of(paren_quote_cut, "\"\n") + ". Parsing terminated"},
          paren_case{"quote_in_a_stray_entity_list_the_end_cuts_is_refused", listed_quote_cut, "QV_EXTRA(", 4,
                      "Unexpected end of file inside a binary opened at offset " +
                          offset_of(listed_quote_cut, "\"\n") + ". Parsing terminated"},
          paren_case{"binary_in_a_stray_keyword_list_closed_statements_later_is_refused", lost_name, "FOO(", 4,
                     "token is not a valid binary sequence at offset " + offset_of(lost_name, "\"\n") +
                         ". Parsing terminated"},
          paren_case{"binary_after_a_string_holding_a_semicolon_in_a_stray_list_is_refused", blob, "IFCBLOBTEXTURE(",
                     4,
                     "token is not a valid binary sequence at offset " + offset_of(blob, "\"0A);") +
                         ". Parsing terminated"},
          paren_case{"binary_in_an_extra_header_entity_holding_the_header_end_is_refused", population,
                     "FILE_POPULATION(", 2,
                     "token is not a valid binary sequence at offset " + offset_of(population, "\"0A);")},
          paren_case{"string_in_an_extra_header_entity_holding_the_header_end_is_refused", population_apostrophe,
                     "FILE_POPULATION(", 2,
                     "Unexpected string holding a ';' at offset " + offset_of(population_apostrophe, "'x;") +
                         " between statements"},
          paren_case{"string_opened_by_a_semicolon_in_a_stray_list_is_refused", lost_apostrophe, "FOO(", 4,
                     "Unexpected string holding a ';' at offset " + offset_of(lost_apostrophe, "';") +
                         " between statements. Parsing terminated"},
          paren_case{"apostrophe_opening_a_stray_list_is_refused", open_apostrophe, "FOO(", 4,
                     "Unexpected string holding a ';' at offset " + offset_of(open_apostrophe, "'\n") +
                         " between statements. Parsing terminated"},
          paren_case{"apostrophe_as_a_later_value_of_a_stray_list_is_refused", second_value, "FOO(", 4,
                     "Unexpected string holding a ';' at offset " + offset_of(second_value, "'\n") +
                         " between statements. Parsing terminated"}}) {
      std::vector<std::string> messages{warning_at(h.text, h.stray), "error: " + h.error};
      if (!h.said_first.empty()) messages.insert(messages.begin(), "error: " + h.said_first);
      cases.push_back({h.name, h.text, h.status, {}, messages});
    }
    // END-ISO-10303-21 ends the exchange only where one may end: before the data section's
    // ENDSEC, in the header or in a stray list it is stray text and the reading goes on.
    std::string const end_in_data = step_file(point_1 + "END-ISO-10303-21;\n" + point_2);
    std::string const end_in_header =
        header.substr(0, header.find("ENDSEC")) + "END-ISO-10303-21;\n" + endsec + point_1 + step_trailer;
    std::string const end_in_list = step_file(point_1 + "FOO(1,END-ISO-10303-21);\n" + point_2);
    cases.push_back({"exchange_end_inside_the_data_section_is_read_on", end_in_data, 0, {1, 2},
                     {warning_at(end_in_data, "END-ISO-10303-21")}});
    cases.push_back({"exchange_end_inside_the_header_is_read_on", end_in_header, 0, {1},
                     {warning_at(end_in_header, "END-ISO-10303-21")}});
    cases.push_back({"exchange_end_inside_a_stray_list_is_read_on", end_in_list, 0, {1, 2},
                     {warning_at(end_in_list, "FOO(")}});
    struct after_end_case {
      char const* name;
      std::string tail;
    };
    std::string const ended = step_file(point_1);
    for (after_end_case const& a :
         {after_end_case{"lone_double_quote_after_the_exchange_end_refuses_nothing", "\"\n"},
          after_end_case{"lone_apostrophe_after_the_exchange_end_refuses_nothing", "'\n"},
          after_end_case{"quoted_tokens_holding_semicolons_after_the_exchange_end_refuse_nothing", "\"a;b\" 'c;d'\n"},
          after_end_case{"comment_the_end_cuts_after_the_exchange_end_refuses_nothing", "/* x\n"},
          // What follows the exchange's end is no part of the model: a statement there,
          // whole or cut, or a data section, is stray text, not read as an instance.
          after_end_case{"statement_the_end_cuts_after_the_exchange_end_refuses_nothing",
                         "#9=IFCPROPERTYSINGLEVALUE('x',"},
          after_end_case{"statement_with_a_string_the_end_cuts_after_the_exchange_end_refuses_nothing",
                         "#9=IFCPROPERTYSINGLEVALUE('x;"},
          after_end_case{"statement_after_the_exchange_end_is_not_read", "#9=IFCCARTESIANPOINT((7.,8.,9.));\n"},
          // Text the lexer cannot read there refuses nothing either: a note whose "#" names
          // no instance, a path whose backslashes are no escapes, a date after a "#".
          after_end_case{"malformed_instance_names_after_the_exchange_end_refuse_nothing",
                         "#1 2 #99999999999999999999999=X;\n"},
          after_end_case{"note_with_a_hash_after_the_exchange_end_refuses_nothing", "# 12 items\n"},
          after_end_case{"path_string_after_the_exchange_end_refuses_nothing", "'C:\\Temp\\x.ifc'\n"},
          after_end_case{"date_after_a_hash_after_the_exchange_end_refuses_nothing", "#2024-01-01\n"},
          after_end_case{"unclosed_path_string_after_the_exchange_end_refuses_nothing", "'C:\\Temp\\x.ifc\n"},
          after_end_case{"data_section_after_the_exchange_end_is_not_read",
                         "DATA;\n#9=IFCCARTESIANPOINT((7.,8.,9.));\nENDSEC;\nEND-ISO-10303-21;\n"},
          // Exchanges appended one after another: the first is read, the rest said.
          after_end_case{"exchanges_appended_after_the_first_are_not_read", step_file(point_2) + step_file(point_2)}}) {
      // Said once for the whole run of text, at its first token.
      cases.push_back({a.name, ended + a.tail, 0, {1},
                       {"warning: Text after END-ISO-10303-21; at offset " + std::to_string(ended.size()) +
                        " not read"}});
    }
  }
  {
    // The name ended by the line break starts a statement that ENDSEC breaks.
    std::string const text = step_file(point_1 + "#9\n");
    cases.push_back({"stray_name_before_endsec_is_skipped", text, 0, {1},
                     {"warning: Unexpected token at offset " + offset_of(text, "ENDSEC", text.find("#9")) +
                      " skipped between statements"}});
  }
  {
    std::string const text = step_file(point_1 + point_2 + "#3=IFCPOLYLOOP((#1 2,#2));\n");
    cases.push_back({"blank_inside_a_reference_is_an_invalid_token", text, 4, {},
                     {"error: token 1 2 at offset " + offset_of(text, "#1 2") + " invalid instance name"}});
  }
  {
    std::string const text = step_file(point_1 + point_2 + "#3=IFCPOLYLOOP((#1,#,#2));\n");
    cases.push_back({"hash_standing_alone_in_a_list_is_an_invalid_token", text, 4, {},
                     {"error: token # at offset " + offset_of(text, "#,#2") + " invalid valid token"}});
  }
  cases.push_back({"blanks_after_references_end_them",
                   step_file(point_1 + point_2 + "#3=IFCPOLYLOOP((#1 ,#2\n));\n#4=IFCPOLYLINE(( #1 , #2 ));\n"), 0,
                   {1, 2, 3, 4}, {}});
  {
    // An entity the schema does not know is stepped over with whatever its list holds.
    std::string const text = step_file("#1=IFCNOSUCHENTITY((#,# 'a'));\n" + point_2);
    cases.push_back({"hash_standing_alone_in_a_skipped_list_is_stepped_over", text, 0, {2},
                     {"error: Entity with name 'IFCNOSUCHENTITY' not found in schema 'IFC4' at offset " +
                      offset_of(text, "IFCNOSUCHENTITY")}});
  }
  {
    std::string const text = step_file("#1=#2=IFCCARTESIANPOINT((1.,2.,3.));\n");
    cases.push_back({"broken_statement_head_keeps_the_name_after_it", text, 0, {2},
                     {"warning: Unexpected token at offset " + offset_of(text, "#2=") + " skipped between statements"}});
  }
  for (std::size_t before_end : {1, 2, 3}) {
    static char const* const names[] = {"", "leading_dot_real_on_the_last_byte_of_a_page",
                                        "leading_dot_real_on_the_last_two_bytes_of_a_page",
                                        "leading_dot_real_just_before_a_page_end"};
    cases.push_back({names[before_end], leading_dot_real_at_page_end(before_end), 0, {1}, {}});
  }
  {
    std::string const text = step_header() + point_1 + "ENDSEC;\n#6=IFCDIRECTION((1.,0.,0.));\nEND-ISO-10303-21;\n";
    cases.push_back({"instance_after_the_data_section_is_read_and_reported", text, 0, {1, 6},
                     {"warning: Instance after the end of the data section at offset " + offset_of(text, "#6") +
                      " read"}});
  }
  {
    std::string const text = step_file("#1=IFCNOSUCHENTITY(1);\n" + point_2);
    cases.push_back({"undeclared_entity_is_reported_and_skipped", text, 0, {2},
                     {"error: Entity with name 'IFCNOSUCHENTITY' not found in schema 'IFC4' at offset " +
                      offset_of(text, "IFCNOSUCHENTITY")}});
  }
  {
    // The header ends at its ENDSEC: an instance before it is inside the header, and the
    // data section after it is no data after the end.
    std::string const header = step_header();
    std::string const text = header.substr(0, header.find("ENDSEC")) + point_1 + "ENDSEC;\nDATA;\n" + point_2 +
                             step_trailer;
    cases.push_back({"instance_inside_the_header_is_read_and_reported_as_such", text, 0, {1, 2},
                     {"warning: Instance inside the header section at offset " + offset_of(text, "#1") + " read"}});
  }
  cases.push_back({"second_data_section_is_no_data_after_the_end",
                   step_header() + point_1 + "ENDSEC;\nDATA;\n" + point_2 + step_trailer, 0, {1, 2}, {}});
  cases.push_back({"byte_order_mark_is_skipped", "\xEF\xBB\xBF" + step_file(point_1), 0, {1}, {}});
  cases.push_back({"nesting_at_the_limit_is_read", step_file(nested_typed_values(255)), 0, {1, 2}, {}});
  cases.push_back({"typed_values_nested_past_the_limit_are_refused", step_file(nested_typed_values(256)), 0, {2},
                   {"error: Instance #1 nests deeper than 256 levels and is skipped"}});
  cases.push_back({"deep_parentheses_are_refused_without_memory_growth",
                   step_file("#1=IFCCARTESIANPOINT(" + std::string(2000000, '(') + std::string(2000000, ')') +
                             ");\n" + point_2),
                   0,
                   {2},
                   {"error: Instance #1 nests deeper than 256 levels and is skipped"}});
  {
    std::string const text = step_file("#1=IFCPROPERTYSINGLEVALUE('abc\\X2\\00\\X0\\def',$,$,$);\n");
    cases.push_back({"unfinished_x2_group_is_an_invalid_token", text, 4, {},
                     {"error: Unexpected '\\' at offset " + offset_of(text, "\\X0\\") + ""}});
  }
  {
    std::string const text = step_file("#1=IFCPROPERTYSINGLEVALUE('abc\\X2\\00410\\X0\\def',$,$,$);\n");
    cases.push_back({"partial_x2_group_after_a_whole_one_is_an_invalid_token", text, 4, {},
                     {"error: Unexpected '\\' at offset " + offset_of(text, "\\X0\\") + ""}});
  }
  {
    std::string const text = step_file("#1=IFCPROPERTYSINGLEVALUE('abc\\X4\\000000\\X0\\def',$,$,$);\n");
    cases.push_back({"unfinished_x4_group_is_an_invalid_token", text, 4, {},
                     {"error: Unexpected '\\' at offset " + offset_of(text, "\\X0\\") + ""}});
  }
  {
    std::string const text = step_file("#1=IFCPROPERTYSINGLEVALUE('abc\\X2\\\\X0\\def',$,$,$);\n");
    cases.push_back({"empty_x2_run_is_an_invalid_token", text, 4, {},
                     {"error: Unexpected '\\' at offset " + offset_of(text, "\\X0\\") + ""}});
  }
  {
    // A keyword the schema knows, followed by "=" rather than "(": no typed value opens,
    // so the parentheses after it still match and the statement ends at its own ";".
    std::string const text =
        step_file("#1=IFCPROPERTYSINGLEVALUE('a',$,IFCLABEL=IFCL(IFCLABEL('x')),$);\n" + point_2);
    // "=" counts as a value of its own, as it does anywhere in a list.
    cases.push_back({"keyword_without_parenthesis_opens_nothing", text, 0, {1, 2},
                     {"error: Entity with name 'IFCL' not found in schema 'IFC4' at offset " + offset_of(text, "IFCL("),
                      "warning: VAL016 Expected 4 attribute values, found 6 for instance #1"}});
  }
  {
    std::string const text = step_file("#1=IFCCARTESIANPOINT(IFCLABEL,(1.,2.,3.));\n" + point_2);
    cases.push_back({"keyword_before_a_comma_opens_nothing", text, 0, {1, 2},
                     {"warning: VAL016 Expected 1 attribute values, found 2 for instance #1"}});
  }
  {
    // A stray ";" inside a list is a value of its own; the statement goes on to its ")".
    std::string const text = step_file("#1=IFCCARTESIANPOINT((1.,2.;,3.));\n" + point_2);
    cases.push_back({"semicolon_inside_a_list_does_not_end_the_statement", text, 0, {1, 2}, {}});
  }
  {
    // The typed value of a replaced body leaves with it: its missing reference is not
    // reported, in any mode.
    std::string const text = step_file(
        "#65=IFCPROPERTYSINGLEVALUE('a',$,IFCLENGTHMEASURE(#51),$);\n#65=IFCPROPERTYSINGLEVALUE('b',$,$,$);\n");
    cases.push_back({"typed_value_of_a_replaced_body_is_dropped", text, 0, {65},
                     {"warning: Overwriting instance with name #65"}});
  }
  {
    // A typed value inside an IfcRoot's first value: the list holds an instance in every
    // mode (a lazy open parses that value aside and must keep the typed value meanwhile).
    std::string const text = step_file("#6=IFCWALL((IFCLABEL('x')),$,$,$,$,$,$,$,$);\n");
    cases.push_back({"typed_value_in_a_first_value_list", text, 0, {6},
                     {"error: Requested type <string> does not match actual type <aggregate of instance> at index 0"}});
  }
  // Blanks are the lexer's everywhere: a form feed or vertical tab ends a keyword as a
  // space would, and a comment between two list members does not stand for their comma.
  cases.push_back({"form_feed_after_a_keyword_is_a_blank",
                   step_file("#1=IFCCARTESIANPOINT\f((0.,0.,0.));\n" + point_2), 0, {1, 2}, {}});
  cases.push_back({"vertical_tabs_between_tokens_are_blanks",
                   step_file("#1=\vIFCCARTESIANPOINT(\v(0.,\v0.,0.)\v)\v;\n" + point_2), 0, {1, 2}, {}});
  {
    std::string const text = step_file("#1=IFCCARTESIANPOINT((1/*x*/2.,0.,0.));\n" + point_2);
    cases.push_back({"comment_between_two_list_members_is_no_comma", text, 0, {1, 2},
                     {"error: Missing ',' between list members at offset " + offset_of(text, "2.,0.,0.")}});
  }
  {
    std::string const text = step_file(point_1 + point_2 + "#3=IFCPOLYLINE((#1 #2));\n");
    cases.push_back({"blank_between_two_references_of_a_list_is_no_comma", text, 0, {1, 2, 3},
                     {"error: Missing ',' between list members at offset " + offset_of(text, "#2))")}});
  }
  {
    // Blanks inside a number are dropped ("1 2." is 12.), as stored files may rely on,
    // but said; blanks around a number are none of its bytes.
    std::string const text = step_file("#1=IFCCARTESIANPOINT(( 1 2. , 0. ,0.));\n" + point_2);
    cases.push_back({"blank_inside_a_number_is_dropped_and_reported", text, 0, {1, 2},
                     {"warning: Blank inside the number 12. at offset " + offset_of(text, "1 2.") + " dropped"}});
  }
  {
    std::string const header = step_header();
    std::string const at = "'auth'";
    std::string const text = header.substr(0, header.find(at)) + "1 2" + header.substr(header.find(at) + at.size()) +
                             point_1 + step_trailer;
    cases.push_back({"blank_inside_a_number_in_the_header_is_reported", text, 0, {1},
                     {"warning: Blank inside the number 12 at offset " + offset_of(text, "1 2") + " dropped"}});
  }
  // Two quoted tokens with only blanks or a comment between them are two members whose
  // comma is missing, as two numbers or references are: a binary ends at its closing
  // double quote. With the comma they read as ever.
  cases.push_back(quoted_tokens_parted_by("quoted_tokens_parted_by_a_space_are_no_comma", " "));
  cases.push_back(quoted_tokens_parted_by("quoted_tokens_parted_by_a_tab_are_no_comma", "\t"));
  cases.push_back(quoted_tokens_parted_by("quoted_tokens_parted_by_a_line_end_are_no_comma", "\r\n"));
  {
    // Without any byte between them, two strings are one ("''" is an apostrophe of the
    // text); two binaries stay two, and so do a binary and a string.
    std::string const text = step_file(texture(1, "('a''b')", "(\"0A1\"\"1F\")") +
                                       texture(2, "('a'\"1F\")", "(\"0A1\"'b;)')"));
    std::size_t const second = text.find("#2=");
    cases.push_back({"binaries_right_after_quoted_tokens_are_no_comma", text, 0, {1, 2},
                     {missing_comma + offset_of(text, "\"1F\""), missing_comma + offset_of(text, "\"1F\"", second),
                      binary_among_strings, missing_comma + offset_of(text, "'b;)'"), string_among_binaries}});
  }
  cases.push_back(binaries_parted_at_a_page_end("binary_closes_at_a_page_end", 0));
  cases.push_back(binaries_parted_at_a_page_end("blank_between_binaries_ends_a_page", 1));
  cases.push_back(binaries_parted_at_a_page_end("binary_opens_at_a_page_end", 2));
  {
    // One binary given to an attribute: two are two values, the second lacking its comma.
    std::string const text = step_file("#1=IFCBLOBTEXTURE(.T.,.F.,$,$,$,'png',\"0A1\" \"1F\");\n" + point_2);
    cases.push_back({"two_binaries_for_one_attribute_are_two_values", text, 0, {1, 2},
                     {"error: Missing ',' between attribute values at offset " + offset_of(text, "\"1F\""),
                      "warning: VAL016 Expected 7 attribute values, found 8 for instance #1"}});
  }
  {
    // A keyword that names nothing, lacking its comma in a list, is said to once. The list
    // after it stands in its place, so the missing comma is said once that "(" is read.
    std::string const text = step_file("#1=IFCCARTESIANPOINT(('a' IFCNOSUCH(2.)));\n" + point_2);
    cases.push_back({"unknown_keyword_lacking_its_comma_in_a_list_is_said_once", text, 0, {1, 2},
                     {"error: SYN123 Entity with name 'IFCNOSUCH' not found in schema 'IFC4' at offset " +
                          offset_of(text, "IFCNOSUCH"),
                      missing_comma + offset_of(text, "IFCNOSUCH"),
                      "error: Inconsistent aggregate valuation while attempting to append aggregate of real to an "
                      "aggregate of string"}});
  }
  {
    // The header's lists are read by the same rules; the string's ";" and ")" are text.
    std::string const header = step_header();
    std::string const author = "('me')";
    std::string const text = header.substr(0, header.find(author)) + "('me' \"0A1\" 'x;)y')" +
                             header.substr(header.find(author) + author.size()) + point_1 + step_trailer;
    cases.push_back({"quoted_tokens_in_a_header_list_are_no_comma", text, 0, {1},
                     {missing_comma + offset_of(text, "\"0A1"), binary_among_strings,
                      missing_comma + offset_of(text, "'x;)y'")}});
  }
  {
    std::string const name(10000, 'A');
    cases.push_back({"over_long_schema_name_is_not_found", step_header("('" + name + "')") + step_trailer, 3, {},
                     {"error: No schema named " + name, "error: No support for file schema encountered (" + name + ")"}});
  }
  {
    // A reference where a GlobalId stands is checked while the whole read places its
    // instance: by then only instances read before are held, so the instance's own id
    // and ids read later are still references by id, while an earlier instance with the
    // same id (replaced by this one) is held.
    std::string const unresolved = "error: Requested type <string> does not match actual type <unresolved reference";
    std::string const wall_args = ",$,$,$,$,$,$,$,$);\n";
    cases.push_back({"global_id_naming_its_own_instance", step_file("#1=IFCWALL(#1" + wall_args), 0, {1},
                     {unresolved + "> at index 0"}});
    cases.push_back({"global_id_list_naming_its_own_instance", step_file("#1=IFCWALL((#1)" + wall_args), 0, {1},
                     {unresolved + " aggregate> at index 0"}});
    cases.push_back({"global_id_list_naming_an_earlier_instance_and_its_own",
                     step_file(point_1 + "#2=IFCWALL((#1,#2)" + wall_args), 0, {1, 2},
                     {unresolved + " aggregate> at index 0"}});
    cases.push_back({"global_id_naming_a_later_instance", step_file("#1=IFCWALL(#2" + wall_args + point_2), 0, {1, 2},
                     {unresolved + "> at index 0"}});
    cases.push_back({"global_id_naming_the_instance_its_own_replaces",
                     step_file("#1=IFCWALL('x'" + wall_args + "#1=IFCWALL(#1" + wall_args), 0, {1},
                     {"warning: Overwriting instance with name #1",
                      "error: Requested type <string> does not match actual type <instance> at index 0"}});
  }
  {
    // Input that ends inside a token says which one, and where it began.
    std::string const text = step_header() + point_1 + "#2=IFCWALL('abc);\n";
    cases.push_back({"input_ending_inside_a_string", text, 4, {},
                     {"error: Unexpected end of file inside a string opened at offset " + offset_of(text, "'abc") +
                      ". Parsing terminated"}});
  }
  {
    std::string const text = step_header() + point_1 + "/* " + point_2;
    cases.push_back({"input_ending_inside_a_comment", text, 4, {},
                     {"error: Unexpected end of file inside a comment opened at offset " + offset_of(text, "/*") +
                      ". Parsing terminated"}});
  }
  {
    // So does input that ends inside a token of the header, counting a byte order mark.
    struct header_cut {
      char const* name;
      std::string text;
      std::string token;  // the token the end cuts, as it begins
      char const* inside;
    };
    std::string const magic = "ISO-10303-21;\nHEADER;\n";
    for (header_cut const& h : {header_cut{"input_ending_inside_a_header_string", magic + "FILE_DESCRIPTION(('a\\X2\\00E4",
                                           "'a", " inside a string opened"},
                                header_cut{"input_ending_inside_a_header_comment", magic + "/* FILE_DESCRIPTION(", "/*",
                                           " inside a comment opened"},
                                header_cut{"input_ending_inside_a_string_at_its_start", "'ISO-10303-21;", "'",
                                           " inside a string opened"},
                                header_cut{"input_ending_inside_a_string_after_a_byte_order_mark",
                                           "\xEF\xBB\xBF'ISO", "'", " inside a string opened"},
                                header_cut{"input_ending_in_a_lone_slash_at_its_start", "/", "/", ""}}) {
      cases.push_back({h.name, h.text, 2, {},
                       {"error: Unexpected end of file" + std::string(h.inside) + " at offset " +
                        offset_of(h.text, h.token) + " in the header section"}});
    }
  }
  cases.push_back({"empty_input", "", 1, {}, {"error: No step text to read: the input is empty"}});
  {
    // The data section opens at the ";" of its DATA statement: input that ends before it
    // cuts the way from the header to its data, as input that ends at DATA does.
    std::string const header = step_header();
    std::string const before_data = header.substr(0, header.rfind("DATA;"));
    struct data_cut {
      char const* name;
      std::string tail;
    };
    for (data_cut const& d : {data_cut{"input_ending_after_data_and_a_parenthesis", "DATA("},
                              data_cut{"input_ending_after_data_and_a_comma", "DATA,"},
                              data_cut{"input_ending_after_data_and_an_equals_sign", "DATA="},
                              data_cut{"input_ending_inside_the_list_of_data", "DATA ('x',/* y */"}}) {
      // The first token after DATA is stray text, said before the end.
      std::string const text = before_data + d.tail;
      cases.push_back({d.name, text, 2, {},
                       {"warning: Unexpected token at offset " +
                            std::to_string(text.find_first_not_of(" ", text.rfind("DATA") + 4)) +
                            " skipped between statements",
                        "error: Unexpected end of file in the header section"}});
    }
  }
  {
    // A NUL byte in a refused token is written so that the message keeps what follows it.
    std::string const text = step_file(point_1 + "#2=IFCPOLYLOOP((#1" + std::string(1, '\0') + ",#1));\n");
    cases.push_back({"nul_inside_an_instance_name_is_said", text, 4, {},
                     {"error: token 1\\x00 at offset " + offset_of(text, "#1", text.find("#2=")) +
                      " invalid instance name"}});
  }
  {
    std::string const text = step_file("#1=IFCCARTESIAN" + std::string(1, '\0') + "POINT((0.,0.,0.));\n" + point_2);
    cases.push_back({"nul_inside_a_keyword_is_said", text, 0, {2},
                     {"error: Entity with name 'IFCCARTESIAN\\x00POINT' not found in schema 'IFC4' at offset " +
                      offset_of(text, "IFCCARTESIAN")}});
  }
  {
    std::string const nul(1, '\0');
    std::string const text = step_file("#1=IFCSIUNIT(*,.LENGTHUNIT.,.MIL" + nul + "LI.,.METRE.);\n" +
                                       "#2=IFCPROPERTYSINGLEVALUE('n',$,$,.MIL" + nul + "LI.);\n");
    cases.push_back({"nul_inside_an_enumeration_literal_is_said", text, 0, {1, 2},
                     {"error: VAL012 An enumeration literal 'MIL\\x00LI' is not valid for type 'IfcSIPrefix' "
                      "at offset " + offset_of(text, ".MIL"),
                      "error: VAL013 An enumeration literal 'MIL\\x00LI' is not expected at attribute index '3' "
                      "at offset " + offset_of(text, ".MIL", text.find("#2="))}});
  }
  {
    // The keyword looks right wherever the byte is not shown: it is named, with its place.
    std::string const header = step_header();
    std::string const text = header.substr(0, header.find("FILE_NAME")) + "FILE_NA" + std::string(1, '\0') +
                             header.substr(header.find("FILE_NAME") + 7) + point_1 + step_trailer;
    cases.push_back({"nul_inside_a_header_keyword_is_said", text, 2, {},
                     {"error: Expected FILE_NAME, found FILE_NA\\x00ME at offset " + offset_of(text, "FILE_NA")}});
  }
  return cases;
}

class reading_roads : public test::model_fixture, public ::testing::WithParamInterface<road_case> {};

// Lazy reading logs what it finds while indexing before what it finds while parsing
// on access: its messages are compared as a set.
std::vector<std::string> as_set(std::vector<std::string> messages) {
  std::sort(messages.begin(), messages.end());
  messages.erase(std::unique(messages.begin(), messages.end()), messages.end());
  return messages;
}

TEST_P(reading_roads, give_the_same_answer) {
  road_case const& c = GetParam();
  std::string const path = write("roads.ifc", c.text);
  test::road_outcome const whole = test::read_by(test::road::whole, c.text, path);
  EXPECT_EQ(whole.status, c.status);
  EXPECT_EQ(whole.messages, c.messages);
  EXPECT_EQ(whole.thrown, "");
  if (c.status == 0) {
    file model(path, filetype::spf, false, log);
    EXPECT_EQ(test::held_ids(model), c.ids);
  }
  for (test::road r : test::all_roads()) {
    for (std::uint64_t seed : {1u, 2u, 3u}) {
      if (seed != 1 && r != test::road::pushed) continue;
      test::road_outcome other = test::read_by(r, c.text, path, seed);
      test::road_outcome expected = whole;
      if (r == test::road::lazy) {
        other.messages = as_set(other.messages);
        expected.messages = as_set(expected.messages);
      }
      EXPECT_EQ(test::outcome_difference(expected, other), "") << test::road_name(r) << " seed " << seed;
    }
  }
  // The caller-fed streamer, told where its input ends, reports what the model's read
  // reports.
  for (std::uint64_t seed : {1u, 2u}) {
    test::road_outcome const fed = test::read_fed(test::random_pages(c.text, seed), test::fed_end::said);
    EXPECT_EQ(fed.thrown, "");
    EXPECT_EQ(test::fed_against_model(c.text, fed), "") << "fed, seed " << seed;
  }
}

// Callers mostly give the model a logger that writes to a stream: every road writes the
// messages there that it keeps as records, the lazy index's own among them.
TEST_P(reading_roads, write_the_same_messages_to_a_stream) {
  road_case const& c = GetParam();
  std::string const path = write("roads.ifc", c.text);
  test::road_outcome const whole = test::read_by(test::road::whole, c.text, path, 0, test::log_kept::stream);
  EXPECT_EQ(whole.status, c.status);
  EXPECT_EQ(whole.messages, c.messages);
  for (test::road r : {test::road::paged, test::road::pushed, test::road::lazy}) {
    test::road_outcome other = test::read_by(r, c.text, path, 1, test::log_kept::stream);
    test::road_outcome expected = whole;
    if (r == test::road::lazy) {
      other.messages = as_set(other.messages);
      expected.messages = as_set(expected.messages);
    }
    EXPECT_EQ(test::outcome_difference(expected, other), "") << test::road_name(r);
  }
}

INSTANTIATE_TEST_SUITE_P(cases, reading_roads, ::testing::ValuesIn(road_cases()),
                         [](auto const& info) { return std::string(info.param.name); });

// Two values with no "," between them, of every pair of value kinds, read by every road
// (the caller-fed streamer too) as the same file with the commas: the same status, model
// and messages, and besides one error for each missing comma naming where the second
// value begins. Data: each pair at the top of an instance's list and among a typed
// value's parameters. Header: each pair in FILE_DESCRIPTION or FILE_NAME.
struct values_without_comma_roads : test::model_fixture {
  static std::vector<std::string> missing_at(std::vector<std::size_t> const& offsets) {
    std::vector<std::string> said;
    for (std::size_t at : offsets) said.push_back("error: Missing ',' between attribute values at offset " +
                                                  std::to_string(at));
    return said;
  }

  // The outcome without the errors that must be said, each once, and without any missing
  // comma's error, which is said only where it must be.
  static std::string said_then_dropped(test::road_outcome& read, std::vector<std::string> expected) {
    std::vector<std::string> said;
    auto const counted = [&](std::string const& m) {
      return m.rfind("error: Missing ',' between", 0) == 0 ||
             std::find(expected.begin(), expected.end(), m) != expected.end();
    };
    std::copy_if(read.messages.begin(), read.messages.end(), std::back_inserter(said), counted);
    read.messages.erase(std::remove_if(read.messages.begin(), read.messages.end(), counted), read.messages.end());
    std::sort(said.begin(), said.end());
    std::sort(expected.begin(), expected.end());
    if (said != expected) {
      std::vector<std::string> unsaid;
      std::set_difference(expected.begin(), expected.end(), said.begin(), said.end(), std::back_inserter(unsaid));
      return "said " + std::to_string(said.size()) + " of " + std::to_string(expected.size()) +
             (unsaid.empty() ? std::string() : "; not said: " + unsaid.front());
    }
    return {};
  }

  // `without` reads as `with` does on every road, and says besides exactly `said`.
  void expect_as_with_commas(std::string const& without, std::string const& with, std::vector<std::string> const& said,
                             std::vector<std::uint64_t> const& seeds) {
    std::string const path_without = write("without.ifc", without);
    std::string const path_with = write("with.ifc", with);
    for (test::road r : test::all_roads()) {
      for (std::uint64_t seed : seeds) {
        if (seed != seeds.front() && r != test::road::pushed) continue;
        test::road_outcome expected = test::read_by(r, with, path_with, seed);
        test::road_outcome read = test::read_by(r, without, path_without, seed);
        EXPECT_EQ(said_then_dropped(read, said), "") << test::road_name(r) << " seed " << seed;
        if (r == test::road::lazy) {
          read.messages = as_set(read.messages);
          expected.messages = as_set(expected.messages);
        }
        EXPECT_EQ(expected.status, 0) << test::road_name(r);
        EXPECT_EQ(test::outcome_difference(expected, read), "") << test::road_name(r) << " seed " << seed;
      }
    }
    for (std::uint64_t seed : seeds) {
      test::road_outcome expected = test::read_fed(test::random_pages(with, seed), test::fed_end::said);
      test::road_outcome read = test::read_fed(test::random_pages(without, seed), test::fed_end::said);
      EXPECT_EQ(said_then_dropped(read, said), "") << "fed, seed " << seed;
      EXPECT_EQ(test::outcome_difference(expected, read), "") << "fed, seed " << seed;
    }
  }

  // What a road says of a word that is no value, standing at `at` of the file `blanked`
  // (the file with the word's bytes blank). The header is read before any schema.
  static std::string word_said(test::word_beside_value const& row, std::string const& blanked, std::size_t at) {
    std::string const offset = " at offset " + std::to_string(at);
    bool const header = at < blanked.find("DATA;");
    if (row.known && !header) return "error: Keyword " + row.word + " without '(' beside a value" + offset + " dropped";
    return std::string("error: ") + (test::among_members(blanked, at) ? "SYN123 " : "") +
           (header ? "No schema loaded" : "Entity with name '" + row.word + "' not found in schema 'IFC4'") + offset;
  }
};

TEST_F(values_without_comma_roads, in_the_data_section) {
  std::string without = "#1=IFCCARTESIANPOINT((0.,0.,0.));\n";
  std::string with = without;
  std::size_t const data_start = test::step_header().size();
  std::vector<std::size_t> offsets;
  unsigned id = 2;
  for (test::value_pair const& pair : test::values_without_comma("#1")) {
    for (std::string const& before : {std::string("("), std::string("('n',$,IFCLABEL(")}) {
      std::string const after = before.size() == 1 ? ",$,$);\n" : "),$);\n";
      std::string const head = "#" + std::to_string(id++) + "=IFCPROPERTYSINGLEVALUE" + before;
      offsets.push_back(data_start + without.size() + head.size() + pair.second_at());
      without += head + pair.without_comma() + after;
      with += head + pair.with_comma() + after;
    }
  }
  expect_as_with_commas(test::step_file(without), test::step_file(with), missing_at(offsets), {1, 2, 3});
}

TEST_F(values_without_comma_roads, in_the_header) {
  std::string const header = test::step_header();
  std::string const data = "#1=IFCCARTESIANPOINT((0.,0.,0.));\n" + test::step_trailer;
  std::vector<test::value_pair> const pairs = test::values_without_comma("#1");
  // Four pairs a file: one in FILE_DESCRIPTION, three in FILE_NAME, whose seven slots
  // show where each of their values went.
  for (std::size_t first = 0; first < pairs.size(); first += 4) {
    SCOPED_TRACE(pairs[first].name);
    std::string without = header;
    std::string with = header;
    std::vector<std::size_t> offsets;
    std::size_t const name_at = header.find("FILE_NAME(") + 10;
    std::size_t const description_at = header.find("FILE_DESCRIPTION(") + 17;
    std::string name_without;
    std::string name_with;
    for (std::size_t i = first + 1; i < std::min(first + 4, pairs.size()); ++i) {
      offsets.push_back(name_at + name_without.size() + pairs[i].second_at());
      name_without += pairs[i].without_comma() + ",";
      name_with += pairs[i].with_comma() + ",";
    }
    without.insert(name_at, name_without);
    with.insert(name_at, name_with);
    std::string const description = pairs[first].without_comma() + ",";
    for (std::size_t& at : offsets) at += description.size();
    offsets.push_back(description_at + pairs[first].second_at());
    without.insert(description_at, description);
    with.insert(description_at, pairs[first].with_comma() + ",");
    expect_as_with_commas(without + data, with + data, missing_at(offsets), {1});
  }
}

// A word beside a value that is no value (a keyword the schema lacks, as a string whose
// apostrophe was not doubled leaves one, or a keyword without its "(") takes no slot on
// any road: the file reads as it does with the word's bytes blank, every value in the
// slot it has there, and says besides one error naming the word. Data: beside every
// value kind at the top of an instance's list, among a typed value's parameters and in
// a list; after every string of a wall, a property and a property set.
TEST_F(values_without_comma_roads, words_that_are_no_value_in_the_data_section) {
  std::string with_words = "#1=IFCCARTESIANPOINT((0.,0.,0.));\n";
  std::string blanked = with_words;
  std::vector<std::pair<test::word_beside_value, std::size_t>> words;  // and where each stands
  std::size_t const data_start = test::step_header().size();
  unsigned id = 2;
  auto add = [&](std::string const& head, test::word_beside_value const& row, std::string const& tail) {
    std::string const name = "#" + std::to_string(id++) + "=";
    words.emplace_back(row, data_start + with_words.size() + name.size() + head.size() + row.word_at);
    with_words += name + head + row.text + tail + ";\n";
    blanked += name + head + row.blanked + tail + ";\n";
  };
  for (test::word_beside_value const& row : test::words_beside_values("#1")) {
    add("IFCPROPERTYSINGLEVALUE(", row, ",$,$)");
    add("IFCPROPERTYSINGLEVALUE('n',$,IFCLABEL(", row, "),$)");
    add("IFCPROPERTYSET('g',$,'n',$,(", row, "))");
  }
  for (std::string const statement : {"IFCWALL('2O2Fr$t4X7Zf8NOew3FLOH',$,'Men','desc','type',#1,$,'tag',.STANDARD.)",
                                      "IFCPROPERTYSINGLEVALUE('it',$,IFCBOOLEAN(.F.),$)",
                                      "IFCPROPERTYSET('g',$,'n','d',(#1))"}) {
    for (test::word_beside_value const& row : test::undoubled_apostrophes(statement)) add("", row, "");
  }
  std::string const file_blanked = test::step_file(blanked);
  std::vector<std::string> said;
  for (auto const& [row, at] : words) said.push_back(word_said(row, file_blanked, at));
  expect_as_with_commas(test::step_file(with_words), file_blanked, said, {1, 2, 3});
}

// The same in the header: beside every value kind in FILE_NAME, and after every string
// of the header, FILE_SCHEMA's too.
TEST_F(values_without_comma_roads, words_that_are_no_value_in_the_header) {
  std::string const header = test::step_header();
  std::string const data = "#1=IFCCARTESIANPOINT((0.,0.,0.));\n" + test::step_trailer;
  std::vector<test::word_beside_value> const rows = test::words_beside_values("#1");
  std::size_t const name_at = header.find("FILE_NAME(") + 10;
  // Three rows a file, at the head of FILE_NAME's list.
  for (std::size_t first = 0; first < rows.size(); first += 3) {
    SCOPED_TRACE(rows[first].name);
    std::string with_words;
    std::string blanked;
    std::vector<std::pair<test::word_beside_value const*, std::size_t>> words;
    for (std::size_t i = first; i < std::min(first + 3, rows.size()); ++i) {
      words.emplace_back(&rows[i], name_at + with_words.size() + rows[i].word_at);
      with_words += rows[i].text + ",";
      blanked += rows[i].blanked + ",";
    }
    std::string const file_blanked = std::string(header).insert(name_at, blanked) + data;
    std::vector<std::string> said;
    for (auto const& [row, at] : words) said.push_back(word_said(*row, file_blanked, at));
    expect_as_with_commas(std::string(header).insert(name_at, with_words) + data, file_blanked, said, {1});
  }
  for (test::word_beside_value const& row : test::undoubled_apostrophes(header)) {
    SCOPED_TRACE(row.name);
    expect_as_with_commas(row.text + data, row.blanked + data, {word_said(row, row.blanked, row.word_at)}, {1});
  }
}

// A word that begins like an enumeration but is none (a dot-word running on past its
// closing dot: an undoubled apostrophe's tail '.T.'')
// stands beside a value as any other word that is no value: every value keeps the slot
// it has with the word's bytes blank, on every road and the caller-fed streamer.
TEST_F(values_without_comma_roads, dot_words_that_are_no_enumeration_take_no_slot) {
  struct dot_word {
    char const* name;
    std::string head;  // the statement up to the word
    std::string word;
    std::string tail;  // the rest of the statement
  };
  std::vector<dot_word> const rows = {
      {"undoubled_apostrophe_before_a_dot_word", "IFCPROPERTYSINGLEVALUE('it'", ".T.'", ",$,IFCBOOLEAN(.F.),$)"},
      {"dot_word_beside_a_list_member", "IFCPOLYLINE((#1 ", ".B.'", ",#1))"},
      {"undoubled_apostrophe_in_a_wall_name", "IFCWALL('2O2Fr$t4X7Zf8NOew3FLOH',$,'Men'", ".T.'",
       ",'desc','type',#1,$,'tag',.STANDARD.)"},
  };
  for (dot_word const& row : rows) {
    SCOPED_TRACE(row.name);
    std::string const point = "#1=IFCCARTESIANPOINT((0.,0.,0.));\n";
    std::string const with_word = test::step_file(point + "#2=" + row.head + row.word + row.tail + ";\n");
    std::string const blanked =
        test::step_file(point + "#2=" + row.head + std::string(row.word.size(), ' ') + row.tail + ";\n");
    std::string const path_with_word = write("with_word.ifc", with_word);
    std::string const path_blanked = write("blanked.ifc", blanked);
    for (test::road r : test::all_roads()) {
      test::road_outcome const expected = test::read_by(r, blanked, path_blanked, 1);
      test::road_outcome const read = test::read_by(r, with_word, path_with_word, 1);
      EXPECT_EQ(expected.status, 0) << test::road_name(r);
      EXPECT_EQ(read.status, 0) << test::road_name(r);
      EXPECT_EQ(read.text, expected.text) << test::road_name(r);
    }
    test::road_outcome const expected = test::read_fed(test::pages_of(blanked, 7), test::fed_end::said);
    test::road_outcome const read = test::read_fed(test::pages_of(with_word, 7), test::fed_end::said);
    EXPECT_EQ(read.text, expected.text) << "fed";
  }
}

// A house model from a real writer as a writer that does not double apostrophes would
// have written it: every string of its 961 properties, names and label values, written
// 'Name's Room'. On every road every value keeps its slot (the model reads as it does
// with those words blank) and each word is said.
TEST_F(values_without_comma_roads, undoubled_apostrophes_in_a_sample) {
  static auto const ifc2x3 = test::build_test_schema("IFC2X3");
  std::string const path = test::sample_path("ifc2x3-duplex-a-20110907-optimized.ifc");
  ASSERT_FALSE(path.empty()) << "sample file missing";
  std::ifstream in(path, std::ios::binary);
  std::string const sample((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string const tail = "s Room'";
  std::string with_words;
  std::string blanked;
  std::vector<std::string> said;
  std::istringstream lines(sample);
  for (std::string line; std::getline(lines, line);) {
    std::size_t copied = 0;
    if (line.find("=IFCPROPERTYSINGLEVALUE(") != std::string::npos) {
      for (std::size_t open = line.find('\''); open != std::string::npos; open = line.find('\'', open + 1)) {
        open = line.find('\'', open + 1);
        with_words += line.substr(copied, open + 1 - copied);
        blanked += line.substr(copied, open + 1 - copied);
        said.push_back("error: Entity with name 'sRoom'' not found in schema 'IFC2X3' at offset " +
                       std::to_string(with_words.size()));
        with_words += tail;
        blanked += std::string(tail.size(), ' ');
        copied = open + 1;
      }
    }
    std::string const end = lines.eof() ? "" : "\n";
    with_words += line.substr(copied) + end;
    blanked += line.substr(copied) + end;
  }
  ASSERT_EQ(with_words.size(), sample.size() + said.size() * tail.size());
  ASSERT_GT(said.size(), 961u);
  expect_as_with_commas(with_words, blanked, said, {1});
}

// The last record of the data section, or of the header, cut by the end of the input at
// every byte. Cut inside a token, or right after a word (which runs on to the next
// delimiter), the refusal names the token and where it began; cut between tokens, the
// record and where it began (in the header, no place). Nothing of the record is kept or
// completed; a file cut cleanly before the record keeps the warning it had, and a data
// record whose list has closed is read without its ";" as anywhere else.
struct cut_piece {
  std::string text;
  // How the refusal names a token cut inside it; null for a single character or blanks.
  char const* kind = nullptr;
  // An unquoted word: it runs on to the next delimiter, over blanks too, so the end cuts
  // it also right after its last byte.
  bool word = false;
};

struct cut_record_case {
  char const* name;
  bool header;
  unsigned id;  // the data record's instance name
  std::vector<cut_piece> pieces;
};

void PrintTo(cut_record_case const& c, std::ostream* os) { *os << c.name; }

cut_piece word(std::string text, char const* kind) { return {std::move(text), kind, true}; }
cut_piece quoted(std::string text, char const* kind) { return {std::move(text), kind, false}; }
cut_piece plain(std::string text) { return {std::move(text), nullptr, false}; }

std::string record_text(cut_record_case const& c) {
  std::string text;
  for (cut_piece const& piece : c.pieces) text += piece.text;
  return text;
}

// Where the refusal says the end cut the record whose first `kept` bytes stand at
// `start`: " inside <kind> opened at offset <n>" for a token, else the record's words.
std::string where_cut(cut_record_case const& c, std::size_t start, std::size_t kept) {
  auto named = [&](char const* kind, std::size_t at) {
    return std::string(" inside ") + kind + " opened at offset " + std::to_string(start + at);
  };
  std::size_t at = 0;
  std::optional<std::pair<char const*, std::size_t>> open_word;
  for (cut_piece const& piece : c.pieces) {
    std::size_t const end = at + piece.text.size();
    if (kept <= at) break;
    if (kept < end) {
      if (piece.kind == nullptr) break;
      // A "/" alone may have opened a comment or be a token of its own.
      if (piece.text.rfind("/*", 0) == 0 && kept == at + 1) return " at offset " + std::to_string(start + at);
      return named(piece.kind, at);
    }
    bool const blanks = piece.text.find_first_not_of(" \t\r\n") == std::string::npos;
    if (piece.word) {
      open_word.emplace(piece.kind, at);
    } else if (!blanks || (open_word && open_word->first == std::string("an instance name"))) {
      // Blanks end an instance name; other words run on over them.
      open_word.reset();
    }
    at = end;
  }
  if (open_word && kept <= at) return named(open_word->first, open_word->second);
  if (c.header) return "";
  return " inside instance #" + std::to_string(c.id) + " opened at offset " + std::to_string(start);
}

std::vector<cut_record_case> cut_record_cases() {
  char const* const number = "a number";
  char const* const keyword = "a keyword";
  char const* const name = "an instance name";
  char const* const enumeration = "an enumeration";
  char const* const string = "a string";
  char const* const binary = "a binary";
  char const* const comment = "a comment";
  std::vector<cut_record_case> cases;
  cases.push_back({"point_with_numbers_and_a_real_with_exponent", false, 12,
                   {word("#12", name), plain("="), word("IFCCARTESIANPOINT", keyword), plain("(("),
                    word("4000.", number), plain(","), word("-30.5E-2", number), plain(" "), plain(","),
                    word("0.", number), plain("))"), plain(";")}});
  cases.push_back({"texture_with_logicals_a_string_and_a_binary", false, 13,
                   {word("#13", name), plain("="), word("IFCBLOBTEXTURE", keyword), plain("("),
                    word(".T.", enumeration), plain(","), word(".F.", enumeration), plain(",$,$,$,"),
                    quoted("'png'", string), plain(","), quoted("\"0AB\"", binary), plain(")"), plain(";")}});
  cases.push_back({"wall_with_an_enumeration", false, 20,
                   {word("#20", name), plain("="), word("IFCWALL", keyword), plain("("),
                    quoted("'0kTKCsugf1mQ9Q3f60qN4$'", string), plain(",$,"), quoted("'Wall'", string),
                    plain(",$,$,$,$,$,"), word(".STANDARD.", enumeration), plain(")"), plain(";")}});
  cases.push_back({"property_with_a_typed_value_and_a_comment", false, 14,
                   {word("#14", name), plain("="), word("IFCPROPERTYSINGLEVALUE", keyword), plain("("),
                    quoted("'a'", string), plain(","), quoted("/* c */", comment), plain("$,"),
                    word("IFCLABEL", keyword), plain("("), quoted("'x'", string), plain("),$)"), plain(";")}});
  cases.push_back({"loop_with_references", false, 15,
                   {word("#15", name), plain(" = "), word("IFCPOLYLOOP", keyword), plain("(("), word("#1", name),
                    plain(", "), word("#1", name), plain(" "), plain("))"), plain(";")}});
  cases.push_back({"file_name_in_the_header", true, 0,
                   {word("FILE_NAME", keyword), plain("("), quoted("'n'", string), plain(","),
                    word("-12.5E1", number), plain(",("), word("#5", name), plain("),"),
                    quoted("\"0AB\"", binary), plain(","), word(".T.", enumeration), plain(","),
                    quoted("/*c*/", comment), quoted("'s'", string), plain(",$)"), plain(";")}});
  return cases;
}

class records_cut_by_the_end : public test::model_fixture,
                               public ::testing::WithParamInterface<cut_record_case> {};

TEST_P(records_cut_by_the_end, are_refused_on_every_road) {
  cut_record_case const& c = GetParam();
  std::string const before =
      c.header ? "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('a'),'2;1');\n" : step_header() + point_1;
  std::string const record = record_text(c);
  std::string const missing_end = "warning: Unexpected end of file in the data section: ENDSEC missing";
  for (std::size_t kept = 0; kept <= record.size(); ++kept) {
    std::string const text = before + record.substr(0, kept);
    SCOPED_TRACE("kept " + std::to_string(kept) + ": " + record.substr(0, kept));
    // A model whose read failed presents no instance.
    int status = 4;
    std::vector<unsigned> ids;
    std::vector<std::string> messages;
    if (c.header) {
      status = 2;
      messages = {"error: Unexpected end of file" + where_cut(c, before.size(), kept) + " in the header section"};
    } else if (kept == 0 || kept + 1 >= record.size()) {
      status = 0;
      ids = {1};
      if (kept != 0) ids.push_back(c.id);
      messages = {missing_end};
    } else {
      messages = {"error: Unexpected end of file" + where_cut(c, before.size(), kept) + ". Parsing terminated"};
    }
    std::string const path = write("cut.ifc", text);
    test::road_outcome const whole = test::read_by(test::road::whole, text, path);
    ASSERT_EQ(whole.status, status);
    ASSERT_EQ(whole.messages, messages);
    for (test::road r : test::all_roads()) {
      for (std::uint64_t seed : {1u, 2u, 3u}) {
        if (seed != 1 && r != test::road::pushed) continue;
        test::road_outcome other = test::read_by(r, text, path, seed);
        if (r == test::road::lazy) other.messages = as_set(other.messages);
        test::road_outcome expected = whole;
        if (r == test::road::lazy) expected.messages = as_set(expected.messages);
        ASSERT_EQ(test::outcome_difference(expected, other), "") << test::road_name(r) << " seed " << seed;
      }
    }
    for (std::uint64_t seed : {1u, 2u}) {
      test::road_outcome const fed = test::read_fed(test::random_pages(text, seed), test::fed_end::said);
      ASSERT_EQ(fed.thrown, "");
      ASSERT_EQ(test::fed_against_model(text, fed), "") << "fed, seed " << seed;
    }
    // What the model holds, read whole or lazily: nothing of a read refused, else the
    // records the input holds whole.
    for (bool lazily : {false, true}) {
      file model(uninitialized_tag{}, log);
      model.load_lazily = lazily;
      model.initialize(path, filetype::spf, false);
      EXPECT_EQ(test::held_ids(model), ids) << (lazily ? "lazy" : "whole");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(cases, records_cut_by_the_end, ::testing::ValuesIn(cut_record_cases()),
                         [](auto const& info) { return std::string(info.param.name); });

// A file whose schema's plugin is skipped: every road's log says why, once per change of
// the file, before saying that the schema is not there, and nothing goes to the root
// logger. The file is changed before each road, so that each is due the warning; a
// second read of the file unchanged is told only that the schema is not there.
struct skipped_schema_plugin : test::model_fixture {
  test::root_log_capture root_capture;
};

TEST_F(skipped_schema_plugin, every_road_logs_why) {
  std::filesystem::path const plugins = dir / "plugins";
  std::filesystem::create_directory(plugins);
  std::filesystem::path const plugin = plugins / "quorvane_parse_schema_qvskipped.so";
  plugin::set_search_paths({plugins.string()});
  struct reset {
    ~reset() { plugin::clear_search_paths(); }
  } const reset_configuration;

  std::string const text = step_header("('QVSKIPPED')") + step_trailer;
  std::string const path = write("skipped.ifc", text);
  std::vector<std::string> const expected = {
      "warning: " + plugin.native() + " is not a valid plugin: it is not an ELF file",
      "error: No schema named QVSKIPPED"};
  std::string content = "not a shared library\n";
  auto change_the_file = [&] {
    content += "!";
    std::ofstream(plugin) << content;
  };
  auto check = [&](test::road_outcome const& got, int status, std::string const& road, bool changed) {
    EXPECT_EQ(got.status, status) << road;
    std::vector<std::string> const want =
        changed ? expected : std::vector<std::string>{expected[1]};
    ASSERT_GE(got.messages.size(), want.size()) << road;
    EXPECT_EQ(std::vector<std::string>(got.messages.begin(), got.messages.begin() + want.size()), want) << road;
    EXPECT_EQ(std::count(got.messages.begin(), got.messages.end(), expected[0]), changed ? 1 : 0) << road;
    EXPECT_EQ(logger::root().messages().size(), 0u) << road;
    logger::root().clear();
  };
  for (test::road r : test::all_roads()) {
    change_the_file();
    check(test::read_by(r, text, path), 3, test::road_name(r), true);
    check(test::read_by(r, text, path), 3, std::string(test::road_name(r)) + ", the file unchanged", false);
  }
  // The caller-fed streamer keeps status 2 where a model has 3.
  change_the_file();
  check(test::read_fed(test::pages_of(text, 7), test::fed_end::said), 2, "fed", true);
}

// What the plugin search cannot look at is said on every lookup, not once per change: a
// road that looks the schema up twice for one model (the lazy opening falling back to
// the full read) must not say it twice.
TEST_F(skipped_schema_plugin, every_road_says_what_the_search_cannot_look_at_once) {
  std::filesystem::path const plugins = dir / "plugins";
  std::filesystem::create_directory(plugins);
  std::filesystem::path const empty = dir / "empty";
  std::filesystem::create_directory(empty);
  std::filesystem::path const looping_directory = dir / "looping";
  std::filesystem::path const looping_plugin = plugins / "quorvane_parse_schema_qvlooping.so";
  std::filesystem::create_symlink(looping_directory, looping_directory);
  std::filesystem::create_symlink(looping_plugin, looping_plugin);
  struct reset {
    ~reset() { plugin::clear_search_paths(); }
  } const reset_configuration;

  struct search_case {
    char const* name;
    std::vector<std::string> search_paths;
    std::string skipped;
  };
  std::string const loop = ": Too many levels of symbolic links";
  search_case const cases[] = {
      {"search path", {looping_directory.string(), empty.string()},
       "warning: Skipped plugin search path " + looping_directory.native() + loop},
      {"candidate", {plugins.string()}, "warning: Skipped plugin candidate " + looping_plugin.native() + loop},
  };
  std::string const text = step_header("('QVLOOPING')") + step_trailer;
  std::string const path = write("looping.ifc", text);
  for (search_case const& c : cases) {
    plugin::set_search_paths(c.search_paths);
    std::vector<std::string> const expected = {c.skipped, "error: No schema named QVLOOPING"};
    for (test::road r : test::all_roads()) {
      for (int read = 0; read < 2; ++read) {
        test::road_outcome const got = test::read_by(r, text, path);
        EXPECT_EQ(got.status, 3) << c.name << ", " << test::road_name(r);
        std::string const where = std::string(c.name) + ", " + test::road_name(r) + ", read " + std::to_string(read);
        ASSERT_GE(got.messages.size(), expected.size()) << where;
        EXPECT_EQ(std::vector<std::string>(got.messages.begin(), got.messages.begin() + 2), expected) << where;
        EXPECT_EQ(std::count(got.messages.begin(), got.messages.end(), c.skipped), 1) << where;
        EXPECT_EQ(logger::root().messages().size(), 0u) << c.name << ", " << test::road_name(r);
        logger::root().clear();
      }
    }
  }
}

// A run of stray text is stepped over once: read through pages of 512 bytes with room
// for two, the whole read fetches each page of the file once, however long the run.
// Fetches count the bytes the scan touched, which neither caches nor load can change.
struct stray_text_scan : test::model_fixture {};

TEST_F(stray_text_scan, reads_each_page_of_the_text_once) {
  for (std::size_t letters : {std::size_t{1} << 20, std::size_t{8} << 20}) {
    std::string const text = step_file(point_1 + std::string(letters, 'Q') + "\n" + point_2);
    std::string const path = write("stray.ifc", text);
    auto source = std::make_shared<paged_file_impl>(path, 512, 2);
    file model(uninitialized_tag{}, log);
    test::detail::read_into(model, log, source);
    EXPECT_EQ(model.status, 0);
    EXPECT_EQ(std::get<impl::in_memory_file_storage>(model.storage).instances_by_id.size(), 2u);
    std::size_t const pages = (text.size() + 511) / 512;
    std::size_t const fetched = source->eviction_count() + source->cached_pages();
    EXPECT_LE(fetched, pages + 2) << letters << " letters";
  }
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

struct fifo_case {
  char const* name;
  bool lazily;
  bool paged;
  filetype type;
};

class opening_a_fifo : public test::model_fixture, public ::testing::WithParamInterface<fifo_case> {};

// A FIFO has no writer here: opening it for reading must not wait for one.
TEST_P(opening_a_fifo, fails_at_once) {
  fifo_case const& c = GetParam();
  std::string const path = (dir / "fifo.ifc").string();
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  file model(uninitialized_tag{}, log);
  model.load_lazily = c.lazily;
  model.load_paged = c.paged;
  EXPECT_FALSE(model.initialize(path, c.type, false));
  EXPECT_EQ(model.status, 1);
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0].message, "Failed to determine file size");
}

INSTANTIATE_TEST_SUITE_P(modes, opening_a_fifo,
                         ::testing::Values(fifo_case{"whole", false, false, filetype::spf},
                                           fifo_case{"paged", false, true, filetype::spf},
                                           fifo_case{"lazy", true, false, filetype::spf},
                                           fifo_case{"guess", false, false, filetype::guess}),
                         [](auto const& info) { return std::string(info.param.name); });

// A file cut while the paged reader reads it: the short read is logged with the end of
// the parse.
struct cut_file : test::model_fixture {};

TEST_F(cut_file, while_paged_reading_logs_the_short_read) {
  std::string text = step_header();
  for (int i = 1; i <= 200; ++i) text += "#" + std::to_string(i) + "=IFCCARTESIANPOINT((1.,2.,3.));\n";
  text += step_trailer;
  std::string const path = write("cut.ifc", text);
  auto source = std::make_shared<paged_file_impl>(path, 512, 2);
  std::filesystem::resize_file(path, 2000);
  file model(uninitialized_tag{}, log);
  test::detail::read_into(model, log, source);
  EXPECT_EQ(model.status, 4);
  EXPECT_EQ(texts_at(logger::error), std::vector<std::string>{"Short fread on page. Parsing terminated"});
}

}  // namespace
}  // namespace quorvane
