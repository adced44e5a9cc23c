/*
 * Tests opening step text into a file model by every road: a path, a memory block, a stream, pages
 * pushed one after another, and the paged reader. Each test checks the status number, the error
 * and warning texts kept by the fixture's recording logger, the lookups by id, type, GlobalId and
 * reference, or the model written back as step text. Most tests write their text into the
 * fixture's temporary directory, open it, and compare the result with fixed expectations or with
 * what a whole read of the same text gives. Records pile up in the one logger across opens within
 * a test until log.clear() is called.
 */
#include <quorvane/parse/model/file.h>

// Active once file.h declares the opening constructors and initialize.

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/header_section_classes.h>
#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/model/in_memory_read.h>
#include <quorvane/parse/spf/spf_header.h>

#include "parse/model/model_text.h"
#include "support/samples.h"
#include "support/test_schema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using test::every_value_kind_data;
using test::same_text;
using test::step_file;
using test::step_header;
using test::step_text;
using test::step_trailer;

// Adds the text of every recorded message, in order and of any severity, so a failed assertion can
// print them all.
struct open_fixture : test::model_fixture {
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (auto const& m : log.messages()) out.push_back(m.message);
    return out;
  }
};

// A whole read of the every-kind data. max_id is 16 because #16 is the highest name in the data,
// and the GlobalId lookup lands on #10, the only wall.
TEST_F(open_fixture, opens_a_path) {
  std::string const path = write("a.ifc", step_file(every_value_kind_data));
  file f(path, filetype::spf, false, log);
  ASSERT_EQ(f.status, 0) << ::testing::PrintToString(texts());
  EXPECT_EQ(f.schema(), &test::test_schema());
  EXPECT_EQ(f.max_id, 16u);
  EXPECT_NE(f.ifcroot_declaration, nullptr);
  EXPECT_EQ(f.instance_by_guid("2O2Fr$t4X7Zf8NOew3FLOH").id(), 10u);
  auto loop = f.instance_by_id(4).as<express::entity>();
  auto polygon = loop.get_value<std::vector<express::base>>("Polygon");
  ASSERT_EQ(polygon.size(), 3u);
  EXPECT_EQ(polygon[2].id(), 3u);
  // Attribute 2 of #11 is IFCLENGTHMEASURE(0.25). Read as a base, it keeps its typed declaration
  // instead of being only the number 0.25.
  auto value = f.instance_by_id(11).get_attribute_value(2).operator express::base();
  EXPECT_EQ(value.declaration()->name(), "IfcLengthMeasure");
  // Inverse records exist for every reference read: #1 is used by #4 and #5.
  EXPECT_EQ(f.instances_by_reference(1).size(), 2u);
  // The count of 3 holds only while #1 to #3 are the data's only IFCCARTESIANPOINT statements.
  EXPECT_EQ(f.instances_by_type("IfcCartesianPoint").size(), 3u);
  EXPECT_TRUE(texts_at(logger::error).empty()) << ::testing::PrintToString(texts());
}

// One opening case: the whole file text, the expected status, and the expected error texts in
// order. The cases map status 1 to an empty input, 2 to a broken header or an empty or null schema
// list, 3 to a schema list that does not name exactly one known schema, and 4 to a syntax error in
// the data section.
struct status_case {
  char const* name;
  std::string text;
  int status;
  std::vector<std::string> errors;
};

class open_statuses : public open_fixture, public ::testing::WithParamInterface<status_case> {};

TEST_P(open_statuses, report_through_status_and_log) {
  status_case const& c = GetParam();
  std::string const path = write("s.ifc", c.text);
  // guess makes the reader pick step text from the content. The second initialize on the same
  // path, with spf, must return true exactly when this opening gave status 0.
  file f(path, filetype::guess, false, log);
  EXPECT_EQ(f.status, c.status);
  EXPECT_EQ(texts_at(logger::error), c.errors);
  // Even a failed opening leaves a header object behind.
  EXPECT_NE(f.header, nullptr);
  EXPECT_EQ(f.initialize(path, filetype::spf, false), c.status == 0);
}

// In data_syntax_error, "#1=IFCDIRECTION((1.,0.));" plus its newline takes 26 bytes. So header
// size + 26 is the offset where "#2a" begins, and the message names that offset.
INSTANTIATE_TEST_SUITE_P(
    cases, open_statuses,
    ::testing::Values(
        status_case{"ok", step_file(every_value_kind_data), 0, {}},
        status_case{"empty_file", "", 1, {"No step text to read: the input is empty"}},
        status_case{"header_incomplete", "ISO-10303-21;HEADER;FILE_DESCRIPTION((''),'2;1');", 2,
                    {"Unexpected end of file in the header section"}},
        status_case{"header_token_misplaced", "ISO-10303-21;HEADER;FILE_DESCRIPTION((''),'2;1') FILE_NAME" +
                                                   step_trailer, 2, {"Expected ;"}},
        status_case{"schema_list_empty", step_header("()") + step_trailer, 2,
                    {"No support for file schema encountered ()"}},
        status_case{"schema_null", step_header("$") + step_trailer, 2,
                    {"FILE_SCHEMA does not hold a list of schema names"}},
        status_case{"two_schemas", step_header("('IFC4','IFC2X3')") + step_trailer, 3,
                    {"No support for file schema encountered (IFC4, IFC2X3)"}},
        status_case{"unknown_schema", step_header("('NOSUCHSCHEMA')") + step_trailer, 3,
                    {"No schema named NOSUCHSCHEMA", "No support for file schema encountered (NOSUCHSCHEMA)"}},
        status_case{"data_syntax_error", step_header() + "#1=IFCDIRECTION((1.,0.));\n#2a=IFCDIRECTION((1.,0.));\n", 4,
                    {"token 2a at offset " + std::to_string(step_header().size() + 26) + " invalid instance name"}}),
    [](auto const& info) { return std::string(info.param.name); });

// A path that does not exist gives status 1, no storage (the monostate), and one SYS404 record.
// guess fails the same way.
TEST_F(open_fixture, missing_path_and_other_types_fail_to_read) {
  std::string const missing = (dir / "none.ifc").string();
  file f(missing, filetype::spf, false, log);
  EXPECT_EQ(f.status, 1);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(f.storage));
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(std::string(log.messages()[0].code), "SYS404");
  EXPECT_EQ(log.messages()[0].message, "Failed to open file");
  EXPECT_NE(f.header, nullptr);

  file g(missing, filetype::guess, false, log);
  EXPECT_EQ(g.status, 1);

  // The two failed opens above left records, and the unrecognized type must add none, so the log
  // is emptied first.
  log.clear();
  file u(write("u.ifc", step_header()), filetype::unrecognized, false, log);
  EXPECT_EQ(u.status, 1);
  EXPECT_TRUE(log.messages().empty());

  // A directory that holds no store gets RocksDB's reason, and is left as it was.
  auto const entries = [&] {
    std::vector<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  auto const before = entries();
  // Opening the temporary directory itself goes to the model store. It must fail with status 1 and
  // a message that starts with the directory's path, and it must neither create nor remove entries
  // there.
  file d(dir.string(), filetype::guess, false, log);
  EXPECT_EQ(d.status, 1);
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(std::string(log.messages()[0].code), "SYS404");
  std::string const start = "Unable to open the model store at " + dir.string() + ": ";
  EXPECT_EQ(log.messages()[0].message.rfind(start, 0), 0u) << log.messages()[0].message;
  EXPECT_EQ(entries(), before);
}

TEST_F(open_fixture, every_reading_path_gives_the_same_model) {
  // Long strings make the file outgrow the paged read's 64-page cache with few
  // instances; the points keep references across the whole file.
  std::string text = step_header() + every_value_kind_data;
  std::string const filler(30000, 'x');
  for (int i = 100; i < 300; ++i) {
    // 'it''s' is a doubled quote inside a step string, so every reader must also keep the escape
    // intact.
    text += "#" + std::to_string(i) + "=IFCPROPERTYSINGLEVALUE('P" + std::to_string(i) + "','" + filler +
            "',IFCLABEL('it''s " + std::to_string(i) + "'),#9);\n";
  }
  for (int i = 300; i < 2300; ++i) {
    text += "#" + std::to_string(i) + "=IFCCARTESIANPOINT((" + std::to_string(i) + ".,0.5,-2.));\n";
  }
  // #2300 refers to #300 and #2299, the first and last points, which lie far apart at the file's
  // end. Its reference resolution must reach across pages the paged reader has let go.
  text += "#2300=IFCPOLYLINE((#300,#2299));\n" + step_trailer;
  // 64 pages of 65536 bytes come to 4,194,304 bytes. The 200 fillers alone add 6,000,000, so the
  // file cannot fit the paged read's cache at once.
  ASSERT_GT(text.size(), 64u * 65536u);
  std::string const path = write("big.ifc", text);

  file whole(path, filetype::spf, false, log);
  ASSERT_EQ(whole.status, 0);
  // The whole read is the reference every other road is compared with, byte for byte, through
  // same_text.
  std::string const expected = step_text(whole);

  file paged(uninitialized_tag{}, log);
  paged.load_paged = true;
  EXPECT_TRUE(paged.initialize(path, filetype::spf, false));
  EXPECT_TRUE(same_text(step_text(paged), expected)) << "paged";

  file memory(const_cast<char*>(text.data()), static_cast<int>(text.size()), log);
  EXPECT_EQ(memory.status, 0);
  EXPECT_TRUE(same_text(step_text(memory), expected)) << "memory";

  std::istringstream in(text);
  file streamed(in, static_cast<int>(text.size()), log);
  EXPECT_EQ(streamed.status, 0);
  EXPECT_TRUE(same_text(step_text(streamed), expected)) << "stream";

  // Pages of every size pushed one after another, cut across tokens and statements.
  file pushed(uninitialized_tag{}, log);
  // The pushed model is set up by hand: its in-memory storage and header are put in place before
  // read_step_file fills the store from the reader.
  pushed.storage.emplace<impl::in_memory_file_storage>(&pushed, log);
  pushed.header = std::make_unique<spf_header>(&pushed, &log);
  auto source = std::make_shared<pushed_sequential_impl>();
  // Page sizes run 1, 4, 13, 40, 121, 364, … and wrap once three times n passes 65521: after 29524
  // comes 23052. So no page is longer than 65521 bytes, and the cuts fall at varied places inside
  // tokens.
  for (std::size_t at = 0, n = 1; at < text.size(); at += n, n = n * 3 % 65521 + 1) {
    source->push_next_page(text.substr(at, n));
  }
  file_reader<pushed_sequential_impl> reader(source);
  auto& store = std::get<impl::in_memory_file_storage>(pushed.storage);
  impl::read_step_file(store, &reader, pushed.schema_, pushed.max_id, pushed.bypassed_types);
  EXPECT_EQ(store.status, 0);
  EXPECT_TRUE(same_text(step_text(pushed), expected)) << "pushed";
  // 2300 is the highest name, given by the polyline that ends the data.
  EXPECT_EQ(pushed.max_id, 2300u);
  auto const errors = texts_at(logger::error);
  // front() is only called when the list is not empty, because the message streamed after
  // EXPECT_TRUE is built only on failure.
  EXPECT_TRUE(errors.empty()) << errors.front();
}

// A round trip. The text written from the first model, read again and written again, must match
// byte for byte. #11's line is checked literally to show a typed value and a reference come back
// in step form.
TEST_F(open_fixture, write_and_read_again_gives_the_same_text) {
  std::string const path = write("r.ifc", step_file(every_value_kind_data));
  file first(path, filetype::spf, false, log);
  ASSERT_EQ(first.status, 0);
  std::string const once = step_text(first);
  file second(write("r2.ifc", once), filetype::spf, false, log);
  ASSERT_EQ(second.status, 0);
  EXPECT_TRUE(same_text(step_text(second), once));
  EXPECT_NE(once.find("#11=IFCPROPERTYSINGLEVALUE('Width',$,IFCLENGTHMEASURE(0.25),#9);"), std::string::npos)
      << once;
}

// The stream is declared 100 bytes longer than it is. The read keeps what arrived, stays at status
// 0, and logs one error that names both byte counts.
TEST_F(open_fixture, short_stream_parses_only_what_arrived) {
  std::string const text = step_file("#1=IFCDIRECTION((1.,0.));\n");
  std::istringstream in(text);
  file f(in, static_cast<int>(text.size()) + 100, log);
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.instance_by_id(1).id(), 1u);
  EXPECT_EQ(texts_at(logger::error),
            std::vector<std::string>{"Stream delivered " + std::to_string(text.size()) + " of " +
                                     std::to_string(text.size() + 100) + " bytes; reading what was delivered"});
}

// A null block of length 0 is an empty input (status 1, no instances). A null block with a length,
// or a negative length, throws instead of giving a status.
TEST_F(open_fixture, memory_block_edge_cases) {
  file empty(nullptr, 0, log);
  EXPECT_EQ(empty.status, 1);
  EXPECT_TRUE(empty.instance_map.begin() == empty.instance_map.end());
  EXPECT_THROW(file(nullptr, 5, log), std::logic_error);
  EXPECT_THROW(file(const_cast<char*>("x"), -1, log), std::length_error);
}

// #1's null GlobalId cannot be read as a string. That gives the single error and leaves #1 out of
// the GlobalId index, while #2 is still found and all three walls are still listed by type. #3's
// 'short' value adds no error.
TEST_F(open_fixture, global_id_without_text_leaves_only_that_instance_unindexed) {
  std::string const text = step_file("#1=IFCWALL($,$,$,$,$,$,$,$,$);\n"
                                     "#2=IFCWALL('2O2Fr$t4X7Zf8NOew3FLOH',$,$,$,$,$,$,$,$);\n"
                                     "#3=IFCWALL('short',$,$,$,$,$,$,$,$);\n");
  file f(write("g.ifc", text), filetype::spf, false, log);
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.instance_by_guid("2O2Fr$t4X7Zf8NOew3FLOH").id(), 2u);
  EXPECT_EQ(f.instances_by_type("IfcWall").size(), 3u);
  auto errors = texts_at(logger::error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Requested type <string> does not match actual type <null> at index 0");
}

// A later statement with the same name replaces the earlier one in every index. #5 becomes a loop,
// so no IfcPolyline is left. The first GlobalId of #6 leaves the index, so looking it up throws,
// and the second one is found.
TEST_F(open_fixture, repeated_id_replaces_the_instance_everywhere) {
  std::string const text = step_file("#1=IFCCARTESIANPOINT((0.,0.,0.));\n"
                                     "#2=IFCCARTESIANPOINT((1.,0.,0.));\n"
                                     "#5=IFCPOLYLINE((#1,#2));\n"
                                     "#6=IFCWALL('2O2Fr$t4X7Zf8NOew3FLOH',$,$,$,$,$,$,$,$);\n"
                                     "#5=IFCPOLYLOOP((#2,#2,#2));\n"
                                     "#6=IFCWALL('3O2Fr$t4X7Zf8NOew3FLOH',$,$,$,$,$,$,$,$);\n");
  file f(write("d.ifc", text), filetype::spf, false, log);
  ASSERT_EQ(f.status, 0);
  EXPECT_EQ(texts_at(logger::warning),
            (std::vector<std::string>{"Overwriting instance with name #5", "Overwriting instance with name #6"}));
  EXPECT_EQ(f.instance_by_id(5).declaration()->name(), "IfcPolyLoop");
  EXPECT_TRUE(f.instances_by_type_excl_subtypes("IfcPolyline").empty());
  EXPECT_EQ(f.instances_by_type("IfcWall").size(), 1u);
  EXPECT_THROW(f.instance_by_guid("2O2Fr$t4X7Zf8NOew3FLOH"), exception);
  EXPECT_EQ(f.instance_by_guid("3O2Fr$t4X7Zf8NOew3FLOH").id(), 6u);
  // The replaced polyline's references to #1 went with it; the loop refers to #2 thrice.
  EXPECT_TRUE(f.instances_by_reference(1).empty());
  EXPECT_EQ(f.instances_by_reference(2).size(), 3u);
}

// References to instances already read become handles while parsing; a later instance
// with the same id must still take their place, as it does for references read later.
TEST_F(open_fixture, references_read_before_a_replacement_name_the_replacing_instance) {
  // #1 and #3 are replaced after #3, #4, #5 and #6 referred to them. #7 is referred to before it
  // is read, and #9 never appears.
  std::string const text = step_file("#1=IFCCARTESIANPOINT((0.,0.,0.));\n"
                                     "#2=IFCCARTESIANPOINT((1.,0.,0.));\n"
                                     "#3=IFCPOLYLINE((#1,#2));\n"
                                     "#4=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#3);\n"
                                     "#5=IFCPOLYLOOP((#1,#2,#7));\n"
                                     "#6=IFCPOLYLOOP((#1,#2));\n"
                                     "#1=IFCCARTESIANPOINT((5.,5.,5.));\n"
                                     "#3=IFCPOLYLINE((#2,#1));\n"
                                     "#7=IFCCARTESIANPOINT((7.,0.,0.));\n"
                                     "#8=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#9);\n");
  std::string const path = write("r.ifc", text);
  file f(path, filetype::spf, false, log);
  ASSERT_EQ(f.status, 0);
  auto coordinates = [](express::base const& point) {
    return point.as<express::entity>().get_value<std::vector<double>>("Coordinates");
  };
  auto polygon = [&](int id) {
    return f.instance_by_id(id).as<express::entity>().get_value<std::vector<express::base>>("Polygon");
  };
  // A single reference, known when read.
  auto curve = f.instance_by_id(4).as<express::entity>().get_value<express::base>("ParentCurve");
  ASSERT_FALSE(curve.expired());
  EXPECT_EQ(curve.weak().lock(), f.instance_by_id(3).weak().lock());
  EXPECT_EQ(curve.as<express::entity>().get_value<std::vector<express::base>>("Points")[0].id(), 2u);
  // A whole list known when read, and a list waiting for #7.
  for (int loop : {5, 6}) {
    auto points = polygon(loop);
    ASSERT_GE(points.size(), 2u) << loop;
    ASSERT_FALSE(points[0].expired()) << loop;
    EXPECT_EQ(coordinates(points[0]), (std::vector<double>{5., 5., 5.})) << loop;
  }
  ASSERT_EQ(polygon(5).size(), 3u);
  EXPECT_EQ(coordinates(polygon(5)[2]), (std::vector<double>{7., 0., 0.}));
  // #9 never comes: reported when resolving, as before.
  EXPECT_EQ(texts_at(logger::error),
            std::vector<std::string>{"Instance reference #9 used by instance #8 at attribute index 2 not found at offset " +
                                     std::to_string(text.find("#9)"))});
  // The same model as a lazily opened one, whose references are all resolved late.
  std::ostringstream full;
  full << f;
  file lazy(uninitialized_tag{}, log);
  lazy.load_lazily = true;
  ASSERT_TRUE(lazy.initialize(path, filetype::spf, false));
  std::ostringstream late;
  late << lazy;
  EXPECT_EQ(full.str(), late.str());
}

TEST_F(open_fixture, schema_without_root_opens) {
  // A one-entity schema is built at run time and kept in a static, so it is made only once per
  // process even when the test repeats. Its only entity, Thing, has a single string attribute.
  static schema_definition const* plain = [] {
    auto* thing = new entity("Thing", false, 0, nullptr);
    thing->set_attributes({new attribute("Label", new simple_type(simple_type::string_type), false)}, {false});
    return new schema_definition("READER_TEST_NO_ROOT", {thing});
  }();
  std::string const text = step_header("('READER_TEST_NO_ROOT')") + "#1=THING('a');\n#2=THING('b');\n" + step_trailer;
  file f(write("n.ifc", text), filetype::spf, false, log);
  EXPECT_EQ(f.status, 0);
  // The file's schema name reached the schema built above, and with no root entity declared,
  // ifcroot_declaration stays null while the file still opens.
  EXPECT_EQ(f.schema(), plain);
  EXPECT_EQ(f.ifcroot_declaration, nullptr);
  EXPECT_EQ(f.instances_by_type("Thing").size(), 2u);
}

// Data that ends without ENDSEC still loads both instances at status 0, with a single warning.
TEST_F(open_fixture, missing_endsec_loads_and_warns) {
  std::string const text = step_header() + "#1=IFCDIRECTION((1.,0.));\n#2=IFCDIRECTION((0.,1.));\n";
  file f(write("e.ifc", text), filetype::spf, false, log);
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.instance_by_id(2).id(), 2u);
  EXPECT_EQ(texts_at(logger::warning),
            std::vector<std::string>{"Unexpected end of file in the data section: ENDSEC missing"});
}

// Unresolved references are dropped. The loop keeps 2 of its 3 points, and #6's attribute 2
// becomes null.
TEST_F(open_fixture, unresolved_references_are_logged_and_dropped) {
  std::string const text = step_file("#1=IFCCARTESIANPOINT((0.,0.,0.));\n"
                                     "#4=IFCPOLYLOOP((#1,#999,#1));\n"
                                     "#6=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#7);\n");
  file f(write("u.ifc", text), filetype::spf, false, log);
  ASSERT_EQ(f.status, 0);
  auto loop = f.instance_by_id(4).as<express::entity>().get_value<std::vector<express::base>>("Polygon");
  EXPECT_EQ(loop.size(), 2u);
  EXPECT_TRUE(f.instance_by_id(6).get_attribute_value(2).isNull());
  // The data starts at header size. The first line is 34 bytes and "#4=IFCPOLYLOOP((#1," is 19,
  // which places #999. The second line is 30 bytes and
  // "#6=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.," is 45, which places #7.
  std::size_t const data = step_header().size();
  auto errors = texts_at(logger::error);
  std::sort(errors.begin(), errors.end());  // resolution walks the id table in no order
  EXPECT_EQ(errors,
            (std::vector<std::string>{
                "Instance reference #7 used by instance #6 at attribute index 2 not found at offset " +
                    std::to_string(data + 34 + 30 + 45),
                "Instance reference #999 used by instance #4 at attribute index 0 not found at offset " +
                    std::to_string(data + 34 + 19)}));
}

// Broken inputs end with a status and log records; none crashes or hangs.
struct malformed_case {
  // The test's name and the complete bytes given to the memory constructor.
  char const* name;
  std::string text;
};

// 100000 parentheses each way around one number. The read must end with a status whatever depth it
// reaches.
std::string deep_nesting() {
  return step_header() + "#1=IFCCARTESIANPOINT(" + std::string(100000, '(') + "1." + std::string(100000, ')') +
         ");\n" + step_trailer;
}

class malformed_inputs : public open_fixture, public ::testing::WithParamInterface<malformed_case> {};

// Only the range of the status is required here, 0 to 4. A nonzero status must also have left at
// least one record.
TEST_P(malformed_inputs, end_with_a_status) {
  std::string const& text = GetParam().text;
  file f(const_cast<char*>(text.data()), static_cast<int>(text.size()), log);
  EXPECT_GE(f.status, 0);
  EXPECT_LE(f.status, 4);
  if (f.status != 0) {
    EXPECT_FALSE(log.messages().empty());
  }
}

// Strings that contain NUL bytes are built with an explicit length. A plain literal converted to
// std::string would end at the first NUL. many_values adds 70000 empty values to one statement.
INSTANTIATE_TEST_SUITE_P(
    cases, malformed_inputs,
    ::testing::Values(
        malformed_case{"garbage", "\x01\x02 garbage )))(((;;;'"},
        malformed_case{"nul_bytes", step_header() + std::string("#1=IFCDIRECTION((1.,\0\0.));\n", 28) + step_trailer},
        malformed_case{"nul_in_header", std::string("ISO-10303-21;\0HEADER;", 21)},
        malformed_case{"unterminated_string", step_header() + "#1=IFCWALL('abc"},
        malformed_case{"unterminated_comment", step_header() + "#1=IFCDIRECTION((1.,0.)); /* never"},
        malformed_case{"unbalanced_open", step_header() + "#1=IFCDIRECTION(((1.,0.);\n#2=IFCDIRECTION((1.,0.));\n"},
        malformed_case{"unbalanced_close", step_file("#1=IFCDIRECTION((1.,0.))));\n")},
        malformed_case{"huge_integer", step_header() + "#1=IFCDIMENSIONALEXPONENTS(" + std::string(5000, '9') +
                                           ",0,0,0,0,0,0);\n" + step_trailer},
        malformed_case{"huge_exponent", step_file("#1=IFCDIRECTION((1.E99999,0.));\n")},
        malformed_case{"huge_instance_name", step_file("#99999999999=IFCDIRECTION((1.,0.));\n")},
        malformed_case{"deep_nesting", deep_nesting()},
        malformed_case{"many_values", step_header() + "#1=IFCDIRECTION((1.,0.)" + std::string(70000, ',') + "#1);\n" +
                                          step_trailer}),
    [](auto const& info) { return std::string(info.param.name); });

// Every prefix of a valid file, from 0 bytes (an empty input) to the whole text. Each length gets
// its own logger, so records do not pile up across thousands of opens. Only the full length must
// give status 0.
TEST_F(open_fixture, truncated_at_every_byte) {
  std::string const text = step_file(every_value_kind_data);
  for (std::size_t n = 0; n <= text.size(); ++n) {
    logger quiet;
    quiet.output_format(logger::records);
    file f(const_cast<char*>(text.data()), static_cast<int>(n), quiet);
    ASSERT_GE(f.status, 0) << n;
    ASSERT_LE(f.status, 4) << n;
    if (n == text.size()) {
      EXPECT_EQ(f.status, 0);
    }
  }
}

// The public sample files, read with the test schema: undeclared types are dropped with
// a message, the rest loads and the header reads back exactly.
struct sample_case {
  // The sample's file name, the schema it names, and the name and time_stamp expected from its
  // FILE_NAME.
  char const* file;
  char const* schema;
  char const* name;
  char const* time_stamp;
};

// The text of one string argument of the file's FILE_NAME statement, taken from its bytes
// on their own: arguments split at the commas outside strings and parentheses.
std::string file_name_argument(std::string const& path, std::size_t wanted) {
  std::ifstream in(path, std::ios::binary);
  std::string const text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t at = text.find("FILE_NAME(");
  if (at == std::string::npos) return {};
  // Skips the 10 characters of "FILE_NAME(" so the scan starts at argument 0 with depth 0.
  at += 10;
  std::size_t argument = 0;
  int depth = 0;
  std::string value;
  // The loop stops after the closing parenthesis of FILE_NAME, where depth drops to -1.
  for (; at < text.size() && depth >= 0; ++at) {
    char const c = text[at];
    // A quote jumps straight to the next quote, so commas and parentheses inside strings neither
    // split arguments nor change the depth.
    if (c == '\'') {
      std::size_t const close = text.find('\'', at + 1);
      // Only strings at depth 0 are taken, so strings inside a parenthesized list such as the
      // authors are never mistaken for the wanted argument. In the step_header's FILE_NAME,
      // argument 5 is 'sys'.
      if (argument == wanted && depth == 0) value = text.substr(at + 1, close - at - 1);
      at = close;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == ',' && depth == 0) {
      ++argument;
    }
  }
  return value;
}

class samples : public open_fixture, public ::testing::WithParamInterface<sample_case> {};

TEST_P(samples, read_with_the_test_schema) {
  // Built on the first sample and kept by the static for the rest of the run.
  static auto const ifc2x3 = test::build_test_schema("IFC2X3");
  sample_case const& c = GetParam();
  std::string const path = test::sample_path(c.file);
  ASSERT_FALSE(path.empty()) << "sample file missing: " << c.file;
  file whole(path, filetype::spf, false, log);
  ASSERT_EQ(whole.status, 0);
  EXPECT_EQ(whole.schema()->name(), c.schema);
  auto name = whole.header->file_name();
  EXPECT_EQ(name.get_value<std::string>("name"), c.name);
  EXPECT_EQ(name.get_value<std::string>("time_stamp"), c.time_stamp);
  // The originating system is taken from the sample's own bytes, not from the case. It must not be
  // empty, or the comparison would prove nothing.
  std::string const originating_system = file_name_argument(path, 5);
  ASSERT_FALSE(originating_system.empty());
  EXPECT_EQ(name.get_value<std::string>("originating_system"), originating_system);
  EXPECT_EQ(whole.header->file_schema().schema_identifiers(), std::vector<std::string>{c.schema});
  EXPECT_FALSE(whole.instances_by_type("IfcCartesianPoint").empty());
  // Undeclared types are reported by name.
  bool reported = false;
  // At least one message must report a type the test schema does not declare. The samples use more
  // types than the test schema has.
  for (auto const& m : log.messages()) reported = reported || m.message.find("not found in schema") != std::string::npos;
  EXPECT_TRUE(reported);

  // The paged read of a real sample must write out the same text as the whole read.
  file paged(uninitialized_tag{}, log);
  paged.load_paged = true;
  ASSERT_TRUE(paged.initialize(path, filetype::spf, false));
  EXPECT_TRUE(same_text(step_text(paged), step_text(whole)));
}

INSTANTIATE_TEST_SUITE_P(
    files, samples,
    ::testing::Values(
        sample_case{"ifc2x3-duplex-a-20110907-optimized.ifc", "IFC2X3", "0001", "2011-09-07T12:28:29"},
        sample_case{"ifc2x3-ids-wooden-windows.ifc", "IFC2X3", "0001", "2021-01-28T16:57:10"},
        sample_case{"ifc4-gherkin-grf005-blank-map-conversion.ifc", "IFC4",
                    "fail-grf005-ifc4_blank_map_conversion.ifc", "2022-09-14T13:47:47"},
        sample_case{"ifc4-tessellation-with-pixel-texture.ifc", "IFC4", "Tessellation-Texture-Pixel.ifc",
                    "2016-05-06T03:48:56"}),
    [](auto const& info) {
      // Each character that is not a letter or digit becomes '_', because gtest takes only those
      // and '_' in parameter names.
      std::string n = info.param.file;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// Type lists come out in ascending id whatever order the file gives, fully read or
// lazily indexed; lists the file gives in order stay as they are.
struct list_order_case {
  // The test's name, the data section, and each type's expected ids in ascending order.
  char const* name;
  std::string data;
  std::map<std::string, std::vector<unsigned>> lists;
};

class list_order : public test::model_fixture, public ::testing::WithParamInterface<list_order_case> {};

TEST_P(list_order, type_lists_ascend) {
  // Both kinds of opening must give the same lists: a whole read and a lazily indexed one.
  for (bool const lazily : {false, true}) {
    auto f = open_text(GetParam().data, lazily);
    ASSERT_EQ(f->status, 0) << lazily;
    EXPECT_EQ(test::type_lists(*f), GetParam().lists) << (lazily ? "lazy" : "full");
  }
}

// Worked cases: points arriving as 9, 5, 2 are listed 2, 5, 9. #3, named twice, is listed once
// before 7 and 8. 2000000000 comes first in the file but last in the list.
INSTANTIATE_TEST_SUITE_P(
    files, list_order,
    ::testing::Values(
        list_order_case{"ascending",
                        "#1=IFCCARTESIANPOINT((0.,0.));\n#2=IFCDIRECTION((1.,0.));\n#3=IFCCARTESIANPOINT((1.,0.));\n",
                        {{"IfcCartesianPoint", {1, 3}}, {"IfcDirection", {2}}}},
        list_order_case{"one_type_descending_beside_one_ascending",
                        "#9=IFCCARTESIANPOINT((0.,0.));\n#1=IFCDIRECTION((1.,0.));\n"
                        "#5=IFCCARTESIANPOINT((1.,0.));\n#4=IFCDIRECTION((1.,0.));\n"
                        "#2=IFCCARTESIANPOINT((2.,0.));\n",
                        {{"IfcCartesianPoint", {2, 5, 9}}, {"IfcDirection", {1, 4}}}},
        list_order_case{"repeated_id_comes_back_below_the_last",
                        "#3=IFCCARTESIANPOINT((0.,0.));\n#7=IFCCARTESIANPOINT((1.,0.));\n"
                        "#3=IFCCARTESIANPOINT((2.,0.));\n#8=IFCCARTESIANPOINT((3.,0.));\n",
                        {{"IfcCartesianPoint", {3, 7, 8}}}},
        list_order_case{"huge_id_before_small_ones",
                        "#2000000000=IFCCARTESIANPOINT((0.,0.));\n#2=IFCCARTESIANPOINT((1.,0.));\n"
                        "#1=IFCCARTESIANPOINT((2.,0.));\n",
                        {{"IfcCartesianPoint", {1, 2, 2000000000u}}}}),
    [](auto const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane

