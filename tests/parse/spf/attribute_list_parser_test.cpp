#include <quorvane/parse/spf/attribute_list_parser.h>

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/header_section_classes.h>
#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/model/in_memory_file_storage.h>

#include "lexer_sources.h"
#include "parse/model/model_text.h"
#include "support/reading_roads.h"
#include "support/test_schema.h"
#include "support/values_without_comma.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using reader_type = file_reader<full_buffer_impl>;

// A store over the test schema and one attribute list to parse; the list text starts
// with its "(" and may run on past the matching ")".
struct parse_fixture {
  explicit parse_fixture(bool in_place = true) : store(nullptr, log) {
    log.output_format(logger::records);
    store.schema = &test::test_schema();
    store.pending_references = &pending;
    store.references_in_place = in_place;
  }

  variant_array parse(std::string const& entity_name, std::string const& text,
                      std::optional<unsigned long> id = 10) {
    source = std::make_shared<full_buffer_impl>(text, caller_fed_tag{});
    reader = std::make_unique<reader_type>(source);
    reader->seek(1);
    lexer = std::make_unique<spf_lexer<reader_type>>(reader.get(), log);
    declaration const* decl = store.schema->declaration_by_name(entity_name);
    return parse_attribute_list(store, lexer.get(), id, decl, decl->as_entity(), -1);
  }

  std::vector<std::string> codes() const {
    std::vector<std::string> out;
    for (auto const& m : log.messages()) out.push_back(m.code);
    return out;
  }
  std::string last_text() const { return log.messages().empty() ? "" : log.messages().back().message; }

  logger log;
  std::vector<impl::in_memory_file_storage::pending_reference> pending;
  impl::in_memory_file_storage store;
  std::shared_ptr<full_buffer_impl> source;
  std::unique_ptr<reader_type> reader;
  std::unique_ptr<spf_lexer<reader_type>> lexer;
};

std::string kinds(variant_array const& a) {
  std::string out;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i != 0) out += ",";
    out += std::to_string(a.index(i));
  }
  return out;
}

struct shape_case {
  char const* name;
  char const* entity;
  char const* text;
  char const* kinds;  // the kind of every slot, in order
  std::vector<std::string> codes;
};

class attribute_list_shapes : public ::testing::TestWithParam<shape_case> {};

TEST_P(attribute_list_shapes, fills_slots_and_logs) {
  shape_case const& c = GetParam();
  parse_fixture f;
  variant_array values = f.parse(c.entity, c.text);
  EXPECT_EQ(kinds(values), c.kinds);
  EXPECT_EQ(f.codes(), c.codes);
}

// Kinds: 0 null, 1 derived, 2 int, 3 bool, 4 logical, 5 real, 6 string, 7 binary,
// 8 enumeration, 9 instance, 11-14 lists, 17/18 lists of lists, 20-22 unresolved.
INSTANTIATE_TEST_SUITE_P(
    cases, attribute_list_shapes,
    ::testing::Values(
        shape_case{"empty_list_counts_zero_values", "IfcDirection", "()", "0", {"VAL016"}},
        shape_case{"gap_leaves_null", "IfcDimensionalExponents", "(1,,3,4,5,6,7)", "2,0,2,2,2,2,2",
                   {"VAL016"}},
        shape_case{"stray_semicolon_counts_as_value", "IfcDimensionalExponents", "(1,;,3,4,5,6,7)",
                   "2,0,2,2,2,2,2", {}},
        shape_case{"blank_inside_list_is_dropped", "IfcCartesianPoint", "((1.,$,3.))", "12", {}},
        shape_case{"int_and_real_list_becomes_reals", "IfcCartesianPoint", "((1,2.5))", "12", {}},
        shape_case{"empty_list_of_reals_keeps_kind", "IfcCartesianPoint", "(())", "12", {}},
        shape_case{"nested_reals", "IfcCartesianPointList3D", "(((0.,0.,0.),(1,2,3)))", "18", {}},
        shape_case{"list_of_booleans_unsupported", "IfcCartesianPoint", "((.T.,.F.))", "0",
                   {"UNS031", "UNS031"}},
        shape_case{"too_many_values_dropped", "IfcDirection", "((1.,0.),(2.,3.),#5,'x')", "12",
                   {"VAL016"}},
        shape_case{"list_past_slots_skipped_with_bad_binary", "IfcDirection", "((1.,0.),(\"9\"))", "12",
                   {"VAL016"}},
        shape_case{"unknown_logical_at_boolean", "IfcCompositeCurveSegment", "(.CONTINUOUS.,.U.,#3)",
                   "8,4,20", {}},
        shape_case{"lower_case_t_is_no_logical", "IfcCompositeCurveSegment", "(.CONTINUOUS.,.t.,#3)",
                   "8,0,20", {"VAL013"}},
        shape_case{"unknown_enumeration_item", "IfcWall", "('g',$,$,$,$,$,$,$,.NOSUCH.)",
                   "6,0,0,0,0,0,0,0,0", {"VAL012"}},
        shape_case{"derived_marker_and_enumerations", "IfcSIUnit", "(*,.LENGTHUNIT.,.MILLI.,.METRE.)",
                   "1,8,8,8", {}},
        shape_case{"comment_between_values", "IfcDirection", "(/* x */(1.,/**/2.))", "12", {}},
        shape_case{"typed_value_in_select", "IfcPropertySingleValue", "('n',$,IFCLABEL('v'),$)",
                   "6,0,9,0", {}},
        shape_case{"unknown_keyword_reads_list", "IfcPropertySingleValue", "('n',$,IFCNOSUCH('v'),$)",
                   "6,0,13,0", {""}},
        shape_case{"unknown_keyword_in_list_is_coded", "IfcPropertySet",
                   "('g',$,$,$,(IFCNOSUCH(1),#4))", "6,0,0,0,17", {"SYN123", ""}},
        shape_case{"typed_value_past_slots_made_nothing", "IfcDirection", "((1.,0.),IFCLABEL('v'))", "12",
                   {"VAL016"}},
        shape_case{"list_of_references", "IfcPolyLoop", "((#1,#2,#3))", "21", {}},
        shape_case{"list_of_binaries", "IfcPixelTexture",
                   "(.T.,.F.,$,$,$,1,1,1,(\"0A\",\"0B\"))", "3,3,0,0,0,2,2,2,14", {}},
        shape_case{"third_level_of_reals_reported", "IfcCartesianPointList3D", "((((0.,1.))))", "18",
                   {"UNS031"}},
        shape_case{"third_level_of_empty_lists_reported", "IfcPolyLoop", "(((())))", "21", {"UNS031"}},
        shape_case{"third_level_of_references_reported", "IfcPolyLoop", "((((#1,#2))))", "21", {"UNS031"}},
        shape_case{"fifth_level_reported_once", "IfcCartesianPoint", "((((((1.))))))", "12", {"UNS031"}},
        shape_case{"each_third_level_list_reported", "IfcCartesianPointList3D", "((((1.)),((2.))))", "18",
                   {"UNS031", "UNS031"}},
        shape_case{"typed_value_starts_its_own_levels", "IfcPropertySet",
                   "('g',$,$,$,(IFCCARTESIANPOINTLIST3D(((1.,2.)))))", "6,0,0,0,21", {}},
        shape_case{"blanks_end_references", "IfcPolyLoop", "((#1 ,#2\n,\t#3 ))", "21", {}}),
    [](auto const& info) { return std::string(info.param.name); });

// Lists that values cannot hold are reported by their kind names, as attribute values
// print them.
TEST(attribute_list_parser, unsupported_lists_are_named_by_kind) {
  struct row {
    char const* name;
    char const* entity;
    char const* text;
    std::string message;
  };
  row const rows[] = {
      {"logicals", "IfcCartesianPoint", "((.U.))", "Aggregates of logical are not supported in the Quorvane parser"},
      {"lists_of_strings", "IfcPolyLoop", "((('a')))", "Aggregates of aggregate of string are not supported in the Quorvane parser"},
      {"three_levels", "IfcCartesianPointList3D", "((((1.))))",
       "Aggregates nested three or more levels deep are not supported in the Quorvane parser"},
      {"mixed_kinds", "IfcCartesianPoint", "((1.,'a'))",
       "Inconsistent aggregate valuation while attempting to append string to an aggregate of real"},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    parse_fixture f;
    f.parse(r.entity, r.text);
    EXPECT_EQ(f.last_text(), r.message);
  }
}

TEST(attribute_list_parser, values_read_back_exactly) {
  parse_fixture f;
  variant_array v = f.parse("IfcDimensionalExponents",
                            "(+7,-9223372036854775808,99999999999999999999, 1 2 ,0,0,0)");
  EXPECT_EQ(v.get<long>(0), 7);
  EXPECT_EQ(v.get<long>(1), std::numeric_limits<long>::min());
  EXPECT_DOUBLE_EQ(v.get<double>(2), 1e20);  // too large for an integer: a real
  EXPECT_EQ(v.get<long>(3), 12);             // whitespace inside a token is dropped

  variant_array s = f.parse("IfcPropertySingleValue", "('it''s',$,$,$)");
  EXPECT_EQ(s.get<std::string>(0), "it's");
}

// A slot's value as text: integers, reals and lists of either.
std::string slot_text(variant_array const& values, std::size_t slot) {
  std::ostringstream out;
  switch (values.index(slot)) {
    case 2: out << values.get<long>(slot); break;
    case 5: out << values.get<double>(slot); break;
    case 11: for (long v : values.get<std::vector<long>>(slot)) out << v << ' '; break;
    case 12: for (double v : values.get<std::vector<double>>(slot)) out << v << ' '; break;
    default: out << "kind " << static_cast<int>(values.index(slot)); break;
  }
  return out.str();
}

// A blank inside a number is dropped, as stored files may rely on ("1 2." is 12.), and
// said at the number's offset; blanks around a number are none of its bytes.
TEST(attribute_list_parser, blank_inside_a_number_is_dropped_and_reported) {
  struct row {
    char const* name;
    char const* entity;
    char const* text;
    std::size_t slot;
    char const* value;
    std::vector<std::string> messages;
  };
  row const rows[] = {
      {"list_member", "IfcCartesianPoint", "(( 1 2. , 0. ,0.))", 0, "12 0 0 ",
       {"Blank inside the number 12. at offset 3 dropped"}},
      {"several_blanks_and_members", "IfcCartesianPoint", "((1\t2 3.5E1,-4 .5))", 0, "1235 -4.5 ",
       {"Blank inside the number 123.5E1 at offset 2 dropped", "Blank inside the number -4.5 at offset 12 dropped"}},
      {"attribute", "IfcDimensionalExponents", "(-1 2,0,0,0,0,0,0)", 0, "-12",
       {"Blank inside the number -12 at offset 1 dropped"}},
      {"integer_list", "IfcCartesianPoint", "((1 0,2\n))", 0, "10 2 ",
       {"Blank inside the number 10 at offset 2 dropped"}},
      {"blanks_around_numbers_only", "IfcCartesianPoint", "(( 1. ,\t2.\n, 3. ))", 0, "1 2 3 ", {}},
  };
  for (row const& r : rows) {
    SCOPED_TRACE(r.name);
    parse_fixture f;
    variant_array const values = f.parse(r.entity, r.text);
    EXPECT_EQ(slot_text(values, r.slot), r.value);
    std::vector<std::string> texts;
    for (auto const& m : f.log.messages()) {
      EXPECT_EQ(m.severity, logger::warning) << m.message;
      texts.push_back(m.message);
    }
    EXPECT_EQ(texts, r.messages);
  }
}

TEST(attribute_list_parser, typed_value_becomes_idless_instance) {
  parse_fixture f;
  variant_array v = f.parse("IfcPropertySingleValue", "('n',$,IFCLABEL('v'),$)", 10);
  ASSERT_EQ(f.store.idless_instances.size(), 1u);
  auto const& typed = f.store.idless_instances.front();
  EXPECT_EQ(typed->declaration()->name(), "IfcLabel");
  EXPECT_EQ(typed->id(), 0u);
  EXPECT_EQ(typed->attributes()->get<std::string>(0), "v");
  EXPECT_EQ(v.get<express::base>(2), express::base(typed));
}

TEST(attribute_list_parser, references_in_place_or_queued) {
  {
    parse_fixture f(true);
    variant_array v = f.parse("IfcCompositeCurveSegment", "(.CONTINUOUS.,.T.,  #42)", 10);
    auto const& r = v.get<instance_reference>(2);
    EXPECT_EQ(r.id, 42u);
    EXPECT_EQ(r.offset, 20u);  // the "#"
    EXPECT_TRUE(f.pending.empty());
  }
  {
    parse_fixture f(false);
    variant_array v = f.parse("IfcCompositeCurveSegment", "(.CONTINUOUS.,.T.,#42)", 10);
    EXPECT_EQ(v.index(2), 0);
    ASSERT_EQ(f.pending.size(), 1u);
    EXPECT_EQ(f.pending[0].first.id, 10u);
    EXPECT_EQ(f.pending[0].first.index, 2u);
    EXPECT_EQ(std::get<instance_reference>(std::get<0>(f.pending[0].second)).id, 42u);
  }
}

TEST(attribute_list_parser, inverse_records_only_for_declared_positions) {
  parse_fixture f;
  // #7 stands at position 3 of an entity with three attributes: counted, not registered.
  f.parse("IfcCompositeCurveSegment", "(.CONTINUOUS.,.T.,#5,#7)", 10);
  ASSERT_EQ(f.store.inverses.records.size(), 1u);
  auto const& r = f.store.inverses.records.front();
  EXPECT_EQ(r.referenced_id, 5u);
  EXPECT_EQ(r.referencing_id, 10u);
  EXPECT_EQ(r.attribute_index, 2);
  EXPECT_EQ(f.codes(), std::vector<std::string>{"VAL016"});
  EXPECT_EQ(f.last_text(), "Expected 3 attribute values, found 4 for instance #10");

  // 300 values: nothing past the three slots is registered, nothing wraps into range.
  std::string many = "(.CONTINUOUS.,.T.,#5";
  for (int i = 0; i < 300; ++i) many += ",#" + std::to_string(i + 1);
  many += ")";
  parse_fixture g;
  g.parse("IfcCompositeCurveSegment", many, 10);
  EXPECT_EQ(g.store.inverses.records.size(), 1u);
}

TEST(attribute_list_parser, header_entity_drops_references_and_uses_val15) {
  parse_fixture f;
  f.source = std::make_shared<full_buffer_impl>(std::string("(('a'),#3)"), caller_fed_tag{});
  f.reader = std::make_unique<reader_type>(f.source);
  f.reader->seek(1);
  f.lexer = std::make_unique<spf_lexer<reader_type>>(f.reader.get(), f.log);
  auto const* decl = &Header_section_schema::file_description::Class();
  variant_array v = parse_attribute_list(f.store, f.lexer.get(), std::nullopt, decl, nullptr, -1);
  EXPECT_EQ(v.index(0), 13);
  EXPECT_EQ(v.index(1), 0);
  EXPECT_TRUE(f.store.inverses.records.empty());
  EXPECT_EQ(f.codes(), std::vector<std::string>{});
}

TEST(attribute_list_parser, extra_parenthesis_ends_after_outermost) {
  parse_fixture f;
  f.parse("IfcDirection", "((1.,2.)));#2=X");
  EXPECT_EQ(f.reader->tell(), 9u);
}

// A keyword opens a typed value only with "(" after it: before any other token it opens
// nothing and the token counts as itself, so the parse still ends at the list's own ")"
// and never runs into the statements after it. Alone between separators the keyword
// counts as an empty value.
TEST(attribute_list_parser, keyword_without_parenthesis_opens_nothing) {
  struct row {
    char const* name;
    char const* text;
    char const* kinds;
    std::vector<std::string> codes;
  };
  row const rows[] = {
      {"before_equals", "('n',$,IFCLABEL=IFCNOSUCH(IFCLABEL('x')),$);#2=IFCLABEL('y');", "6,0,21,0",
       {"", "VAL016"}},
      {"before_comma", "('n',IFCLABEL,IFCLABEL('v'),$);#2=IFCLABEL('y');", "6,0,9,0", {}},
      // Beside a value the keyword is no value: it is said, and the name takes its slot.
      {"before_instance_name", "('n',$,IFCLABEL#5,$);#2=IFCLABEL('y');", "6,0,20,0", {""}},
      {"before_close", "('n',$,$,IFCLABEL);#2=IFCLABEL('y');", "6,0,0,0", {}},
      {"entity_name_before_comma", "('n',$,IFCWALL,$);#2=IFCLABEL('y');", "6,0,0,0", {}},
      {"blank_and_comment_before_parenthesis", "('n',$,IFCLABEL /* c */ ('v'),$);#2=IFCLABEL('y');", "6,0,9,0",
       {}},
  };
  for (row const& r : rows) {
    SCOPED_TRACE(r.name);
    parse_fixture f;
    variant_array values = f.parse("IfcPropertySingleValue", r.text);
    EXPECT_EQ(kinds(values), r.kinds);
    EXPECT_EQ(f.codes(), r.codes);
    EXPECT_EQ(f.reader->tell(), std::string(r.text).find(';'));
  }
}

// Every slot as text: its kind, and the value of the kinds the common tokens make
// (reals by their bits, so that any rounding difference shows).
std::string describe(variant_array const& a) {
  std::string out;
  auto real = [](double d) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%a", d);
    return std::string(buffer);
  };
  auto reference = [](reference_value const& r) {
    auto const* unresolved = std::get_if<instance_reference>(&r);
    return unresolved != nullptr ? "#" + std::to_string(unresolved->id) + "@" + std::to_string(unresolved->offset)
                                 : std::string("handle");
  };
  for (std::size_t i = 0; i < a.size(); ++i) {
    out += "[" + std::to_string(a.index(i)) + "]";
    switch (a.index(i)) {
      case 2: out += std::to_string(a.get<long>(i)); break;
      case 3: out += a.get<bool>(i) ? "T" : "F"; break;
      case 5: out += real(a.get<double>(i)); break;
      case 6: out += a.get<std::string>(i); break;
      case 8: out += std::to_string(a.get<enumeration_reference>(i).index()); break;
      case 11:
        for (long v : a.get<std::vector<long>>(i)) out += std::to_string(v) + " ";
        break;
      case 12:
        for (double v : a.get<std::vector<double>>(i)) out += real(v) + " ";
        break;
      case 13:
        for (auto const& v : a.get<std::vector<std::string>>(i)) out += v + " ";
        break;
      case 20: out += reference(a.get<instance_reference>(i)); break;
      case 21:
        for (auto const& r : a.get<std::vector<reference_value>>(i)) out += reference(r) + " ";
        break;
      case 17:
        for (auto const& inner : a.get<std::vector<std::vector<long>>>(i)) {
          for (long v : inner) out += std::to_string(v) + " ";
          out += "/";
        }
        break;
      case 18:
        for (auto const& inner : a.get<std::vector<std::vector<double>>>(i)) {
          for (double v : inner) out += real(v) + " ";
          out += "/";
        }
        break;
      default: break;
    }
    out += ";";
  }
  return out;
}

// One list parsed over a byte source R (pushed in pages of `page` bytes), described
// together with the log and the inverse records it left.
// `id` none: a header entity's list, read as the header reads it.
template <typename R>
std::string parse_over(declaration const* decl, std::optional<unsigned long> id, std::string const& text,
                       std::size_t page) {
  quorvane_test::lexer_over<R> over(text, page);
  std::vector<impl::in_memory_file_storage::pending_reference> pending;
  impl::in_memory_file_storage store(nullptr, over.log);
  store.schema = &test::test_schema();
  store.pending_references = &pending;
  store.references_in_place = true;
  over.cursor.seek(1);
  std::string out;
  try {
    out = describe(parse_attribute_list(store, &over.lexer, id, decl, id ? decl->as_entity() : nullptr, -1));
    out += " end " + std::to_string(over.cursor.tell());
  } catch (std::exception const& e) {
    // Where the cursor stands after a malformed token is not defined: the read ends there.
    out = std::string("thrown: ") + e.what();
  }
  for (auto const& m : over.log.messages()) out += " | " + std::string(m.code) + " " + m.message;
  for (auto const& r : store.inverses.records) {
    out += " <" + std::to_string(r.referenced_id) + "," + std::to_string(r.attribute_index) + ">";
  }
  for (auto const& typed : store.idless_instances) out += " {" + describe(*typed->attributes()) + "}";
  return out;
}

template <typename R>
std::string parse_over(std::string const& entity_name, std::string const& text, std::size_t page) {
  return parse_over<R>(test::test_schema().declaration_by_name(entity_name), 10, text, page);
}

// A list of instance names goes in as handles only when every instance is known, waits
// in place as ids otherwise, or is queued when references are not kept in place; its
// inverse records come in list order every time.
TEST(attribute_list_parser, reference_list_as_handles_ids_or_queued) {
  declaration const* point = test::test_schema().declaration_by_name("IfcCartesianPoint");
  auto const three = std::make_shared<instance_data>(nullptr, point, 3);
  auto const four = std::make_shared<instance_data>(nullptr, point, 4);
  impl::in_memory_file_storage::id_map_type known;
  known.try_emplace(3, std::shared_ptr<instance_data>(three));
  known.try_emplace(4, std::shared_ptr<instance_data>(four));
  auto records = [](parse_fixture const& f) {
    std::string out;
    for (auto const& r : f.store.inverses.records) out += std::to_string(r.referenced_id) + " ";
    return out;
  };
  {
    parse_fixture f(true);
    f.store.known_instances = &known;
    variant_array v = f.parse("IfcPolyLoop", "((#4,#3,#4));");
    auto const& handles = v.get<std::vector<express::base>>(0);
    ASSERT_EQ(handles.size(), 3u);
    EXPECT_EQ(handles[0].weak().lock(), four);
    EXPECT_EQ(handles[1].weak().lock(), three);
    EXPECT_EQ(handles[2].weak().lock(), four);
    EXPECT_FALSE(f.store.unresolved_in_place);
    EXPECT_EQ(records(f), "4 3 4 ");
  }
  {
    parse_fixture f(true);
    f.store.known_instances = &known;
    variant_array v = f.parse("IfcPolyLoop", "((#4,#5,#3));");
    EXPECT_EQ(describe(v), "[21]#4@2 #5@5 #3@8 ;");
    EXPECT_TRUE(f.store.unresolved_in_place);
    EXPECT_EQ(records(f), "4 5 3 ");
  }
  {
    parse_fixture f(false);
    f.store.known_instances = &known;
    variant_array v = f.parse("IfcPolyLoop", "((#4,#3));");
    EXPECT_EQ(v.index(0), 0);
    ASSERT_EQ(f.pending.size(), 1u);
    EXPECT_EQ(f.pending[0].first.id, 10u);
    EXPECT_EQ(f.pending[0].first.index, 0u);
    auto const& ids = std::get<1>(f.pending[0].second);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(std::get<instance_reference>(ids[0]).id, 4u);
    EXPECT_EQ(std::get<instance_reference>(ids[1]).offset, 5u);
    EXPECT_FALSE(f.store.unresolved_in_place);
    EXPECT_EQ(records(f), "4 3 ");
  }
}

struct equivalence_case {
  char const* name;
  char const* entity;
  char const* text;
};

// The tokens read straight from the bytes at hand and those read by the general rules
// (at a page border, with whitespace or escapes inside, in unusual notation) must give
// the same values, messages, inverse records and end position (or the same exception).
TEST(attribute_list_parser, same_result_whatever_the_page_borders) {
  equivalence_case const cases[] = {
      {"point", "IfcCartesianPoint", "((-1080.41,1928.,6.21E-03));"},
      {"reals_in_every_notation", "IfcCartesianPoint",
       "((+1.5,-0.,12345678901234567890.5,9007199254740993.,1.0E23,1E0005,-.25,7 .5));"},
      {"integers_at_the_limits", "IfcDimensionalExponents",
       "(999999999999999999,-9223372036854775808,+3,0,-0,1000000000000000000,7);"},
      {"polyloop", "IfcPolyLoop", "((#13,#12,#11,#2147483647,# 9,#0010));"},
      {"wall", "IfcWall", "('2TTPH28OPk8zo0SsulERhw',#1,'Wall-90791',$,$,$,$,'144149',.NOTDEFINED.);"},
      {"strings_with_escapes", "IfcWall", "('it''s',#1,'a\\X\\E9b','',$,$,$,'x' ,.NOT.DEFINED.);"},
      {"typed_values", "IfcPropertySingleValue", "('Width-42014',$,IFCLABEL('Label-67391'),$);"},
      {"typed_real", "IfcPropertySingleValue", "('Width',$,IfcReal(-197.76),$);"},
      {"logicals_and_enumerations", "IfcCompositeCurveSegment", "(.CONTINUOUS.,.T.,#19);"},
      {"unknown_literals", "IfcCompositeCurveSegment", "(.NOSUCH.,.U.,#19,.X.);"},
      {"unknown_keyword", "IfcPropertySingleValue", "('n',$,IFCNOSUCH('v'),$);"},
      {"keyword_then_number", "IfcPropertySingleValue", "('n',$,IFCLABEL 5,$);"},
      {"malformed_number", "IfcCartesianPoint", "((1.5,1.5x,2.));"},
      {"malformed_name", "IfcPolyLoop", "((#1,#0,#2));"},
      {"integer_point", "IfcCartesianPoint", "((1,-2,3));"},
      {"integers_joining_reals", "IfcCartesianPoint", "((1,2.5,-3));"},
      {"list_broken_by_other_members", "IfcCartesianPoint", "((1.,$,*,'a',.T.,2.));"},
      {"list_broken_by_separators", "IfcCartesianPoint", "((1., 2.,3. ));"},
      {"lists_past_the_declaration", "IfcCartesianPoint", "((1.,2.),(3.,4.),#5);"},
      {"empty_lists", "IfcPolyLoop", "(());"},
      {"references_then_typed_value", "IfcPolyLoop", "((#1,#2,IFCLABEL('x'),#3));"},
      {"numbers_among_references", "IfcPolyLoop", "((#1,2,#3));"},
      {"nested_number_lists", "IfcCartesianPointList3D", "(((1.,2.,3.),(4,5,6),(7,8.5,9),(),(1.E2,-0.)));"},
      {"nested_lists_after_empty_ones", "IfcCartesianPointList3D", "(((),(1,2),(3.,4)));"},
  };
  for (equivalence_case const& c : cases) {
    SCOPED_TRACE(c.name);
    std::string const whole = parse_over<full_buffer_impl>(c.entity, c.text, 0);
    EXPECT_EQ(parse_over<paged_file_impl>(c.entity, c.text, 0), whole);
    for (std::size_t page = 1; page <= 12; ++page) {
      SCOPED_TRACE(page);
      EXPECT_EQ(parse_over<pushed_sequential_impl>(c.entity, c.text, page), whole);
    }
  }
}

// Where values stand: at the top of an instance's list, among the parameters of a typed
// value (of a type and of an entity), in a header entity, and as members of a list in an
// instance and in a header entity.
struct value_context {
  char const* name;
  declaration const* decl;
  std::optional<unsigned long> id;
  std::string before;  // from the list's "(" to the first value
  std::string after;
  bool members;  // the values are a list's members
};

std::vector<value_context> value_contexts() {
  schema_definition const& schema = test::test_schema();
  declaration const* property = schema.declaration_by_name("IfcPropertySingleValue");
  declaration const* file_name = &Header_section_schema::file_name::Class();
  return {
      {"instance", property, 10, "(", ",$,$)", false},
      {"typed_value_of_a_type", property, 10, "('n',$,IFCLABEL(", "),$)", false},
      {"typed_value_of_an_entity", property, 10, "('n',$,IFCPROPERTYSINGLEVALUE(", ",$,$),$)", false},
      {"header_entity", file_name, std::nullopt, "(", ",'t',('me'),('org'),'p','s')", false},
      {"list_in_an_instance", schema.declaration_by_name("IfcPropertySet"), 10, "('g',$,'n',$,(", "))", true},
      {"list_in_a_header_entity", file_name, std::nullopt, "('n','t',(", "),('org'),'p','s','a')", true},
  };
}

// `text` read on every reader (pushed in pages of 1 and 4 bytes too) as `as` is read by
// the whole-buffer reader, and besides says `said` (a message as parse_over writes it),
// once.
void expect_read_as(value_context const& c, std::string const& text, std::string const& as,
                    std::string const& said) {
  auto said_once = [&](std::string read) {
    std::size_t const at = read.find(said);
    if (at == std::string::npos || read.find(said, at + 1) != std::string::npos) return "not said once: " + read;
    return read.erase(at, said.size());
  };
  std::string const expected = parse_over<full_buffer_impl>(c.decl, c.id, as, 0);
  EXPECT_EQ(said_once(parse_over<full_buffer_impl>(c.decl, c.id, text, 0)), expected);
  EXPECT_EQ(said_once(parse_over<paged_file_impl>(c.decl, c.id, text, 0)), expected);
  for (std::size_t page : {1, 4}) {
    EXPECT_EQ(said_once(parse_over<pushed_sequential_impl>(c.decl, c.id, text, page)), expected) << page;
  }
}

// Two values with no "," between them, of every pair of value kinds, in an instance's
// list, among the parameters of a typed value (of a type and of an entity) and in a
// header entity: read as the same text with the comma is read, the second value in the
// next slot and every later one in its own, with one error naming where the second
// begins; on every reader, at every page border the pushed pages make.
TEST(attribute_list_parser, values_without_a_comma_keep_their_slots) {
  Header_section_schema::get_schema();
  for (value_context const& c : value_contexts()) {
    if (c.members) continue;
    for (test::value_pair const& pair : test::values_without_comma()) {
      SCOPED_TRACE(std::string(c.name) + " " + pair.name);
      std::string const without = c.before + pair.without_comma() + c.after;
      std::string const with = c.before + pair.with_comma() + c.after;
      std::string const missing = " |  Missing ',' between attribute values at offset " +
                                  std::to_string(c.before.size() + pair.second_at());
      expect_read_as(c, without, with, missing);
    }
  }
}

// A word beside a value that is no value (a keyword the schema lacks, as an apostrophe
// not doubled leaves one, or a keyword without its "(") takes no slot and leaves none
// open: the text reads as it does with the word's bytes blank, every value in the slot
// it has there, with one error naming the word where it begins. Beside every value kind
// and after every string, in every place values stand; on every reader, at every page
// border the pushed pages make.
TEST(attribute_list_parser, words_that_are_no_value_take_no_slot) {
  Header_section_schema::get_schema();
  std::string const schema = test::test_schema().name();
  for (value_context const& c : value_contexts()) {
    std::vector<test::word_beside_value> rows;
    for (test::word_beside_value row : test::words_beside_values()) {
      row.text = c.before + row.text + c.after;
      row.blanked = c.before + row.blanked + c.after;
      row.word_at += c.before.size();
      rows.push_back(std::move(row));
    }
    for (test::word_beside_value const& row : test::undoubled_apostrophes(c.before + "'v'" + c.after)) {
      rows.push_back(row);
    }
    for (test::word_beside_value const& row : rows) {
      SCOPED_TRACE(std::string(c.name) + " " + row.name + ": " + row.text);
      std::string const at = " at offset " + std::to_string(row.word_at);
      std::string said = " | ";
      if (row.known) {
        said += " Keyword " + row.word + " without '(' beside a value" + at + " dropped";
      } else {
        said += test::among_members(row.blanked, row.word_at) ? "SYN123 " : " ";
        said += "Entity with name '" + row.word + "' not found in schema '" + schema + "'" + at;
      }
      expect_read_as(c, row.text, row.blanked, said);
    }
  }
}

// The shapes writers that do not double apostrophes leave, slot by slot.
TEST(attribute_list_parser, undoubled_apostrophes_leave_every_value_in_its_slot) {
  struct row {
    char const* name;
    declaration const* decl;
    std::optional<unsigned long> id;
    std::string text;
    std::string read;
  };
  schema_definition const& schema = test::test_schema();
  row const rows[] = {
      {"wall", schema.declaration_by_name("IfcWall"), 10,
       "('2O2Fr$t4X7Zf8NOew3FLOH',$,'Men's Room','desc','type',#1,$,'tag',.STANDARD.)",
       "[6]2O2Fr$t4X7Zf8NOew3FLOH;[0];[6]Men;[6]desc;[6]type;[20]#1@55;[0];[6]tag;[8]6; end 77"
       " |  Entity with name 'sRoom'' not found in schema 'IFC4' at offset 33 <1,5>"},
      {"property", schema.declaration_by_name("IfcPropertySingleValue"), 10, "('it's',$,IFCBOOLEAN(.F.),$)",
       "[6]it;[0];[9];[0]; end 28 |  Entity with name 's'' not found in schema 'IFC4' at offset 5 {[3]F;}"},
      {"file_name", &Header_section_schema::file_name::Class(), std::nullopt,
       "('Bob's house.ifc','2024-01-01T00:00:00',('Bob's'),('it's ours'),'p','s','a')",
       "[6]Bob;[6]2024-01-01T00:00:00;[13]Bob ;[13]it ;[6]p;[6]s;[6]a; end 77"
       " |  Entity with name 'shouse.ifc'' not found in schema 'IFC4' at offset 6"
       " | SYN123 Entity with name 's'' not found in schema 'IFC4' at offset 47"
       " | SYN123 Entity with name 'sours'' not found in schema 'IFC4' at offset 56"},
  };
  for (row const& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(parse_over<full_buffer_impl>(r.decl, r.id, r.text, 0), r.read);
  }
}

struct failure_case {
  char const* name;
  std::string text;
  std::string message;
};

std::string const cut_list = "attribute list cut by the end of the data";

class attribute_list_failures : public ::testing::TestWithParam<failure_case> {};

TEST_P(attribute_list_failures, malformed_tokens_throw) {
  failure_case const& c = GetParam();
  parse_fixture f;
  try {
    f.parse("IfcDirection", c.text);
    FAIL() << "nothing thrown";
  } catch (std::exception const& e) {
    EXPECT_EQ(std::string(e.what()), c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    cases, attribute_list_failures,
    ::testing::Values(
        failure_case{"infinity_is_no_number", "((-inf,1.))", "token -inf at offset 2 invalid valid token"},
        failure_case{"nan_is_no_number", "((1.,+nan))", "token +nan at offset 5 invalid valid token"},
        failure_case{"lone_sign", "((-,1.))", "token - at offset 2 invalid valid token"},
        failure_case{"overflowing_real", "((1e999,1.))", "token 1e999 at offset 2 invalid valid token"},
        failure_case{"slash_without_comment", "((1./2.))", "token /2. at offset 4 invalid valid token"},
        failure_case{"instance_name_zero", "(#0)", "token 0 at offset 1 invalid instance name"},
        failure_case{"negative_instance_name", "(#-5)", "token -5 at offset 1 invalid instance name"},
        failure_case{"instance_name_past_32_bits", "(#4294967296)",
                     "token 4294967296 at offset 1 invalid instance name"},
        failure_case{"bad_binary_in_slot", "(\"9\")", "token is not a valid binary sequence at offset 1"},
        failure_case{"empty_binary_in_a_list", "((\"\" \"0A1\"))", "token is not a valid binary sequence at offset 2"},
        failure_case{"binary_in_a_typed_value", "((1.,IFCBINARY(\"1\")))",
                     "token is not a valid binary sequence at offset 15"},
        failure_case{"shifted_character_its_code_page_lacks", "('\\PC\\\\S\\%')",
                     "Character not defined at offset 9"},
        failure_case{"shifted_byte_past_127", "('ab\\S\\\xE9')", "Invalid character ordinal at offset 7"},
        failure_case{"unterminated_string", "('abc", "unterminated string literal"},
        // A list the end of the data cuts is never completed, whatever the end cuts.
        failure_case{"truncated_inside_nested_list", "(((0.,1.,2.),(3.", cut_list},
        failure_case{"truncated_inside_a_real_exponent", "((1.5E", cut_list},
        failure_case{"truncated_between_values", "((1.,", cut_list},
        failure_case{"truncated_after_a_closed_string", "('abc'", cut_list},
        failure_case{"truncated_inside_a_binary", "((\"0A", cut_list},
        failure_case{"truncated_after_a_closed_binary", "((\"0A\"", cut_list},
        failure_case{"truncated_inside_an_enumeration", "((.STANDA", cut_list},
        failure_case{"truncated_inside_a_reference", "((#1", cut_list},
        failure_case{"truncated_after_a_hash", "((#", cut_list},
        failure_case{"truncated_inside_a_keyword", "((1.,IFCLAB", cut_list},
        failure_case{"truncated_inside_a_typed_value", "((1.,IFCLABEL('x'", cut_list},
        failure_case{"truncated_in_parentheses_nested_too_deep", "(" + std::string(300, '(') + "1.", cut_list},
        failure_case{"blank_inside_an_instance_name", "((#2 3,#3))", "token 2 3 at offset 2 invalid instance name"},
        failure_case{"blank_after_the_hash", "(# 2)", "token 2 at offset 1 invalid instance name"},
        failure_case{"hash_standing_alone", "((#,1.))", "token # at offset 2 invalid valid token"},
        failure_case{"hash_standing_alone_before_a_value", "((# 'a'))", "token # at offset 2 invalid valid token"},
        failure_case{"hash_standing_alone_after_a_keyword", "(IFCLABEL #)", "token # at offset 10 invalid valid token"}),
    [](auto const& info) { return std::string(info.param.name); });

// A token the codecs refuse ends the read on every road (whole file, paged, memory
// block, stream, pushed pages, caller-fed pages) with one message: the codec's text,
// " at offset " and the token's offset (a string's: its refused byte's), then
// ". Parsing terminated" in the data section. The lazy index reads the header as the
// others do but parses a statement's values only when they are first read: there the
// refusal, with its offset, is thrown.
struct refused_case {
  char const* name;
  std::string text;
  int status;
  std::vector<std::string> messages;
  std::string thrown_lazily;  // empty: the lazy index answers as the other roads
};

void PrintTo(refused_case const& c, std::ostream* os) { *os << c.name; }

std::string offset_in(std::string const& text, std::string const& what) { return std::to_string(text.find(what)); }

std::string const terminated = ". Parsing terminated";
std::string const point = "#1=IFCCARTESIANPOINT((0.,0.,0.));\n";

refused_case refused_in_data(char const* name, std::string const& statement, std::string const& token,
                             std::string const& codec_text) {
  std::string const text = test::step_file(point + statement + "#3=IFCCARTESIANPOINT((1.,2.,3.));\n");
  std::string const refusal = codec_text + " at offset " + offset_in(text, token);
  return {name, text, 4, {"error: " + refusal + terminated}, refusal};
}

std::vector<refused_case> refused_cases() {
  std::vector<refused_case> cases;
  cases.push_back(refused_in_data("empty_binary_before_another_in_a_list",
                                  "#2=IFCPIXELTEXTURE(.T.,.F.,$,$,$,1,1,1,(\"\" \"0A1\"));\n", "\"\"",
                                  "token is not a valid binary sequence"));
  cases.push_back(refused_in_data("binary_of_four_unused_bits_in_a_slot",
                                  "#2=IFCBLOBTEXTURE(.T.,.F.,$,$,$,'png',\"4F\");\n", "\"4F",
                                  "token is not a valid binary sequence"));
  cases.push_back(refused_in_data("one_digit_binary_in_a_typed_value",
                                  "#2=IFCPROPERTYSINGLEVALUE('a',$,IFCBINARY(\"1\"),$);\n", "\"1\"",
                                  "token is not a valid binary sequence"));
  cases.push_back(refused_in_data("shifted_character_its_code_page_lacks",
                                  "#2=IFCPROPERTYSINGLEVALUE('\\PC\\\\S\\%',$,$,$);\n", "%",
                                  "Character not defined"));
  cases.push_back(refused_in_data("shifted_byte_past_127", "#2=IFCPROPERTYSINGLEVALUE('a\\S\\\xE9',$,$,$);\n",
                                  "\xE9", "Invalid character ordinal"));
  {
    // The binary opens a few bytes before the end of the second 512-byte page.
    std::string const head = test::step_header() + point + "/*";
    std::string const statement = "#2=IFCBLOBTEXTURE(.T.,.F.,$,$,$,'png',\"5F\");\n";
    std::size_t const pad = 1024 - 3 - head.size() - 2 - statement.find("\"5F");
    std::string const text = head + std::string(pad, ' ') + "*/" + statement + test::step_trailer;
    std::string const refusal = "token is not a valid binary sequence at offset " + offset_in(text, "\"5F");
    cases.push_back({"binary_across_a_page_end", text, 4, {"error: " + refusal + terminated}, refusal});
  }
  {
    // A NUL byte in a refused token is written so, and the message goes on after it.
    std::string const nul(1, '\0');
    std::string const statement = "#2=IFCCARTESIANPOINT((1" + nul + ".,0.,0.));\n";
    std::string const text = test::step_file(point + statement);
    std::string const refusal = "token 1\\x00. at offset " + offset_in(text, "1" + nul + ".") +
                                " invalid valid token";
    cases.push_back({"nul_inside_a_number", text, 4, {"error: " + refusal}, refusal});
  }
  {
    std::string const header = test::step_header();
    std::string const author = "('me')";
    std::string const text = header.substr(0, header.find(author)) + "('me',1" + std::string(1, '\0') + ")" +
                             header.substr(header.find(author) + author.size()) + point + test::step_trailer;
    cases.push_back({"nul_inside_a_number_in_the_header", text, 2,
                     {"error: token 1\\x00 at offset " + offset_in(text, "1" + std::string(1, '\0') + ")") +
                      " invalid valid token"},
                     ""});
  }
  {
    // The header is read by the same parser; its failure is logged as it stands.
    std::string const header = test::step_header();
    std::string const author = "('me')";
    std::string const text = header.substr(0, header.find(author)) + "('me',\"\")" +
                             header.substr(header.find(author) + author.size()) + point + test::step_trailer;
    cases.push_back({"empty_binary_in_the_header", text, 2,
                     {"error: token is not a valid binary sequence at offset " + offset_in(text, "\"\"")},
                     ""});
  }
  return cases;
}

class refused_tokens : public test::model_fixture, public ::testing::WithParamInterface<refused_case> {};

TEST_P(refused_tokens, name_their_offset_on_every_road) {
  refused_case const& c = GetParam();
  std::string const path = write("refused.ifc", c.text);
  for (test::road r : test::all_roads()) {
    for (std::uint64_t seed : {1u, 2u, 3u}) {
      if (seed != 1 && r != test::road::pushed) continue;
      for (test::log_kept kept : {test::log_kept::records, test::log_kept::stream}) {
        test::road_outcome const read = test::read_by(r, c.text, path, seed, kept);
        bool const on_access = r == test::road::lazy && !c.thrown_lazily.empty();
        EXPECT_EQ(read.status, on_access ? 0 : c.status) << test::road_name(r) << " seed " << seed;
        EXPECT_EQ(read.messages, on_access ? std::vector<std::string>{} : c.messages)
            << test::road_name(r) << " seed " << seed;
        EXPECT_EQ(read.thrown, on_access ? c.thrown_lazily : "") << test::road_name(r) << " seed " << seed;
      }
    }
  }
  for (std::uint64_t seed : {1u, 2u}) {
    test::road_outcome const fed = test::read_fed(test::random_pages(c.text, seed), test::fed_end::said);
    EXPECT_EQ(fed.thrown, "") << "fed, seed " << seed;
    EXPECT_EQ(fed.status, c.status) << "fed, seed " << seed;
    EXPECT_EQ(fed.messages, c.messages) << "fed, seed " << seed;
  }
}

INSTANTIATE_TEST_SUITE_P(cases, refused_tokens, ::testing::ValuesIn(refused_cases()),
                         [](auto const& info) { return std::string(info.param.name); });

// A binary with a character that is no hexadecimal digit is refused where it begins, on
// every road, never read as another value: every byte a binary's quotes can hold (all but
// the blanks, which are dropped; a delimiter, "#" or a double quote inside them neither
// cuts the binary short nor is read as the next token) in every digit position, the
// binary standing in a slot, a list, a typed value or the header in turn. The lazy index
// opens such a file and throws the refusal when the value is read. The same binary with
// lower-case digits, or with blanks among them, reads as the upper-case one everywhere.
struct non_digit_binary : test::model_fixture {
  // The outcome every road must give for text, as refused_tokens states it.
  void expect_on_every_road(std::string const& text, int status, std::vector<std::string> const& messages,
                            std::string const& thrown_lazily, std::string const& trace) {
    std::string const path = write("binary.ifc", text);
    for (test::road r : test::all_roads()) {
      test::road_outcome const read = test::read_by(r, text, path, 1);
      bool const on_access = r == test::road::lazy && !thrown_lazily.empty();
      EXPECT_EQ(read.status, on_access ? 0 : status) << trace << test::road_name(r);
      EXPECT_EQ(read.messages, on_access ? std::vector<std::string>{} : messages) << trace << test::road_name(r);
      EXPECT_EQ(read.thrown, on_access ? thrown_lazily : "") << trace << test::road_name(r);
    }
    test::road_outcome const fed = test::read_fed(test::random_pages(text, 1), test::fed_end::said);
    EXPECT_EQ(fed.status, status) << trace << "fed";
    EXPECT_EQ(fed.messages, messages) << trace << "fed";
  }
};

// The step text holding the binary (its text without quotes) at a place: 0 a slot, 1 a
// list, 2 a typed value, 3 the header.
std::string binary_placed(int place, std::string const& binary) {
  std::string const quoted = "\"" + binary + "\"";
  if (place == 3) {
    std::string const header = test::step_header();
    std::string const author = "('me')";
    return header.substr(0, header.find(author)) + "('me'," + quoted + ")" +
           header.substr(header.find(author) + author.size()) + point + test::step_trailer;
  }
  static char const* const statements[] = {"#2=IFCBLOBTEXTURE(.T.,.F.,$,$,$,'png',@);\n",
                                           "#2=IFCPIXELTEXTURE(.T.,.F.,$,$,$,1,1,1,(\"0A1\",@));\n",
                                           "#2=IFCPROPERTYSINGLEVALUE('a',$,IFCBINARY(@),$);\n"};
  std::string statement = statements[place];
  statement.replace(statement.find('@'), 1, quoted);
  return test::step_file(point + statement);
}

TEST_F(non_digit_binary, is_refused_on_every_road) {
  std::string const refused = "token is not a valid binary sequence at offset ";
  int checked = 0;
  for (int byte = 0; byte < 256; ++byte) {
    char const c = static_cast<char>(byte);
    if (std::isxdigit(byte) || lexical::is_whitespace(static_cast<unsigned char>(byte))) continue;
    for (std::size_t position = 1; position <= 3; ++position) {
      // A double quote as the last digit closes the binary, and the closing quote after
      // it opens another one: two binaries with no byte between them are two.
      if (c == '"' && position == 3) continue;
      std::string binary = "0ABC";
      binary[position] = c;
      int const place = (byte + static_cast<int>(position)) % 4;
      std::string const text = binary_placed(place, binary);
      std::size_t const at = place == 3 ? text.find("\"", text.find("('me',")) : text.find("\"" + binary);
      std::string const refusal = refused + std::to_string(at);
      std::string const trace = "byte " + std::to_string(byte) + " at " + std::to_string(position) + " in place " +
                                std::to_string(place) + ": ";
      if (place == 3) {
        expect_on_every_road(text, 2, {"error: " + refusal}, "", trace);
      } else {
        expect_on_every_road(text, 4, {"error: " + refusal + terminated}, refusal, trace);
      }
      ++checked;
    }
  }
  EXPECT_EQ(checked, 3 * (256 - 22 - 6) - 1);
  // Lower-case digits, and blanks among the digits: the value of the upper-case ones,
  // written back so.
  for (char const* binary : {"0abc", "0A B\tC", "0\r\nAB C"}) {
    for (int place = 0; place < 3; ++place) {
      std::string const path = write("lower.ifc", binary_placed(place, binary));
      std::string const upper = test::read_by(test::road::whole, binary_placed(place, "0ABC"), path).text;
      for (test::road r : test::all_roads()) {
        test::road_outcome const read = test::read_by(r, binary_placed(place, binary), path, 1);
        EXPECT_EQ(read.status, 0) << binary << " " << test::road_name(r);
        EXPECT_EQ(read.text, upper) << binary << " " << test::road_name(r);
        EXPECT_NE(read.text.find("\"0ABC\""), std::string::npos) << binary << " " << test::road_name(r);
      }
    }
  }
}

// Inside a binary's quotes a comment is text of the binary, and a binary that does not
// end at its closing quote (a byte follows that would run a word on) takes the rest up to
// the next delimiter: either is refused where the binary begins, in every place, never
// read as the binary before the comment or quote and what follows it.
TEST_F(non_digit_binary, with_a_comment_or_running_on_is_refused_on_every_road) {
  std::string const refused = "token is not a valid binary sequence at offset ";
  for (char const* binary : {"0A/*x*/C", "0A/**/", "/**/0A", "0A\"C", "0A\"C\" \"1", "0A\".T.",
                             "0A\"1"}) {
    for (int place = 0; place < 4; ++place) {
      std::string const text = binary_placed(place, binary);
      std::size_t const at = place == 3 ? text.find("\"", text.find("('me',")) : text.find("\"" + std::string(binary));
      std::string const refusal = refused + std::to_string(at);
      std::string const trace = std::string(binary) + " in place " + std::to_string(place) + ": ";
      if (place == 3) {
        expect_on_every_road(text, 2, {"error: " + refusal}, "", trace);
      } else {
        expect_on_every_road(text, 4, {"error: " + refusal + terminated}, refusal, trace);
      }
    }
  }
}

}  // namespace
}  // namespace quorvane
