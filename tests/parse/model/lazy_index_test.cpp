/*
 * Checks the lazily indexed read of STEP files against the full read, and the rules of its scan. A
 * lazy model answers ids, type lists, GlobalIds and inverses from the scan with nothing parsed. It
 * parses an instance on that instance's first read, and must write and edit the same as the full
 * read. Text the scan cannot follow makes it log a notice and read in full. Further tests cover
 * unknown keywords, which first attributes are indexed as GlobalIds, repeated ids, bypassed types,
 * and read-ahead messages that are logged once on first read, even when instance identities wrap
 * past 2^32.
 */
#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/model/file.h>

#include "parse/model/model_text.h"
#include "support/identity_counter.h"
#include "support/samples.h"
#include "support/test_schema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace quorvane {
namespace {

using test::global_ids;
using test::held_ids;
using test::inverse_answers;
using test::model_fixture;
using test::type_lists;
using test::step_file;
using test::step_text;

// Counts instances whose data has attributes, which are those parsed so far; an unread lazy
// instance has none.
std::size_t parsed_count(file const& f) {
  std::size_t n = 0;
  for (auto it = f.instance_map.begin(); it != f.instance_map.end(); ++it) {
    if ((*it).second.data()->attributes()) ++n;
  }
  return n;
}

// The lazily indexed model answers every query as the fully read one: ids, types,
// GlobalIds and inverse records before anything is parsed, then the written text, and
// again after the same edits on both.
void expect_same_model(file& full, file& lazy) {
  ASSERT_EQ(full.status, 0);
  ASSERT_EQ(lazy.status, 0);
  EXPECT_TRUE(lazy.load_lazily);
  EXPECT_EQ(lazy.schema(), full.schema());
  EXPECT_EQ(lazy.max_id, full.max_id);
  EXPECT_EQ(held_ids(lazy), held_ids(full));
  EXPECT_EQ(type_lists(lazy), type_lists(full));
  EXPECT_EQ(global_ids(lazy), global_ids(full));
  // One id above any instance either file holds, given to both models' inverse queries.
  unsigned const probe = full.max_id + 100;
  EXPECT_EQ(inverse_answers(lazy, probe), inverse_answers(full, probe));
  // All the queries above must be answered from the scan, leaving every lazy instance unparsed.
  EXPECT_EQ(parsed_count(lazy), 0u);
  EXPECT_TRUE(test::same_text(step_text(lazy), step_text(full)));
  // Checked again after writing, so producing the text must leave the GlobalId index as it was.
  EXPECT_EQ(global_ids(lazy), global_ids(full));

  // The same edits on both: delete the first instance, write a new one referring to
  // the second, rename the first rooted instance.
  auto const ids = held_ids(full);
  // The edits need two held ids: one to delete and one for the new loop to refer to.
  if (ids.size() < 2) return;
  for (file* f : {&full, &lazy}) {
    f->remove_entity(f->instance_by_id(static_cast<int>(ids[0])));
    auto loop = f->create(f->schema()->declaration_by_name("IfcPolyLoop"));
    // Attribute 0 of the new loop is a list holding just the second held instance.
    loop.set_attribute_value(0, std::vector<express::base>{f->instance_by_id(static_cast<int>(ids[1]))});
    auto rooted = f->instances_by_type("IfcRoot");
    // Skipped when the query for IfcRoot returns nothing; otherwise attribute 2 of its first
    // instance is set on both models alike.
    if (!rooted.empty()) rooted.front().set_attribute_value(2, std::string("renamed"));
  }
  EXPECT_EQ(held_ids(lazy), held_ids(full));
  EXPECT_EQ(global_ids(lazy), global_ids(full));
  EXPECT_EQ(inverse_answers(lazy, probe), inverse_answers(full, probe));
  EXPECT_TRUE(test::same_text(step_text(lazy), step_text(full)));
}

struct equivalence_case {
  char const* name;
  std::string data;
  // Type names handed to both reads to skip.
  std::vector<std::string> bypassed;
};

class lazy_equivalence : public model_fixture, public ::testing::WithParamInterface<equivalence_case> {};

TEST_P(lazy_equivalence, answers_as_the_full_read) {
  auto const& c = GetParam();
  // One file on disk is opened twice, once fully and once lazily, with the same bypassed types.
  std::string const path = write("m.ifc", step_file(c.data));
  auto full = open(path, false, c.bypassed);
  auto lazy = open(path, true, c.bypassed);
  expect_same_model(*full, *lazy);
}

// Cases cover a repeated id with a different entity or GlobalId, references to absent or later
// ids, and one GlobalId on two instances. They also cover instance-like text in comments and
// strings that must not become instances, an escaped GlobalId, a bypassed supertype, an undeclared
// entity with extra attributes, and no data at all.
INSTANTIATE_TEST_SUITE_P(
    texts, lazy_equivalence,
    ::testing::Values(
        equivalence_case{"every_value_kind", test::every_value_kind_data, {}},
        equivalence_case{"repeated_id_with_another_entity",
                         "#1=IFCCARTESIANPOINT((0.,0.));\n#2=IFCCARTESIANPOINT((1.,0.));\n"
                         "#3=IFCPOLYLINE((#1,#2));\n#3=IFCPOLYLOOP((#2,#2,#1));\n"
                         "#4=IFCWALL('2O2Fr$t4X7Zf8NOew3FLOH',$,$,$,$,$,$,$,$);\n"
                         "#4=IFCWALL('0O2Fr$t4X7Zf8NOew3FLOH',$,$,$,$,$,$,$,$);\n",
                         {}},
        equivalence_case{"dangling_and_forward_references",
                         "#2=IFCPOLYLINE((#1,#77,#1));\n#5=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#88);\n"
                         "#1=IFCCARTESIANPOINT((0.,0.));\n",
                         {}},
        equivalence_case{"one_global_id_twice",
                         "#1=IFCWALL('2O2Fr$t4X7Zf8NOew3FLOH',$,'a',$,$,$,$,$,$);\n"
                         "#2=IFCWALL('2O2Fr$t4X7Zf8NOew3FLOH',$,'b',$,$,$,$,$,$);\n",
                         {}},
        equivalence_case{"instances_in_comments_and_strings",
                         "/* #9=IFCCARTESIANPOINT((0.,0.)); */\n"
                         "#1=IFCCARTESIANPOINT((0.,0.));\n"
                         "#2=IFCWALL('2O2Fr$t4X7Zf8NOew3FLOH',$,'x;#8=IFCPOLYLINE((#1,#1));(''',$,$,$,$,$,$);\n"
                         "#3=IFCPOLYLINE(/* (#2 */(#1,#1));\n",
                         {}},
        equivalence_case{"escaped_global_id",
                         "#1=IFCWALL('2O2Fr$t4X7Zf8NOew3FLO\\X\\48',$,$,$,$,$,$,$,$);\n", {}},
        equivalence_case{"bypassed_entity",
                         "#1=IFCCARTESIANPOINT((0.,0.));\n#2=IFCCARTESIANPOINT((1.,0.));\n"
                         "#3=IFCPOLYLINE((#1,#2));\n#4=IFCPOLYLOOP((#3,#1));\n",
                         {"IfcPoint"}},
        equivalence_case{"undeclared_entity_and_extra_attributes",
                         "#1=IFCCARTESIANPOINT((0.,0.));\n#2=IFCFROBNICATOR(#1,(#1));\n"
                         "#3=IFCOWNERHISTORY(#1,#1);\n#4=IFCDIRECTION((1.,0.),#1);\n",
                         {}},
        equivalence_case{"no_instances", "", {}}),
    [](auto const& info) { return std::string(info.param.name); });

class lazy_samples : public model_fixture, public ::testing::WithParamInterface<char const*> {};

TEST_P(lazy_samples, answer_as_the_full_read) {
  // Built once for every sample and kept for the whole run, before any file is opened.
  static auto const ifc2x3 = test::build_test_schema("IFC2X3");
  std::string const path = test::sample_path(GetParam());
  ASSERT_FALSE(path.empty()) << "sample file missing: " << GetParam();
  auto full = open(path, false);
  auto lazy = open(path, true);
  // Guards against a sample that reads as empty, which would let the comparison pass with nothing
  // compared.
  EXPECT_FALSE(full->instances_by_type("IfcCartesianPoint").empty());
  expect_same_model(*full, *lazy);
}

INSTANTIATE_TEST_SUITE_P(files, lazy_samples,
                         ::testing::Values("ifc2x3-duplex-a-20110907-optimized.ifc",
                                           "ifc2x3-ids-wooden-windows.ifc",
                                           "ifc4-gherkin-grf005-blank-map-conversion.ifc",
                                           "ifc4-tessellation-with-pixel-texture.ifc"),
                         [](auto const& info) {
                           // Test names may hold only letters, digits and underscores, so every
                           // other character of the file name becomes '_'.
                           std::string n = info.param;
                           for (char& ch : n) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return n;
                         });

// Text the scan cannot follow: a notice with the reason and offset, then the full read,
// and nothing left of the attempt.
struct give_up_case {
  char const* name;
  std::string text;
  char const* reason;
  // The reported offset: of this text in the file, plus `after`.
  std::string at;
  std::size_t after;
};

class lazy_gives_up : public model_fixture, public ::testing::WithParamInterface<give_up_case> {};

TEST_P(lazy_gives_up, reads_in_full_after_a_notice) {
  auto const& c = GetParam();
  std::string const& text = c.text;
  std::string const path = write("g.ifc", text);
  auto model = open(path, true);
  // For example, "#1;" plus 2 is the offset of the ';' inside the unfinished list, and
  // "IFCPOLYLINE(" plus 12 lands just past those 12 characters, where the point list begins.
  std::size_t const offset = text.find(c.at) + c.after;
  std::string const notice = std::string("Lazy loading not possible (") + c.reason + " at offset " +
                             std::to_string(offset) + "), parsing the file in full";
  // The exact notice must be among all the notices logged, not only the last one.
  auto const notices = texts_at(logger::notice);
  EXPECT_NE(std::find(notices.begin(), notices.end(), notice), notices.end())
      << ::testing::PrintToString(notices);
  // The model has fallen back to the full read, so it no longer counts as lazy.
  EXPECT_FALSE(model->load_lazily);
  auto full = open(path, false);
  EXPECT_EQ(model->status, full->status);
  EXPECT_EQ(held_ids(*model), held_ids(*full));
  // A failed full read leaves no text worth comparing, so in that case only the status and held
  // ids are matched.
  if (full->status == 0) {
    EXPECT_TRUE(test::same_text(step_text(*model), step_text(*full)));
  }
}

// The third case is built from the header alone, so the file really does end inside #2.
INSTANTIATE_TEST_SUITE_P(
    reasons, lazy_gives_up,
    ::testing::Values(
        give_up_case{"semicolon_inside", step_file("#1=IFCCARTESIANPOINT((0.,0.));\n#2=IFCPOLYLINE((#1;\n"),
                     "; inside an instance", "#1;", 2},
        give_up_case{"no_semicolon_after_list",
                     step_file("#1=IFCCARTESIANPOINT((0.,0.))\n#2=IFCCARTESIANPOINT((1.,0.));\n"),
                     "expected ; after )",
                     "#2=", 0},
        give_up_case{"file_ends_inside",
                     test::step_header() + "#1=IFCCARTESIANPOINT((0.,0.));\n#2=IFCPOLYLINE((#1,#1)",
                     "file ends inside an instance", "IFCPOLYLINE(", 12},
        give_up_case{"malformed_instance_name",
                     step_file("#1=IFCCARTESIANPOINT((0.,0.));\n#2=IFCPOLYLINE((#1,#x1));\n"),
                     "invalid token", "#x1", 3}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(model_fixture, lazy_model_parses_an_instance_on_first_read_only) {
  auto model = open_text(
      "#1=IFCCARTESIANPOINT((0.,0.));\n#2=IFCCARTESIANPOINT((1.,0.));\n"
      "#5=IFCPOLYLINE((#1,#2));\n#6=IFCPROPERTYSINGLEVALUE('Width',$,IFCLENGTHMEASURE(0.25),$);\n",
      true);
  ASSERT_EQ(model->status, 0);
  // Inverse answers come from the scan alone.
  auto users = model->get_inverse(1, nullptr, -1);
  ASSERT_EQ(users.size(), 1u);
  // #5 is the only instance that lists #1.
  EXPECT_EQ(users[0].id(), 5u);
  EXPECT_EQ(parsed_count(*model), 0u);

  // Reading #5's Points parses #5 alone: the count goes to 1 while #1, which it refers to, stays
  // unparsed.
  auto polyline = model->instance_by_id(5).as<express::entity>();
  auto points = polyline.get_value<std::vector<express::base>>("Points");
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[1], model->instance_by_id(2));
  EXPECT_EQ(parsed_count(*model), 1u);
  EXPECT_FALSE(model->instance_by_id(1).data()->attributes());
  // A second read reuses the parsed attributes, so the count stays at 1.
  EXPECT_EQ(polyline.get_value<std::vector<express::base>>("Points").size(), 2u);
  EXPECT_EQ(parsed_count(*model), 1u);

  // A typed value inside the list is made and resolved with its instance.
  express::base width = model->instance_by_id(6).get_attribute_value(2);
  // The wrapped measure reads back with its own declaration and value, like any attribute.
  EXPECT_EQ(width.declaration()->name(), "IfcLengthMeasure");
  EXPECT_DOUBLE_EQ(static_cast<double>(width.get_attribute_value(0)), 0.25);
  EXPECT_TRUE(texts_at(logger::error).empty()) << ::testing::PrintToString(texts_at(logger::error));
}

TEST_F(model_fixture, lazy_scan_reports_each_unknown_keyword_once) {
  std::string data;
  // A hundred instances of a keyword the schema lacks, then a non-entity type and one valid point.
  for (int i = 1; i <= 100; ++i) data += "#" + std::to_string(i) + "=IFCFROBNICATOR(1);\n";
  data += "#101=IFCLABEL('x');\n#102=IFCCARTESIANPOINT((0.,0.));\n";
  std::string const text = step_file(data);
  auto model = open(write("k.ifc", text), true);
  ASSERT_TRUE(model->load_lazily);
  // Only #102 is held; the unknown and non-entity instances are dropped.
  EXPECT_EQ(held_ids(*model), std::vector<unsigned>{102});
  auto const errors = texts_at(logger::error);
  // Only two errors: the unknown keyword is reported once however many instances use it, and the
  // message ends with the offset of its first use.
  ASSERT_EQ(errors.size(), 2u) << ::testing::PrintToString(errors);
  EXPECT_NE(errors[0].find("IFCFROBNICATOR"), std::string::npos);
  std::string const where = " at offset " + std::to_string(text.find("IFCFROBNICATOR"));
  ASSERT_GT(errors[0].size(), where.size());
  EXPECT_EQ(errors[0].substr(errors[0].size() - where.size()), where);
  // A type that is not an entity gets its own message, with the offset of its keyword.
  EXPECT_EQ(errors[1], "Non-entity type IfcLabel at offset " + std::to_string(text.find("IFCLABEL")));
}

struct global_id_case {
  char const* name;
  std::string first_attribute;
  char const* indexed;  // null: no entry
};

class lazy_global_ids : public model_fixture, public ::testing::WithParamInterface<global_id_case> {};

TEST_P(lazy_global_ids, index_only_22_character_texts) {
  auto const& c = GetParam();
  // The case text becomes the first attribute of a single wall, which is read lazily.
  auto model = open_text("#1=IFCWALL(" + c.first_attribute + ",$,$,$,$,$,$,$,$);\n", true);
  ASSERT_TRUE(model->load_lazily);
  // Only 22-character texts are indexed, after escapes are resolved and comments skipped; a null
  // or 21-character value leaves the index empty.
  if (c.indexed != nullptr) {
    EXPECT_EQ(model->instance_by_guid(c.indexed).id(), 1u);
  } else {
    EXPECT_TRUE(global_ids(*model).empty());
  }
  // Neither indexing a value nor passing one over may warn, and the wall stays unparsed.
  EXPECT_TRUE(texts_at(logger::warning).empty());
  EXPECT_EQ(parsed_count(*model), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    texts, lazy_global_ids,
    ::testing::Values(global_id_case{"plain", "'2O2Fr$t4X7Zf8NOew3FLOH'", "2O2Fr$t4X7Zf8NOew3FLOH"},
                      global_id_case{"escaped", "'2O2Fr$t4X7Zf8NOew3FLO\\X\\48'", "2O2Fr$t4X7Zf8NOew3FLOH"},
                      global_id_case{"null", "$", nullptr},
                      global_id_case{"twenty_one_characters", "'2O2Fr$t4X7Zf8NOew3FLO'", nullptr},
                      global_id_case{"after_a_comment", "/* c */ '2O2Fr$t4X7Zf8NOew3FLOH'",
                                     "2O2Fr$t4X7Zf8NOew3FLOH"}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(model_fixture, lazy_repeated_id_keeps_the_later_instance_only) {
  auto model = open_text("#1=IFCCARTESIANPOINT((0.,0.));\n#1=IFCDIRECTION((0.,1.));\n", true);
  ASSERT_TRUE(model->load_lazily);
  // The earlier #1 is replaced with one warning; it leaves nothing in the point type list, and the
  // later direction reads (0, 1).
  EXPECT_EQ(texts_at(logger::warning), std::vector<std::string>{"Overwriting instance with name #1"});
  auto later = model->instance_by_id(1);
  EXPECT_EQ(later.declaration()->name(), "IfcDirection");
  EXPECT_EQ(static_cast<std::vector<double>>(later.get_attribute_value(0)), (std::vector<double>{0., 1.}));
  EXPECT_TRUE(model->instances_by_type("IfcCartesianPoint").empty());
}

TEST_F(model_fixture, lazy_bypassed_references_resolve_to_null_silently) {
  std::string const path = write("b.ifc", step_file("#1=IFCCARTESIANPOINT((0.,0.));\n"
                                                    "#2=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#1);\n"
                                                    "#3=IFCPOLYLINE((#4,#2));\n#4=IFCPOLYLINE((#1,#1));\n"));
  // IfcCompositeCurveSegment is bypassed, so #2 is never held and asking for it throws.
  auto lazy = open(path, true, {"IfcCompositeCurveSegment"});
  ASSERT_TRUE(lazy->load_lazily);
  EXPECT_THROW(lazy->instance_by_id(2), exception);
  // The skipped list registers nothing: #1 is referred to by #4 only.
  EXPECT_EQ(lazy->get_total_inverses(1), 1u);
  // #3 lists (#4, #2); #2 is dropped from the list with no error, leaving #4 alone.
  auto points = static_cast<std::vector<express::base>>(lazy->instance_by_id(3).get_attribute_value(0));
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0].id(), 4u);
  EXPECT_TRUE(texts_at(logger::error).empty()) << ::testing::PrintToString(texts_at(logger::error));
}

// A type name to bypass that the schema does not declare is named by either read, once.
TEST_F(model_fixture, unknown_type_names_to_bypass_are_named_by_both_reads) {
  std::string const path = write("b.ifc", step_file("#1=IFCCARTESIANPOINT((0.,0.));\n"));
  // Both reads take the same bypass list; the declared IfcPoint removes IfcCartesianPoint
  // instances, while the unknown name gets exactly one warning.
  for (bool lazily : {false, true}) {
    // Each read starts from an empty log, so each one must give the warning itself.
    log.clear();
    auto model = open(path, lazily, {"IfcNoSuchType", "IfcPoint"});
    EXPECT_EQ(model->load_lazily, lazily);
    EXPECT_TRUE(model->instances_by_type("IfcCartesianPoint").empty());
    EXPECT_EQ(texts_at(logger::warning),
              std::vector<std::string>{"Type IfcNoSuchType not bypassed: Entity with name 'IfcNoSuchType' not found "
                                       "in schema 'IFC4'"})
        << (lazily ? "lazy" : "full");
  }
}

// Reading every instance ahead (as for readers on several threads) holds back what an
// instance's parse logs until that instance is first read, and logs it then, once: the log
// is the one that parsing on first read gives, in either output form. An instance that
// cannot be parsed stays unparsed; its first read parses it and logs then.
TEST_F(model_fixture, lazy_read_ahead_logs_an_instances_records_on_its_first_read) {
  std::string const path = write("ahead.ifc", step_file("#1=IFCCARTESIANPOINT((0./**/0.));\n"
                                                        "#2=IFCCARTESIANPOINT((1./**/0.));\n"
                                                        "#3=IFCCARTESIANPOINT((2.,0.));\n"
                                                        "#4=IFCCARTESIANPOINT((5.,6.5.5));\n"));
  // Run once for each output form: records kept as messages, and plain lines written to a stream.
  for (auto form : {logger::records, logger::plain}) {
    SCOPED_TRACE(form);
    struct reader {
      logger log;
      std::ostringstream lines;
      std::unique_ptr<file> model;
      // The records or lines logged, without their times.
      std::vector<std::string> logged() const {
        std::vector<std::string> out;
        // Records flatten to code, message and instance text.
        for (auto const& m : log.messages()) out.push_back(std::string(m.code) + " " + m.message + " " + m.instance);
        std::istringstream text(lines.str());
        for (std::string line; std::getline(text, line);) {
          // Plain lines carry a date and time, replaced by "T" so the two readers' lines compare
          // equal.
          out.push_back(std::regex_replace(line, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"), "T"));
        }
        return out;
      }
    } ahead, on_demand;
    for (reader* r : {&ahead, &on_demand}) {
      r->log.output_format(form);
      // Plain lines go to this reader's own stream.
      if (form == logger::plain) r->log.set_output(nullptr, &r->lines);
      // Built uninitialized so that load_lazily can be set before initialize reads the file.
      r->model = std::make_unique<file>(uninitialized_tag{}, r->log);
      r->model->load_lazily = true;
      ASSERT_TRUE(r->model->initialize(path, filetype::spf, false));
      ASSERT_TRUE(r->model->load_lazily);
    }
    auto* store = std::get_if<impl::in_memory_file_storage>(&ahead.model->storage);
    ASSERT_NE(store, nullptr);
    // Reading ahead parses every instance it can and reports one failure, #4, whose text cannot be
    // parsed.
    EXPECT_EQ(store->materialize_all(), 1u) << "#4 cannot be parsed";
    // #1 to #3 parse; the first two have a comment where a comma belongs.
    EXPECT_EQ(parsed_count(*ahead.model), 3u);
    // Messages from those parses are held back, so neither reader has logged anything yet.
    EXPECT_EQ(ahead.logged(), on_demand.logged()) << "nothing read yet";
    // In this order, with #2 read twice and the unparsable #4 in between, both logs must be equal
    // after every step.
    for (int id : {2, 3, 2, 4, 1}) {
      SCOPED_TRACE(id);
      for (reader* r : {&ahead, &on_demand}) {
        auto const point = r->model->instance_by_id(id);
        // #4 throws on its read in both readers.
        if (id == 4) {
          EXPECT_THROW(point.get_attribute_value(0), std::exception);
        } else {
          EXPECT_EQ(static_cast<std::vector<double>>(point.get_attribute_value(0)).size(), 2u);
        }
      }
      EXPECT_EQ(ahead.logged(), on_demand.logged());
      EXPECT_EQ(ahead.log.max_severity(), on_demand.log.max_severity());
    }
    auto const logged = ahead.logged();
    // #1 and #2 each log their missing comma exactly once, however often they are read.
    EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                            [](std::string const& l) { return l.find("Missing ','") != std::string::npos; }),
              2)
        << "the two points without a comma, each once";
  }
}

// What a read on demand logs names the product the log was working on when the read
// was asked for, as every other message logged then does.
struct product_case {
  char const* name;
  char const* data;
  int id;
  bool fails;
};

class lazy_read_product : public model_fixture, public ::testing::WithParamInterface<product_case> {};

TEST_P(lazy_read_product, is_named_in_what_the_read_logs) {
  auto model = open_text(GetParam().data, true);
  ASSERT_TRUE(model->load_lazily);
  express::base const product = model->instance_by_id(1);
  ASSERT_EQ(static_cast<std::vector<double>>(product.get_attribute_value(0)).size(), 2u);
  // The first point becomes the log's current product, and a probe message captures how the log
  // names it.
  log.current_product(product);
  log.message(logger::notice, "probe", express::base());
  std::string const product_text = log.messages().back().product;
  ASSERT_FALSE(product_text.empty());
  // Cleared so that only what the next read logs is checked.
  log.clear();

  // #5 refers to the absent #9, so reading it logs at least one message, and each one must carry
  // the product text captured above.
  express::base const read = model->instance_by_id(GetParam().id);
  if (GetParam().fails) {
    EXPECT_THROW(read.get_attribute_value(0), std::exception);
  } else {
    EXPECT_NO_THROW(read.get_attribute_value(0));
  }
  ASSERT_FALSE(log.messages().empty());
  for (auto const& m : log.messages()) {
    EXPECT_EQ(m.product, product_text) << m.message;
  }
}

// One case: a polyline with a reference to an absent id, whose read logs but does not throw.
INSTANTIATE_TEST_SUITE_P(
    , lazy_read_product,
    ::testing::Values(product_case{"unknown_reference", "#1=IFCCARTESIANPOINT((0.,0.));\n#5=IFCPOLYLINE((#1,#9));\n", 5,
                                   false}),
    [](auto const& info) { return std::string(info.param.name); });

// Identities come from one process-wide 32-bit counter, which a long-running process
// wraps (a service opening a large model thousands of times): the instances of one model
// then have identities on both sides of 0. Reading ahead and reading every instance still
// logs each instance's records once, and the store stops counting among the holding
// stores when it goes.
struct identity_wrap_case {
  char const* name;
  unsigned before_the_wrap;  // data instances given identities below 2^32
};

class lazy_read_ahead_across_the_identity_wrap : public model_fixture,
                                                 public ::testing::WithParamInterface<identity_wrap_case> {
 protected:
  // Test helper that gives control of the process-wide identity counter.
  test::identity_counter counter;
};

TEST_P(lazy_read_ahead_across_the_identity_wrap, logs_every_instances_records_once) {
  constexpr unsigned points = 40;
  std::string data;
  for (unsigned id = 1; id <= points; ++id) {
    // Each point has a comment where its comma belongs, so each parse logs one error at its own
    // offset.
    data += "#" + std::to_string(id) + "=IFCCARTESIANPOINT((" + std::to_string(id) + "./**/0.));\n";
  }
  std::string const path = write("wrap.ifc", step_file(data));
  // Count of stores holding read-ahead messages before this test opens anything.
  std::size_t const stores_before = impl::in_memory_file_storage::holding_stores.load();
  // How many identities an opening draws before the first data instance's.
  std::uint32_t drawn_before_data = 0;
  {
    // A probe opening measures how many identities are drawn after `start` before #1 gets its own.
    std::uint32_t const start = counter.next();
    auto probe = open(path, true);
    ASSERT_TRUE(probe->load_lazily);
    drawn_before_data = probe->instance_by_id(1).identity() - start;
  }
  log.clear();

  unsigned const ahead = GetParam().before_the_wrap;
  // Moves the counter so that #1 gets 2^32 - ahead. With ahead 20, #1 gets 2^32 - 20 and #21 gets
  // 0, so the model's identities straddle the wrap.
  counter.next(std::uint32_t(0) - drawn_before_data - ahead);
  auto model = open(path, true);
  ASSERT_TRUE(model->load_lazily);
  ASSERT_EQ(model->instance_by_id(1).identity(), std::uint32_t(0) - ahead);
  ASSERT_EQ(model->instance_by_id(static_cast<int>(ahead) + 1).identity(), 0u);
  auto* store = std::get_if<impl::in_memory_file_storage>(&model->storage);
  ASSERT_NE(store, nullptr);
  // Every point parses, its missing comma logged rather than fatal, so reading ahead reports no
  // failure.
  EXPECT_EQ(store->materialize_all(), 0u);
  // While the model lives, its store counts as one more holding store.
  EXPECT_EQ(impl::in_memory_file_storage::holding_stores.load(), stores_before + 1);
  EXPECT_TRUE(log.messages().empty()) << "held until read";

  // The first round must log exactly one message per point, and the second round none.
  for (int round = 0; round < 2; ++round) {
    for (unsigned id = 1; id <= points; ++id) {
      SCOPED_TRACE("#" + std::to_string(id) + (round == 0 ? ", first read" : ", second read"));
      std::size_t const logged = log.messages().size();
      auto const point = model->instance_by_id(static_cast<int>(id));
      EXPECT_EQ(static_cast<std::vector<double>>(point.get_attribute_value(0)).size(), 2u);
      EXPECT_EQ(log.messages().size(), logged + (round == 0 ? 1 : 0));
    }
  }
  auto const errors = texts_at(logger::error);
  // Forty errors, all different, each about the missing comma.
  EXPECT_EQ(errors.size(), points);
  EXPECT_EQ(std::set<std::string>(errors.begin(), errors.end()).size(), points) << "each point's own";
  for (auto const& text : errors) EXPECT_EQ(text.rfind("Missing ',' between list members at offset ", 0), 0u) << text;

  // Destroying the model takes its store off the holding count.
  model.reset();
  EXPECT_EQ(impl::in_memory_file_storage::holding_stores.load(), stores_before);
}

// The wrap falls after the first point, in the middle, or before the last point.
INSTANTIATE_TEST_SUITE_P(, lazy_read_ahead_across_the_identity_wrap,
                         ::testing::Values(identity_wrap_case{"after_the_first_instance", 1},
                                           identity_wrap_case{"in_the_middle", 20},
                                           identity_wrap_case{"before_the_last_instance", 39}),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane
