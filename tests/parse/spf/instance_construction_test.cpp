/*
 * Tests the pieces the step parser uses to make instances and read the header.
 * make_parsed_instance is checked for which ids it keeps, how derived positions are marked, and
 * the shared identity counter. Further tests cover the in-memory store's load_instance over real
 * step text, bypass bits for entities and their subtypes, and the header made once when there is
 * no model. The last group runs the thirteen header steps that check tokens and fill the header's
 * three entities. Readers are file_readers over caller-fed buffers with an spf_lexer on top, and
 * declarations are looked up by name in the shared test schema.
 */
#include "support/test_schema.h"

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/header_section_classes.h>
#include <quorvane/parse/core/header_section_schema.h>
#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/core/variant_array.h>
#include <quorvane/parse/model/in_memory_file_storage.h>
#include <quorvane/parse/spf/byte_source.h>
#include <quorvane/parse/spf/file_reader.h>
#include <quorvane/parse/spf/instance_construction.h>
#include <quorvane/parse/spf/spf_header.h>
#include <quorvane/parse/spf/spf_lexer.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using quorvane::instance_data;
using quorvane::variant_array;

quorvane::declaration const* named(char const* name) {
  // Callers use the result directly, so every name passed must exist in the test schema.
  return quorvane::test::test_schema().declaration_by_name(name);
}

TEST(instance_construction, step_id_is_kept_only_for_entities_given_one) {
  // Called before the header entity's Class() is taken in the rows below.
  Header_section_schema::get_schema();
  struct row {
    char const* name;
    quorvane::declaration const* decl;
    std::optional<unsigned long> id;
    std::uint32_t stored_id;
  };
  // Only an entity declaration keeps a given id, and type declarations and enumerations store 0.
  // An id above 32 bits keeps its low 32 bits: 0x100000010 stores 0x10.
  row const rows[] = {
      {"data_section_entity", named("IfcCartesianPoint"), 15ul, 15},
      {"entity_without_id", named("IfcCartesianPoint"), std::nullopt, 0},
      {"header_entity", &Header_section_schema::file_name::Class(), std::nullopt, 0},
      {"type_declaration_drops_id", named("IfcLabel"), 4ul, 0},
      {"enumeration_drops_id", named("IfcWallTypeEnum"), 4ul, 0},
      {"id_cut_to_32_bits", named("IfcCartesianPoint"), 0x100000010ul, 0x10},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    // Position 0 stays unset and position 1 holds a string, which every row must carry through
    // unchanged.
    variant_array attributes(2);
    attributes.set(1, std::string("kept"));
    // No file is passed, so file() must stay null.
    auto instance = quorvane::make_parsed_instance(nullptr, r.id, r.decl, std::move(attributes));
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->id(), r.stored_id);
    EXPECT_EQ(instance->declaration(), r.decl);
    EXPECT_EQ(instance->file(), nullptr);
    ASSERT_TRUE(instance->attributes().has_value());
    EXPECT_EQ(instance->attributes()->get<std::string>(1), "kept");
  }
}

TEST(instance_construction, derived_positions_are_marked_over_parsed_values) {
  // IfcSIUnit redeclares Dimensions (position 0) as derived.
  variant_array attributes(4);
  // Position 0 gets a parsed value, yet afterwards its index must be 1, the derived mark written
  // over it. Unset position 1 reads 0, and position 3 keeps index 8 of its enumeration reference.
  attributes.set(0, 5L);
  attributes.set(3, quorvane::enumeration_reference());
  auto instance =
      quorvane::make_parsed_instance(nullptr, 3ul, named("IfcSIUnit"), std::move(attributes));
  EXPECT_EQ(instance->attributes()->index(0), 1);
  EXPECT_EQ(instance->attributes()->index(1), 0);
  EXPECT_EQ(instance->attributes()->index(3), 8);
}

TEST(instance_construction, each_instance_takes_the_next_identity) {
  // counter_ is shared by every instance made in the process, so the test reads it first and
  // expects consecutive values from there, not fixed numbers.
  std::uint32_t const before = instance_data::counter_.load();
  auto first = quorvane::make_parsed_instance(nullptr, 1ul, named("IfcCartesianPoint"), variant_array(1));
  auto second = quorvane::make_parsed_instance(nullptr, 2ul, named("IfcCartesianPoint"), variant_array(1));
  EXPECT_EQ(first->identity(), before);
  EXPECT_EQ(second->identity(), before + 1);
  EXPECT_EQ(instance_data::counter_.load(), before + 2);
}

// The store's load_instance over real step text: the attribute list starts just after
// its "(".
struct store_reading {
  using reader = quorvane::file_reader<quorvane::full_buffer_impl>;

  // Members are built in declaration order: log exists before store and lexer use it, and cursor
  // exists before lexer takes its address.
  explicit store_reading(std::string const& text)
      : store(nullptr, log),
        cursor(std::make_shared<quorvane::full_buffer_impl>(text, quorvane::caller_fed_tag{})),
        lexer(&cursor, log) {
    // Records format keeps the messages so tests can inspect log.messages().
    log.output_format(quorvane::logger::records);
    // The schema is set after construction, before any load_instance call looks up attributes.
    store.schema = &quorvane::test::test_schema();
  }

  quorvane::logger log;
  quorvane::impl::in_memory_file_storage store;
  reader cursor;
  quorvane::spf_lexer<reader> lexer;
};

TEST(instance_construction, load_instance_parses_then_makes) {
  store_reading r("(1.5,2.5,3.));");
  auto const* point = named("IfcCartesianPoint");
  // The point with id 12 comes back with its three coordinates, '3.' reading as 3.0, and nothing
  // is logged.
  auto instance = r.store.load_instance(&r.lexer, 12ul, point, point->as_entity(), -1);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->id(), 12u);
  EXPECT_EQ(instance->declaration(), point);
  EXPECT_EQ(instance->attributes()->get<std::vector<double>>(0), (std::vector<double>{1.5, 2.5, 3.0}));
  EXPECT_TRUE(r.log.messages().empty());
}

TEST(instance_construction, failed_parse_makes_nothing_and_takes_no_identity) {
  // '/x' inside the list is not a valid token, so the lexer throws before any instance is made.
  store_reading r("(1.5,/x));");
  std::uint32_t const before = instance_data::counter_.load();
  auto const* point = named("IfcCartesianPoint");
  EXPECT_THROW(r.store.load_instance(&r.lexer, 12ul, point, point->as_entity(), -1),
               quorvane::invalid_token_exception);
  // The counter is unchanged, so an identity is taken only when an instance is actually made.
  EXPECT_EQ(instance_data::counter_.load(), before);
}

// Turns a bit vector indexed like the schema's declarations into the names whose bit is set. The
// size check catches a vector not resized to the schema.
std::set<std::string> bypassed_names(std::vector<bool> const& bits) {
  auto const& declarations = quorvane::test::test_schema().declarations();
  EXPECT_EQ(bits.size(), declarations.size());
  std::set<std::string> names;
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (bits[i]) names.insert(declarations[i]->name());
  }
  return names;
}

TEST(bypass, entities_are_bypassed_with_all_their_subtypes) {
  struct row {
    char const* name;
    std::vector<char const*> bypassed;
    std::set<std::string> bits;
  };
  row const rows[] = {
      {"two_level_tree", {"IfcRelationship"},
       {"IfcRelationship", "IfcRelDefines", "IfcRelDefinesByProperties"}},
      {"deep_tree", {"IfcProduct"}, {"IfcProduct", "IfcElement", "IfcBuildingElement", "IfcWall"}},
      {"leaf", {"IfcWall"}, {"IfcWall"}},
      {"overlapping", {"IfcWall", "IfcElement"}, {"IfcElement", "IfcBuildingElement", "IfcWall"}},
      {"type_declaration_sets_nothing", {"IfcLabel"}, {}},
      {"select_sets_nothing", {"IfcValue"}, {}},
      {"none", {}, {}},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<quorvane::declaration const*> bypassed;
    for (char const* name : r.bypassed) bypassed.push_back(named(name));
    // Bits of an earlier schema or an earlier call never survive.
    std::vector<bool> bits(3, true);
    // An entity sets its own bit and those of every subtype. Overlapping requests, such as IfcWall
    // inside IfcElement's tree, just set the same bits, and type declarations and selects set
    // none.
    quorvane::materialize_bypass_bits(bits, &quorvane::test::test_schema(), bypassed);
    EXPECT_EQ(bypassed_names(bits), r.bits);
  }
}

TEST(bypass, without_a_schema_no_bit_is_kept) {
  std::vector<bool> bits(5, true);
  // Without a schema the bits end up empty, so marking any entity afterwards indexes past the end
  // and throws out_of_range.
  quorvane::materialize_bypass_bits(bits, nullptr, {named("IfcWall")});
  EXPECT_TRUE(bits.empty());
  EXPECT_THROW(quorvane::mark_bypassed(bits, named("IfcWall")->as_entity()), std::out_of_range);
}

TEST(own_header, is_made_once_for_no_model) {
  quorvane::logger log;
  std::unique_ptr<quorvane::spf_header> own;
  // The first call creates the header into own. Later calls, with or without a logger, return that
  // same object, whose file_name is unchanged and belongs to no file.
  quorvane::spf_header* first = quorvane::ensure_own_header(own, &log);
  ASSERT_NE(first, nullptr);
  auto const kept = first->file_name();
  EXPECT_EQ(quorvane::ensure_own_header(own, &log), first);
  EXPECT_EQ(quorvane::ensure_own_header(own, nullptr), first);
  EXPECT_EQ(own.get(), first);
  EXPECT_EQ(first->file_name(), kept);
  EXPECT_EQ(first->file_name().file(), nullptr);
}

// Walks the header steps over `text` as the streamer does, stepping over each header
// entity's attribute list; gives the failure text, or "" when all 13 steps passed, and
// the entities whose lists were reached.
struct header_walk {
  std::string failure;
  std::vector<std::string> entities;
};

// Runs the steps in order, and any quorvane::exception ends the walk with its text as failure.
header_walk walk_header(std::string const& text) {
  using reader = quorvane::file_reader<quorvane::full_buffer_impl>;
  quorvane::logger log;
  reader cursor(std::make_shared<quorvane::full_buffer_impl>(text, quorvane::caller_fed_tag{}));
  quorvane::spf_lexer<reader> lexer(&cursor, log);
  header_walk walk;
  quorvane::spf_token token;
  try {
    for (std::size_t step = 0; step < quorvane::header_step_count; ++step) {
      lexer.next_token(token, quorvane::spf_strings::skip);
      quorvane::check_header_token(step, token);
      if (quorvane::entity const* e = quorvane::header_step_entity(step)) {
        walk.entities.push_back(e->name());
        // The entity steps check the entity's '(', so depth starts at 1. Parentheses inside
        // strings arrive as string tokens and are not counted, and the loop also stops when
        // next_token reports no more tokens.
        for (int depth = 1; depth > 0 && lexer.next_token(token, quorvane::spf_strings::skip);) {
          if (token.kind == quorvane::spf_token_kind::single_character) {
            depth += token.character == '(' ? 1 : token.character == ')' ? -1 : 0;
          }
        }
      }
      lexer.reset_pool();
    }
  } catch (quorvane::exception const& e) {
    walk.failure = e.what();
  }
  return walk;
}

TEST(header_steps, tokens_are_checked_in_order) {
  std::string const description = "FILE_DESCRIPTION(('ViewDefinition [x]'),'2;1');";
  std::string const name = "FILE_NAME('a.ifc','2026-01-01T00:00:00',('me'),('org'),'p','s','');";
  std::string const schema = "FILE_SCHEMA(('IFC4'));";
  struct row {
    char const* name;
    std::string text;
    std::string failure;
    std::size_t entities_reached;
  };
  // entities_reached counts entities whose '(' passed before the failure. For example,
  // keyword_instead_of_semicolon fails at step 6, after file_description's list, so it is 1.
  row const rows[] = {
      {"complete_header", "ISO-10303-21;\nHEADER;\n" + description + "\n" + name + "\n" + schema, "", 3},
      {"comments_and_blanks_between", "ISO-10303-21 ; /* c */ HEADER;" + description + name + schema, "", 3},
      {"lower_case_magic", "iso-10303-21;", "Expected ISO-10303-21", 0},
      {"string_instead_of_magic", "'ISO-10303-21';", "Expected ISO-10303-21", 0},
      {"instance_name_instead_of_magic", "#1=", "Expected ISO-10303-21", 0},
      {"equals_instead_of_semicolon", "ISO-10303-21=HEADER;", "Expected ;", 0},
      // Blanks inside a word do not end it, so this is one keyword.
      {"blank_does_not_separate_keywords", "ISO-10303-21 HEADER;", "Expected ISO-10303-21", 0},
      {"lower_case_header", "ISO-10303-21;header;", "Expected HEADER", 0},
      {"longer_keyword", "ISO-10303-21;HEADERS;", "Expected HEADER", 0},
      {"file_name_first", "ISO-10303-21;HEADER;FILE_NAME(", "Expected FILE_DESCRIPTION", 0},
      {"no_attribute_list", "ISO-10303-21;HEADER;FILE_DESCRIPTION;", "Expected (", 0},
      {"comma_instead_of_parenthesis", "ISO-10303-21;HEADER;FILE_DESCRIPTION,", "Expected (", 0},
      {"keyword_instead_of_semicolon",
       "ISO-10303-21;HEADER;" + description.substr(0, description.size() - 1) + name, "Expected ;", 1},
      {"list_not_ended", "ISO-10303-21;HEADER;" + description.substr(0, description.size() - 1) + "(",
       "Expected ;", 1},
      {"schema_before_name", "ISO-10303-21;HEADER;" + description + schema, "Expected FILE_NAME", 1},
      {"name_without_list", "ISO-10303-21;HEADER;" + description + "FILE_NAME;", "Expected (", 1},
      {"schema_missing", "ISO-10303-21;HEADER;" + description + name + "ENDSEC;", "Expected FILE_SCHEMA", 2},
      {"schema_without_list", "ISO-10303-21;HEADER;" + description + name + "FILE_SCHEMA=",
       "Expected (", 2},
      {"last_semicolon_missing", "ISO-10303-21;HEADER;" + description + name + "FILE_SCHEMA(('IFC4'))",
       "Expected ;", 3},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    header_walk walk = walk_header(r.text);
    EXPECT_EQ(walk.failure, r.failure);
    std::vector<std::string> const all = {"file_description", "file_name", "file_schema"};
    // The expected names are the first entities_reached of the three, in step order.
    EXPECT_EQ(walk.entities,
              std::vector<std::string>(all.begin(), all.begin() + r.entities_reached));
  }
}

TEST(header_steps, each_step_names_what_it_expects) {
  std::vector<std::string> const expected = {
      "Expected ISO-10303-21", "Expected ;", "Expected HEADER", "Expected ;",
      "Expected FILE_DESCRIPTION", "Expected (", "Expected ;", "Expected FILE_NAME",
      "Expected (", "Expected ;", "Expected FILE_SCHEMA", "Expected (", "Expected ;"};
  std::vector<std::string> messages;
  for (std::size_t step = 0; step < quorvane::header_step_count; ++step) {
    messages.push_back(quorvane::header_step_message(step));
    quorvane::spf_token end_of_data;
    try {
      // A default-constructed token is what each step must reject, with the same text
      // header_step_message gives for that step.
      quorvane::check_header_token(step, end_of_data);
      ADD_FAILURE() << "step " << step << " accepted the end of the data";
    } catch (quorvane::exception const& e) {
      EXPECT_EQ(e.what(), messages.back());
    }
  }
  EXPECT_EQ(messages, expected);
  // Step 13 is one past the last, so the message lookup throws while the keyword lookup gives
  // null. Step 5 also has no keyword because it checks '(', and step 4 checks a keyword but has no
  // entity.
  EXPECT_THROW(quorvane::header_step_message(13), std::out_of_range);
  EXPECT_EQ(quorvane::header_step_keyword(13), nullptr);
  EXPECT_EQ(quorvane::header_step_keyword(5), nullptr);
  EXPECT_EQ(quorvane::header_step_entity(4), nullptr);
}

TEST(header_steps, entity_steps_fill_their_header_member) {
  quorvane::spf_header header(nullptr, nullptr);
  // 5, 8 and 11 are the '(' steps of file_description, file_name and file_schema.
  std::size_t const steps[] = {5, 8, 11};
  for (std::size_t step : steps) {
    quorvane::entity const* e = quorvane::header_step_entity(step);
    ASSERT_NE(e, nullptr);
    auto instance = quorvane::make_parsed_instance(nullptr, std::nullopt, e,
                                                   variant_array(e->attribute_count()));
    // The instance must land in the header member that matches its step.
    quorvane::store_header_instance(header, step, instance);
    express::base const stored = step == 5   ? express::base(header.file_description())
                                 : step == 8 ? express::base(header.file_name())
                                             : express::base(header.file_schema());
    EXPECT_EQ(stored, express::base(instance)) << step;
  }
  auto instance = quorvane::make_parsed_instance(nullptr, std::nullopt,
                                                 &Header_section_schema::file_name::Class(),
                                                 variant_array(7));
  // Step 7 checks a ';', not an entity's '(', so storing there throws out_of_range.
  EXPECT_THROW(quorvane::store_header_instance(header, 7, instance), std::out_of_range);
}

}  // namespace
