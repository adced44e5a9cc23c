#include <quorvane/parse/spf/instance_streamer.h>

#include <quorvane/parse/core/header_section_classes.h>
#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/spf/spf_header.h>

#include "support/reading_roads.h"
#include "support/temporary_directory.h"
#include "support/test_schema.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {
namespace {

using whole_streamer = instance_streamer<file_reader<full_buffer_impl>>;

std::string header_text(std::string const& schemas = "('IFC4')") {
  return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('ViewDefinition [x]'),'2;1');\n"
         "FILE_NAME('a.ifc','2024-01-01T00:00:00',('me'),('org'),'pre','sys','auth');\n"
         "FILE_SCHEMA(" +
         schemas + ");\nENDSEC;\nDATA;\n";
}

struct streamer_fixture : ::testing::Test {
  streamer_fixture() {
    test::test_schema();
    log.output_format(logger::records);
  }
  std::unique_ptr<whole_streamer> open(std::string const& text) {
    return std::make_unique<whole_streamer>(const_cast<char*>(text.data()), static_cast<int>(text.size()),
                                            nullptr, log);
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (auto const& m : log.messages()) out.push_back(m.message);
    return out;
  }
  logger log;
};

TEST_F(streamer_fixture, header_resolves_schema_case_insensitively) {
  auto s = open(header_text("('ifc4')") + "ENDSEC;\nEND-ISO-10303-21;\n");
  EXPECT_EQ(s->status(), 0);
  EXPECT_EQ(s->schema(), &test::test_schema());
  auto name = s->header()->file_name();
  EXPECT_EQ(name.get_value<std::string>("name"), "a.ifc");
  EXPECT_EQ(name.get_value<std::vector<std::string>>("author"), std::vector<std::string>{"me"});
  EXPECT_TRUE(texts().empty());
}

struct header_case {
  char const* name;
  std::string text;
  std::vector<std::string> logged;
};

class header_failures : public streamer_fixture, public ::testing::WithParamInterface<header_case> {};

TEST_P(header_failures, stay_at_status_2_with_the_message) {
  auto s = open(GetParam().text);
  EXPECT_EQ(s->status(), 2);
  EXPECT_EQ(s->schema(), nullptr);
  EXPECT_EQ(texts(), GetParam().logged);
  EXPECT_FALSE(static_cast<bool>(*s));
  // Nothing of the data section comes out: only the header instances.
  int yielded = 0;
  while (auto next = s->read_instance()) ++yielded;
  EXPECT_LE(yielded, 3);
}

std::string const fd = "FILE_DESCRIPTION(('d'),'2;1');";
std::string const fn = "FILE_NAME('n','t',('a'),('o'),'p','s','z');";

INSTANTIATE_TEST_SUITE_P(
    cases, header_failures,
    ::testing::Values(
        header_case{"lower_case_start", "iso-10303-21;HEADER;" + fd + fn + "FILE_SCHEMA(('IFC4'));",
                    {"Expected ISO-10303-21"}},
        header_case{"missing_semicolon_joins_keywords", "ISO-10303-21 HEADER;", {"Expected ISO-10303-21"}},
        header_case{"description_without_list", "ISO-10303-21;HEADER;FILE_DESCRIPTION;FILE_NAME", {"Expected ("}},
        header_case{"missing_semicolon_after_name",
                    "ISO-10303-21;HEADER;" + fd + "FILE_NAME('n','t',('a'),('o'),'p','s','z') FILE_SCHEMA(",
                    {"Expected ;"}},
        header_case{"ends_after_file_name", "ISO-10303-21;HEADER;" + fd + fn,
                    {"Unexpected end of file in the header section"}},
        header_case{"invalid_instance_name", "ISO-10303-21;HEADER;#0;", {"token 0 at offset 20 invalid instance name"}},
        // A word the end of the data runs into may still have become another: the end
        // cut it.
        header_case{"instance_name_cut_by_the_end", "ISO-10303-21;HEADER;#0",
                    {"Unexpected end of file inside an instance name opened at offset 20 in the header section"}},
        header_case{"magic_keyword_cut_by_the_end", "ISO-10303-2",
                    {"Unexpected end of file inside a keyword opened at offset 0 in the header section"}},
        header_case{"two_schemas", header_text("('IFC4','IFC2X3')"), {}},
        header_case{"empty_schema_list", header_text("()"), {}},
        header_case{"unknown_schema", header_text("('NO_SUCH_SCHEMA_X')"), {}},
        header_case{"schema_is_null", header_text("$"), {"FILE_SCHEMA does not hold a list of schema names"}},
        header_case{"schema_is_single_string", header_text("'IFC4'"),
                    {"FILE_SCHEMA does not hold a list of schema names"}},
        header_case{"empty_input", "", {}}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(streamer_fixture, reads_a_path_and_refuses_a_missing_one) {
  quorvane::test::temporary_directory const scratch("quorvane-streamer-path");
  std::string const path =
      quorvane::test::write_file(scratch.path(), "streamer_path_test.ifc",
                                 "\xEF\xBB\xBF" + header_text() + "#7=IFCDIRECTION((1.,0.));\nENDSEC;\n")
          .string();
  whole_streamer s(path, false, nullptr, log);
  EXPECT_EQ(s.status(), 0);  // the byte order mark before the header is skipped
  s.yield_header_instances(false);
  auto next = s.read_instance();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->id, 7u);
  try {
    whole_streamer missing(path + ".none", false, nullptr, log);
    FAIL() << "opened a missing file";
  } catch (std::runtime_error const& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to open file");
  }
}

TEST_F(streamer_fixture, header_without_blanks_and_with_comments) {
  auto a = open("ISO-10303-21;HEADER;" + fd + fn + "FILE_SCHEMA(('IFC4'));ENDSEC;");
  auto b = open("/*c*/ISO-10303-21/*c*/;HEADER;/**/" + fd + "FILE_ NAME('n','t',('a'),('o'),'p','s','z');" +
                "FILE_SCHEMA /* x */ (('IFC4'));");
  EXPECT_EQ(a->status(), 0);
  EXPECT_EQ(b->status(), 0);
}

TEST_F(streamer_fixture, yields_header_then_data_instances) {
  auto s = open(header_text() +
                "#12=IFCCARTESIANPOINT((0.,0.,0.));\n"
                "#13 = IFCCARTESIANPOINT ( ( 0. , 0. , 0. ) ) ;\n"
                "ENDSEC;END-ISO-10303-21;");
  std::vector<std::string> names;
  std::vector<std::uint64_t> ids;
  while (auto next = s->read_instance()) {
    names.push_back(next->decl->name());
    ids.push_back(next->id);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"file_description", "file_name", "file_schema",
                                              "IfcCartesianPoint", "IfcCartesianPoint"}));
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{0, 0, 0, 12, 13}));
  EXPECT_TRUE(s->data_section_ended());
  EXPECT_EQ(s->status(), 0);
}

TEST_F(streamer_fixture, missing_semicolon_and_missing_end) {
  auto s = open(header_text() + "#12=IFCCARTESIANPOINT((1.,2.,3.))\n#13=IFCCARTESIANPOINT((4.,5.,6.))");
  s->yield_header_instances(false);
  auto first = s->read_instance();
  auto second = s->read_instance();
  auto third = s->read_instance();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->id, 12u);
  EXPECT_EQ(second->id, 13u);
  EXPECT_FALSE(third);
  EXPECT_FALSE(s->data_section_ended());
  EXPECT_EQ(first->instance->attributes()->get<std::vector<double>>(0), (std::vector<double>{1., 2., 3.}));
}

// A statement the reading ends in is refused with everything its parse had made: no
// inverse record names it as a referrer, no reference of it waits to be resolved and no
// typed value of it is handed over.
TEST_F(streamer_fixture, refused_statement_leaves_nothing_behind) {
  for (std::string const end : {"'abc", "1.5E", "", "#"}) {
    SCOPED_TRACE(end);
    log.clear();
    auto s = open(header_text() + "#1=IFCCARTESIANPOINT((1.,2.,3.));\n" +
                  "#2=IFCPROPERTYSINGLEVALUE('a',IFCLABEL('x'),IFCLABEL('y'),(#1,#1," + end);
    s->yield_header_instances(false);
    s->resolve_references_in_place(false);
    ASSERT_TRUE(s->read_instance());
    EXPECT_FALSE(s->read_instance());
    EXPECT_EQ(s->status(), 4);
    for (auto const& record : s->inverses().records) EXPECT_NE(record.referencing_id, 2u);
    EXPECT_TRUE(s->references().empty());
    EXPECT_TRUE(s->steal_instances().empty());
  }
}

TEST_F(streamer_fixture, unknown_and_non_entity_keywords_are_dropped) {
  auto s = open(header_text() +
                "#1=IFCNOSUCHTHING(1);\n#2=IFCLABEL('x');\n#3=IFCCARTESIANPOINT((1.,2.,3.));\nENDSEC;");
  s->yield_header_instances(false);
  auto next = s->read_instance();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->id, 3u);
  std::size_t const data = header_text().size();
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         "Entity with name 'IFCNOSUCHTHING' not found in schema 'IFC4' at offset " +
                             std::to_string(data + 3),
                         "Non-entity type IfcLabel at offset " + std::to_string(data + 22 + 3)}));
  EXPECT_EQ(s->status(), 0);
}

// Statement heads whose keywords share their first bytes, or extend a keyword met
// before, each find their own declaration; an unknown one is logged once per call.
TEST_F(streamer_fixture, keywords_sharing_a_prefix_are_told_apart) {
  std::string const data =
      "#1=IFCPROPERTYSINGLEVALUE('a',$,$,$);\n#2=IFCPROPERTYSET('g',$,$,$,(#1));\n"
      "#3=IFCPROPERTYSINGLEVALUE('b',$,$,$);\n#4=IFCPROPERTYSETX(1);\n#5=IFCPROPERTYSET('h',$,$,$,(#3));\n"
      "#6=IFCNOSUCHTHING(1);\n#7=IFCNOSUCHTHING(2);\n#8=IfcPropertySet('i',$,$,$,(#1));\n"
      "#9=IFCPROPERTYSINGLEVALUE ('c',$,$,$);\nENDSEC;\n";
  std::string const text = header_text() + data;
  auto s = open(text);
  s->yield_header_instances(false);
  std::vector<std::string> read;
  while (auto next = s->read_instance()) read.push_back(std::to_string(next->id) + " " + next->decl->name());
  EXPECT_EQ(read, (std::vector<std::string>{"1 IfcPropertySingleValue", "2 IfcPropertySet", "3 IfcPropertySingleValue",
                                            "5 IfcPropertySet", "8 IfcPropertySet", "9 IfcPropertySingleValue"}));
  auto offset = [&](char const* keyword) { return std::to_string(text.find(keyword)); };
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         "Entity with name 'IFCPROPERTYSETX' not found in schema 'IFC4' at offset " +
                             offset("IFCPROPERTYSETX"),
                         "Entity with name 'IFCNOSUCHTHING' not found in schema 'IFC4' at offset " +
                             offset("IFCNOSUCHTHING")}));
  EXPECT_EQ(s->status(), 0);
}

TEST_F(streamer_fixture, invalid_instance_name_stops_with_status_4) {
  auto s = open(header_text() + "#1=IFCCARTESIANPOINT((1.,2.,3.));\n#12a=IFCCARTESIANPOINT((1.,2.,3.));\n");
  s->yield_header_instances(false);
  EXPECT_TRUE(s->read_instance());
  EXPECT_FALSE(s->read_instance());
  EXPECT_EQ(s->status(), 4);
  std::size_t const offset = header_text().size() + 34;
  EXPECT_EQ(texts(), std::vector<std::string>{"token 12a at offset " + std::to_string(offset) +
                                              " invalid instance name"});
  EXPECT_FALSE(s->read_instance());
}

TEST_F(streamer_fixture, error_inside_parameter_list_terminates) {
  std::string const text = header_text() + "#1=IFCCARTESIANPOINT((1.,\"9\"));\n";
  auto s = open(text);
  s->yield_header_instances(false);
  EXPECT_FALSE(s->read_instance());
  EXPECT_EQ(s->status(), 4);
  EXPECT_EQ(texts(), std::vector<std::string>{"token is not a valid binary sequence at offset " +
                                              std::to_string(text.find("\"9")) + ". Parsing terminated"});
}

TEST_F(streamer_fixture, bypassed_types_are_skipped_with_subtypes) {
  auto s = open(header_text() +
                "#9=IFCPOLYLINE((#1,#2));\n#1=IFCCARTESIANPOINT((1.,2.,3.));\n"
                "#4=IFCWALL('0123456789012345678901',$,$,$,$,$,$,$,$);\n"
                "#2=IFCCARTESIANPOINT((1.,2.,3.));\nENDSEC;");
  s->yield_header_instances(false);
  s->bypass_types({"ifcpoint", "IfcLabel", "NoSuchType", "IfcCurve"});
  std::vector<std::uint64_t> ids;
  while (auto next = s->read_instance()) ids.push_back(next->id);
  EXPECT_EQ(ids, std::vector<std::uint64_t>{4});
  EXPECT_EQ(s->bypassed_instances(), (std::vector<std::uint32_t>{1, 2, 9}));
  // Names the schema does not declare are named; a type that is no entity bypasses
  // nothing, silently, as it is declared.
  EXPECT_EQ(texts(), std::vector<std::string>{
                         "Type NoSuchType not bypassed: Entity with name 'NoSuchType' not found in schema 'IFC4'"});
}

TEST_F(streamer_fixture, semicolons_are_counted_outside_strings_and_comments) {
  auto s = open(header_text() + "#1=IFCLABEL('a;b') /* ; */;");
  // The header's ENDSEC; and DATA; are already behind the cursor: ENDSEC is read by
  // the data scan, so the header leaves the cursor after FILE_SCHEMA's ";".
  EXPECT_EQ(s->semicolon_count(), 3u);
  EXPECT_TRUE(s->has_semicolon());
  auto empty = open("");
  EXPECT_FALSE(empty->has_semicolon());
}

TEST_F(streamer_fixture, pushed_pages_complete_the_header) {
  whole_streamer s(nullptr, log);
  EXPECT_EQ(s.status(), 2);
  s.push_page("   ");
  EXPECT_EQ(s.status(), 2);
  s.push_page(header_text() + "#1=IFCCARTESIANPOINT((1.,2.,3.));");
  EXPECT_EQ(s.status(), 0);
  s.yield_header_instances(false);
  auto next = s.read_instance();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->id, 1u);
}

// Small files the caller-fed streamer is given in pages of every size from one byte to
// the whole file, read as its interface says: every cut gives what one block gives.
struct fed_case {
  char const* name;
  std::string text;
  // What one block gives: the yielded data instances and the messages.
  std::vector<std::string> instances;
  std::vector<std::string> messages;
};

std::vector<std::string> data_lines(std::string const& yielded) {
  std::vector<std::string> lines;
  std::istringstream in(yielded);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("#", 0) == 0) lines.push_back(line);
  }
  return lines;
}

class fed_pages : public streamer_fixture, public ::testing::WithParamInterface<fed_case> {};

TEST_P(fed_pages, cut_anywhere_give_what_one_block_gives) {
  fed_case const& c = GetParam();
  test::road_outcome const block = test::read_fed({c.text});
  EXPECT_EQ(block.thrown, "");
  EXPECT_EQ(data_lines(block.text), c.instances);
  EXPECT_EQ(block.messages, c.messages);
  // Told where the input ends, the streamer answers as the model's read; before that it
  // has already stopped at any fault the bytes show.
  test::road_outcome const ended = test::read_fed({c.text}, test::fed_end::said);
  EXPECT_EQ(test::fed_against_model(c.text, ended), "");
  // Only the end said shows a statement it cuts.
  bool const cut_by_the_end = !ended.messages.empty() &&
                              ended.messages.back().rfind("error: Unexpected end of file inside", 0) == 0;
  EXPECT_EQ(block.status, cut_by_the_end ? 0 : ended.status);
  for (std::size_t n = 1; n <= c.text.size(); ++n) {
    EXPECT_EQ(test::outcome_difference(block, test::read_fed(test::pages_of(c.text, n))), "")
        << "pages of " << n << " bytes";
  }
}

std::string const short_header =
    "ISO-10303-21;HEADER;FILE_DESCRIPTION(('a'),'2;1');FILE_NAME('n','t',('a'),('o'),'p','s','z');"
    "FILE_SCHEMA(('IFC4'));ENDSEC;DATA;\n";

std::string offset_of(std::string const& text, char const* needle, std::size_t from = 0) {
  return std::to_string(text.find(needle, from));
}

std::vector<fed_case> fed_cases() {
  std::vector<fed_case> cases;
  cases.push_back({"points_after_the_header",
                   short_header + "#1=IFCCARTESIANPOINT((1.));\n#2=IFCDIRECTION((1.,0.));\nENDSEC;\nEND-ISO-10303-21;\n",
                   {"#1=IFCCARTESIANPOINT((1.))", "#2=IFCDIRECTION((1.,0.))"},
                   {}});
  {
    // An unknown keyword is reported once per call, however the pages cut the call.
    std::string const text = short_header +
                             "#1=IFCNOSUCHTHING(1);#2=IFCNOSUCHTHING((2));\n#3=IFCLABEL('x');\n"
                             "#4=IFCCARTESIANPOINT((4.,4.));\n#5=IFCNOSUCHTHING(5);\nENDSEC;\n";
    std::string const unknown = "error: Entity with name 'IFCNOSUCHTHING' not found in schema 'IFC4' at offset ";
    cases.push_back({"skipped_statements_between", text, {"#4=IFCCARTESIANPOINT((4.,4.))"},
                     {unknown + offset_of(text, "IFCNOSUCHTHING"),
                      "error: Non-entity type IfcLabel at offset " + offset_of(text, "IFCLABEL"),
                      unknown + offset_of(text, "IFCNOSUCHTHING(5")}});
  }
  {
    std::string const text = "\xEF\xBB\xBF" + short_header +
                             "/* #9=IFCCARTESIANPOINT((9.)); */#1=IFCLABEL('a;b');\n"
                             "#2=IFCWALL('2O2Fr$t4X7Zf8NOew3FLOH',$,'x;'';y',$,$,$,$,$,$)\n"
                             "#3=IFCPOLYLINE((#2, /* ; */ #1));\nENDSEC;\n";
    cases.push_back({"strings_comments_and_a_missing_semicolon", text,
                     {"#2=IFCWALL('2O2Fr$t4X7Zf8NOew3FLOH',$,'x;'';y',$,$,$,$,$,$)", "#3=IFCPOLYLINE($)"},
                     {"error: Non-entity type IfcLabel at offset " + offset_of(text, "IFCLABEL")}});
  }
  {
    // The list of #2 never closes: it takes the ";" after it, and nothing after it is read.
    std::string const text =
        short_header + "12 .T. #1=IFCCARTESIANPOINT((1.));\n#2=IFCPOLYLINE((#1;#3=IFCDIRECTION((1.,0.));\n";
    cases.push_back({"stray_tokens_and_a_list_that_swallows_semicolons", text, {"#1=IFCCARTESIANPOINT((1.))"},
                     {"warning: Unexpected token at offset " + offset_of(text, "12 .T.") +
                      " skipped between statements"}});
  }
  {
    // Tokens and comments far longer than the pages: the look-ahead goes on where it
    // stopped, in the middle of a string (apostrophe pairs and ";" inside), a comment
    // (runs of "*") or a word.
    std::string const words(700, 'W');
    std::string const text = short_header + "#1=IFCWALL('2O2Fr$t4X7Zf8NOew3FLOH',$,'" + std::string(300, 'x') +
                             "'';" + std::string(300, 'y') + "',$,$,$,$,$,$);\n/*" + std::string(200, '*') + " ; " +
                             std::string(200, '/') + "**/" + words + "\n#2=IFCCARTESIANPOINT((1.));\n";
    cases.push_back({"long_string_comment_and_word_across_pages", text,
                     {"#1=IFCWALL('2O2Fr$t4X7Zf8NOew3FLOH',$,'" + std::string(300, 'x') + "'';" +
                          std::string(300, 'y') + "',$,$,$,$,$,$)",
                      "#2=IFCCARTESIANPOINT((1.))"},
                     {"warning: Unexpected token at offset " + offset_of(text, words.c_str()) +
                      " skipped between statements"}});
  }
  {
    // "\S\" takes the byte after it, an apostrophe too, and "''" is one apostrophe of the
    // text: neither closes the string, and what follows it is read all the same.
    std::string text = short_header + "#1=IFCPROPERTYSINGLEVALUE('\\S\\'',$,$,$);\n";
    // Written back, the section sign is a \X2\ escape.
    std::vector<std::string> instances = {"#1=IFCPROPERTYSINGLEVALUE('\\X2\\00A7\\X0\\',$,$,$)"};
    for (int id = 2; id <= 49; ++id) {
      std::string const point = "#" + std::to_string(id) + "=IFCCARTESIANPOINT((1.))";
      text += point + ";\n";
      instances.push_back(point);
    }
    cases.push_back({"string_ending_in_a_shifted_apostrophe", text + "ENDSEC;\n", instances, {}});
  }
  // The last string of the bytes decides: pages that cut it anywhere must find its end.
  cases.push_back({"shifted_and_doubled_apostrophes_and_backslashes",
                   short_header + "#1=IFCPROPERTYSINGLEVALUE('\\\\','\\S\\\\',$,$);\n"
                                  "#2=IFCPROPERTYSINGLEVALUE('a''\\S\\'''','p\\S\\'q\\S\\'',$,$);\n"
                                  "#3=IFCCARTESIANPOINT((3.));\n",
                   {"#1=IFCPROPERTYSINGLEVALUE('\\\\','\\X2\\00DC\\X0\\',$,$)",
                    "#2=IFCPROPERTYSINGLEVALUE('a''\\X2\\00A7\\X0\\''','p\\X2\\00A7\\X0\\q\\X2\\00A7\\X0\\',$,$)",
                    "#3=IFCCARTESIANPOINT((3.))"},
                   {}});
  {
    // A binary ends at its closing quote: quoted tokens with only blanks (or a comment)
    // between them are two members, however the pages cut them, and the comma is missing;
    // with it they read as ever. The string's ";" and ")" after a binary are text.
    std::string const text = short_header +
                             "#1=IFCPIXELTEXTURE(.T.,.F.,$,$,('a' 'b'),1,1,1,(\"0A1\"\t\"0B2\"));\n"
                             "#2=IFCPIXELTEXTURE(.T.,.F.,$,$,('a'\n\"0B2\"),1,1,1,(\"0A1\" 'b;)'));\n"
                             "#3=IFCPIXELTEXTURE(.T.,.F.,$,$,('it''s' '\\S\\'' 'c'),1,1,1,(\"0A1\"\"0B2\"/**/\"0C3\"));\n"
                             "#4=IFCPIXELTEXTURE(.T.,.F.,$,$,('a', 'b'),1,1,1,(\"0A1\",\n\"0B2\"));\n";
    std::string const missing = "error: Missing ',' between list members at offset ";
    auto after = [&](char const* token, char const* id) { return missing + offset_of(text, token, text.find(id)); };
    cases.push_back({"quoted_tokens_without_commas",
                     text,
                     {"#1=IFCPIXELTEXTURE(.T.,.F.,$,$,('a','b'),1,1,1,(\"0A1\",\"0B2\"))",
                      "#2=IFCPIXELTEXTURE(.T.,.F.,$,$,('a'),1,1,1,(\"0A1\"))",
                      "#3=IFCPIXELTEXTURE(.T.,.F.,$,$,('it''s','\\X2\\00A7\\X0\\','c'),1,1,1,(\"0A1\",\"0B2\","
                      "\"0C3\"))",
                      "#4=IFCPIXELTEXTURE(.T.,.F.,$,$,('a','b'),1,1,1,(\"0A1\",\"0B2\"))"},
                     {after("'b'", "#1="), after("\"0B2", "#1="), after("\"0B2", "#2="),
                      "error: Inconsistent aggregate valuation while attempting to append binary to an aggregate of "
                      "string",
                      after("'b;)'", "#2="),
                      "error: Inconsistent aggregate valuation while attempting to append string to an aggregate of "
                      "binary",
                      after("'\\S", "#3="), after("'c'", "#3="), after("\"0B2", "#3="), after("\"0C3", "#3=")}});
  }
  {
    // The escape is malformed whatever bytes come after it: reported at once, as a read
    // of the whole file reports it, not when (or if) the string closes.
    std::string const text =
        short_header + "#1=IFCCARTESIANPOINT((1.));\n#2=IFCPROPERTYSINGLEVALUE('abc\\X2\\00410\\X0";
    cases.push_back({"malformed_escape_in_an_unclosed_last_string", text, {"#1=IFCCARTESIANPOINT((1.))"},
                     {"error: Unexpected '\\' at offset " + offset_of(text, "\\X0")}});
  }
  cases.push_back({"unknown_schema",
                   "ISO-10303-21;HEADER;FILE_DESCRIPTION((),'2;1');FILE_NAME($,$,$,$,$,$,$);"
                   "FILE_SCHEMA(('NO_SUCH_SCHEMA'));ENDSEC;DATA;#1=IFCCARTESIANPOINT((1.));ENDSEC;",
                   {},
                   {}});
  cases.push_back({"misplaced_header_token",
                   "ISO-10303-21;HEADER;FILE_DESCRIPTION((),'2;1') FILE_NAME($,$,$,$,$,$,$);ENDSEC;DATA;"
                   "#1=IFCCARTESIANPOINT((1.));ENDSEC;",
                   {},
                   {"error: Expected ;"}});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(cases, fed_pages, ::testing::ValuesIn(fed_cases()),
                         [](auto const& info) { return std::string(info.param.name); });

// The end of the input said after the last page: the streamer reports what a model's
// read of the same bytes reports (the model's own work on the instances aside), however
// the pages fall; without it, nothing is read that more bytes could change.
struct ended_case {
  char const* name;
  std::string text;
  int status;
  std::vector<std::string> messages;
};

class ended_input : public streamer_fixture, public ::testing::WithParamInterface<ended_case> {};

TEST_P(ended_input, reports_what_the_model_read_reports) {
  ended_case const& c = GetParam();
  for (std::size_t n : {std::size_t{1}, std::size_t{7}, std::size_t{64}, c.text.size() + 1}) {
    std::vector<std::string> const pages = c.text.empty() ? std::vector<std::string>{} : test::pages_of(c.text, n);
    test::road_outcome const fed = test::read_fed(pages, test::fed_end::said);
    EXPECT_EQ(fed.thrown, "") << "pages of " << n;
    EXPECT_EQ(fed.status, c.status) << "pages of " << n;
    EXPECT_EQ(fed.messages, c.messages) << "pages of " << n;
    EXPECT_EQ(test::fed_against_model(c.text, fed), "") << "pages of " << n;
  }
}

std::vector<ended_case> ended_cases() {
  std::string const point = "#1=IFCCARTESIANPOINT((1.));\n";
  std::string const missing_end = "warning: Unexpected end of file in the data section: ENDSEC missing";
  std::vector<ended_case> cases;
  cases.push_back({"no_bytes", "", 1, {"error: No step text to read: the input is empty"}});
  cases.push_back({"whole_file", short_header + point + "ENDSEC;\nEND-ISO-10303-21;\n", 0, {}});
  cases.push_back({"data_section_end_missing", short_header + point, 0, {missing_end}});
  cases.push_back({"stray_text_at_the_end", short_header + point + "ABC", 0,
                   {"warning: Unexpected token at offset " + std::to_string(short_header.size() + point.size()) +
                        " skipped between statements",
                    missing_end}});
  // The end of the input inside a statement or a token is said, with its start.
  std::size_t const after_point = short_header.size() + point.size();
  cases.push_back({"statement_cut_short", short_header + point + "#2=IFCCARTESIANPOINT((2.,", 4,
                   {"error: Unexpected end of file inside instance #2 opened at offset " + std::to_string(after_point) +
                    ". Parsing terminated"}});
  cases.push_back({"number_cut_short", short_header + point + "#2=IFCCARTESIANPOINT((1.5E", 4,
                   {"error: Unexpected end of file inside a number opened at offset " +
                    std::to_string(after_point + 22) + ". Parsing terminated"}});
  // A statement whose list has closed is read without its ";", as at any other place.
  cases.push_back({"statement_without_its_semicolon_is_read", short_header + point + "#2=IFCCARTESIANPOINT((2.))",
                   0, {missing_end}});
  cases.push_back({"comment_never_closed", short_header + point + "/* #2=IFCCARTESIANPOINT((2.));", 4,
                   {"error: Unexpected end of file inside a comment opened at offset " + std::to_string(after_point) +
                    ". Parsing terminated"}});
  cases.push_back({"string_never_closed", short_header + point + "#2=IFCWALL('abc);\nENDSEC;", 4,
                   {"error: Unexpected end of file inside a string opened at offset " +
                    std::to_string(after_point + 11) + ". Parsing terminated"}});
  cases.push_back({"lone_slash_at_the_end", short_header + point + "/", 4,
                   {"error: Unexpected end of file at offset " + std::to_string(after_point) +
                    ". Parsing terminated"}});
  // A stray quoted token is refused when it can have taken a statement in (it holds a
  // ";"), however the pages cut it; one that holds none is stray text; after the
  // exchange's end, even one the end cuts refuses nothing.
  std::string const ended = "ENDSEC;\nEND-ISO-10303-21;\n";
  std::string const point_2 = "#2=IFCCARTESIANPOINT((2.));\n";
  cases.push_back({"stray_quoted_words_hiding_nothing", short_header + point + "\"note\" 'x'\n" + point_2 + ended, 0,
                   {"warning: Unexpected token at offset " + std::to_string(after_point) +
                    " skipped between statements"}});
  cases.push_back({"stray_apostrophe_taking_a_statement_in",
                   short_header + point + "'\n" + point_2 + "#3=IFCPROPERTYSINGLEVALUE('a',$,$,$);\n" + ended, 4,
                   {"error: Unexpected string holding a ';' at offset " + std::to_string(after_point) +
                    " between statements. Parsing terminated"}});
  std::string const not_read =
      "warning: Text after END-ISO-10303-21; at offset " + std::to_string(after_point + ended.size()) + " not read";
  cases.push_back({"stray_quote_after_the_exchange_end", short_header + point + ended + "\"", 0, {not_read}});
  // A "(" that follows no keyword opens no list: a quote after it is stray and refused
  // as above; inside a stray keyword's list, one the end cuts is refused too.
  std::string const paren_warning =
      "warning: Unexpected token at offset " + std::to_string(after_point) + " skipped between statements";
  cases.push_back({"stray_parenthesis_and_quote_the_end_cuts", short_header + point + "( \"\n" + point_2 + ended, 4,
                   {paren_warning, "error: Unexpected end of file inside a binary opened at offset " +
                    std::to_string(after_point + 2) + ". Parsing terminated"}});
  cases.push_back({"stray_parenthesis_and_apostrophe_taking_a_statement_in",
                   short_header + point + "( '\n" + point_2 + "#3=IFCPROPERTYSINGLEVALUE('a',$,$,$);\n" + ended, 4,
                   {paren_warning, "error: Unexpected string holding a ';' at offset " +
                                       std::to_string(after_point + 2) + " between statements. Parsing terminated"}});
  cases.push_back({"broken_statement_list_binary_taking_a_statement_in",
                   short_header + point + "#2=IFCX,(\"0A);\n" + point_2 +
                       "#4=IFCPIXELTEXTURE(.T.,.F.,$,$,$,1,1,1,(\"0A\"));\n" + ended,
                   4,
                   {"error: Entity with name 'IFCX' not found in schema 'IFC4' at offset " +
                        std::to_string(after_point + 3),
                    "warning: Unexpected token at offset " + std::to_string(after_point + 7) +
                        " skipped between statements",
                    "error: token is not a valid binary sequence at offset " + std::to_string(after_point + 9) +
                        ". Parsing terminated"}});
  cases.push_back({"stray_keyword_list_quote_the_end_cuts", short_header + point + "QV_EXTRA(1,\"\n" + ended, 4,
                   {paren_warning, "error: Unexpected end of file inside a binary opened at offset " +
                    std::to_string(after_point + 11) + ". Parsing terminated"}});
  // A quoted value there that holds a ";" and what begins a statement has taken
  // statements in; a ";" alone is the value's text.
  std::string const pipe = "#3=IFCPROPERTYSINGLEVALUE('2\" pipe',$,$,$);\n";
  cases.push_back({"stray_keyword_list_binary_closed_statements_later",
                   short_header + point + "QV_EXTRA('s;)',\"0A);\n" + point_2 + pipe + ended, 4,
                   {paren_warning, "error: token is not a valid binary sequence at offset " +
                    std::to_string(after_point + 15) + ". Parsing terminated"}});
  cases.push_back({"stray_keyword_list_string_taking_a_statement_in",
                   short_header + point + "FOO(1,'\n" + point_2 + "#3=IFCPROPERTYSINGLEVALUE('a',$,$,$);\n" + ended, 4,
                   {paren_warning, "error: Unexpected string holding a ';' at offset " +
                    std::to_string(after_point + 6) + " between statements. Parsing terminated"}});
  // END-ISO-10303-21 before the data section's ENDSEC ends nothing: the reading goes on.
  cases.push_back({"exchange_end_before_the_data_section_end", short_header + point + "END-ISO-10303-21;\n" + point_2 +
                   ended, 0, {paren_warning}});
  // What follows the exchange's end is no part of the model: a statement there, whole or
  // cut, is stray text.
  for (auto const& tail : {std::pair<char const*, char const*>{"statement_cut_after_the_exchange_end",
                                                                  "#9=IFCCARTESIANPOINT((7.,"},
                           {"statements_after_the_exchange_end",
                            "#9=IFCCARTESIANPOINT((7.));\n#10=IFCCARTESIANPOINT(('a;"},
                           {"malformed_instance_names_after_the_exchange_end", "#1 2 #99999999999999999999999=X;\n"},
                           {"hash_note_after_the_exchange_end", "# 12 items\n"},
                           {"path_string_after_the_exchange_end", "'C:\\Temp\\x.ifc'\n"},
                           {"date_after_a_hash_after_the_exchange_end", "#2024-01-01"},
                           {"exchange_appended_after_the_exchange_end",
                            "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n#9=IFCCARTESIANPOINT((7.));\nENDSEC;\n"
                            "END-ISO-10303-21;\n"}}) {
    cases.push_back({tail.first, short_header + point + ended + tail.second, 0, {not_read}});
  }
  // A header entity the end cuts is not made: nothing of it is completed.
  cases.push_back({"header_never_closed", "ISO-10303-21;HEADER;FILE_DESCRIPTION(('a'),'2;1');FILE_NAME(", 2,
                   {"error: Unexpected end of file in the header section"}});
  cases.push_back({"header_keyword_cut_short", "ISO-10303-21;HEADER;FILE_DESCRIPTION(('a'),'2;1');FILE_NA", 2,
                   {"error: Unexpected end of file inside a keyword opened at offset 50 in the header section"}});
  cases.push_back({"header_without_its_last_semicolon",
                   "ISO-10303-21;HEADER;FILE_DESCRIPTION(('a'),'2;1');FILE_NAME('n','t',('a'),('o'),'p','s','z');"
                   "FILE_SCHEMA(('IFC4'))",
                   2, {"error: Unexpected end of file in the header section"}});
  cases.push_back({"unknown_schema",
                   "ISO-10303-21;HEADER;FILE_DESCRIPTION((),'2;1');FILE_NAME($,$,$,$,$,$,$);"
                   "FILE_SCHEMA(('NO_SUCH_SCHEMA'));ENDSEC;DATA;#1=IFCCARTESIANPOINT((1.));ENDSEC;",
                   2,
                   {"error: No schema named NO_SUCH_SCHEMA",
                    "error: No support for file schema encountered (NO_SUCH_SCHEMA)"}});
  cases.push_back({"two_schemas",
                   "ISO-10303-21;HEADER;FILE_DESCRIPTION((),'2;1');FILE_NAME($,$,$,$,$,$,$);"
                   "FILE_SCHEMA(('IFC4','IFC2X3'));ENDSEC;DATA;ENDSEC;",
                   2, {"error: No support for file schema encountered (IFC4, IFC2X3)"}});
  cases.push_back({"failing_header",
                   "ISO-10303-21;HEADER;FILE_DESCRIPTION((),'2;1') FILE_NAME($,$,$,$,$,$,$);ENDSEC;DATA;"
                   "#1=IFCCARTESIANPOINT((1.));ENDSEC;",
                   2, {"error: Expected ;"}});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(cases, ended_input, ::testing::ValuesIn(ended_cases()),
                         [](auto const& info) { return std::string(info.param.name); });

TEST_F(streamer_fixture, end_of_input_is_said_once_and_ends_the_pushing) {
  whole_streamer s(nullptr, log);
  s.push_page(short_header + "#1=IFCCARTESIANPOINT((1.));");
  s.end_of_input();
  s.end_of_input();
  EXPECT_TRUE(s.input_ended());
  EXPECT_THROW(s.push_page("ENDSEC;"), std::logic_error);
  s.yield_header_instances(false);
  // The header's "ENDSEC;" and "DATA;" stand after the cursor (the data scan reads
  // them), then the statement's ";" and the end of the data.
  EXPECT_EQ(s.semicolon_count(), 4u);
  ASSERT_TRUE(s.read_instance());
  EXPECT_EQ(s.semicolon_count(), 1u);
  EXPECT_FALSE(s.read_instance());
  EXPECT_EQ(s.semicolon_count(), 0u);
  EXPECT_FALSE(s.read_instance());
  EXPECT_EQ(texts(), std::vector<std::string>{"Unexpected end of file in the data section: ENDSEC missing"});
}

// A header that fails is read once: later pages neither read it again nor log again,
// whatever their size.
TEST_F(streamer_fixture, a_failing_header_fed_in_small_pages_is_reported_once) {
  std::string text = "ISO-10303-21;HEADER;FILE_DESCRIPTION(('d'),'2;1');FILE_NAME('n') FILE_SCHEMA(('IFC4'));\n"
                     "ENDSEC;\nDATA;\n";
  for (int i = 1; i <= 3000; ++i) text += "#" + std::to_string(i) + "=IFCCARTESIANPOINT((1.,2.,3.));\n";
  whole_streamer s(nullptr, log);
  for (std::string const& page : test::pages_of(text, 10)) {
    s.push_page(page);
    EXPECT_FALSE(s.has_semicolon());
  }
  EXPECT_EQ(s.status(), 2);
  EXPECT_EQ(texts(), (std::vector<std::string>{"Expected 7 attribute values, found 1 for header entity file_name",
                                               "Expected ;"}));
}

TEST_F(streamer_fixture, caller_reader_is_left_where_the_streamer_stopped) {
  std::string const text = header_text() + "#1=IFCCARTESIANPOINT((1.,2.,3.));ENDSEC;";
  auto source = std::make_shared<full_buffer_impl>(text, caller_fed_tag{});
  file_reader<full_buffer_impl> reader(source);
  {
    whole_streamer s(&reader, nullptr, log);
    s.yield_header_instances(false);
    EXPECT_TRUE(s.read_instance());
  }
  EXPECT_EQ(reader.tell(), header_text().size() + 33);
  EXPECT_EQ(reader.peek(), 'E');
}

TEST_F(streamer_fixture, status_line_every_thousand_instances) {
  std::string text = header_text();
  for (int i = 1; i <= 2001; ++i) text += "#" + std::to_string(i) + "=IFCDIRECTION((1.,0.));\n";
  std::ostringstream status;
  log.set_output(&status, nullptr);
  auto s = open(text);
  s->yield_header_instances(false);
  int n = 0;
  while (s->read_instance()) ++n;
  EXPECT_EQ(n, 2001);
  EXPECT_EQ(status.str(), "\r#1000\r#2000");
}

}  // namespace
}  // namespace quorvane
