#include <quorvane/parse/spf/instance_streamer.h>

#include <quorvane/parse/core/header_section_classes.h>
#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/spf/spf_header.h>

#include "support/test_schema.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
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
                    "ISO-10303-21;HEADER;" + fd + "FILE_NAME('n','t',('a'),('o'),'p','s','z') FILE_SCHEMA",
                    {"Expected ;"}},
        header_case{"ends_after_file_name", "ISO-10303-21;HEADER;" + fd + fn,
                    {"Unexpected end of file in the header section"}},
        header_case{"invalid_instance_name", "ISO-10303-21;HEADER;#0", {"token 0 at offset 20 invalid instance name"}},
        header_case{"two_schemas", header_text("('IFC4','IFC2X3')"), {}},
        header_case{"empty_schema_list", header_text("()"), {}},
        header_case{"unknown_schema", header_text("('NO_SUCH_SCHEMA_X')"), {}},
        header_case{"schema_is_null", header_text("$"), {"FILE_SCHEMA does not hold a list of schema names"}},
        header_case{"schema_is_single_string", header_text("'IFC4'"),
                    {"FILE_SCHEMA does not hold a list of schema names"}},
        header_case{"empty_input", "", {}}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(streamer_fixture, reads_a_path_and_refuses_a_missing_one) {
  std::string const path = ::testing::TempDir() + "streamer_path_test.ifc";
  {
    std::ofstream out(path, std::ios::binary);
    out << "\xEF\xBB\xBF" << header_text() << "#7=IFCDIRECTION((1.,0.));\nENDSEC;\n";
  }
  whole_streamer s(path, false, nullptr, log);
  std::remove(path.c_str());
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
  auto s = open(header_text() + "#1=IFCCARTESIANPOINT((1.,\"9\"));\n");
  s->yield_header_instances(false);
  EXPECT_FALSE(s->read_instance());
  EXPECT_EQ(s->status(), 4);
  EXPECT_EQ(texts(), std::vector<std::string>{"token is not a valid binary sequence. Parsing terminated"});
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
  EXPECT_TRUE(texts().empty());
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
