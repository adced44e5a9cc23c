/*
 * Tests the built HEADER_SECTION_SCHEMA: its five declarations in index order with the matching
 * HEADER_SECTION_SCHEMA_types table, the attributes of its three entities, lookup through the
 * schema registry, and rebuilding after a clear. describe renders a parameter type as text, so
 * each attribute can be compared as one string. The clearing tests run in child processes because
 * they replace the process-wide schema and its table.
 */
#include <quorvane/parse/core/header_section_schema.h>
#include <quorvane/parse/core/schema_registry.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

namespace {

using quorvane::aggregation_type;
using quorvane::entity;
using quorvane::simple_type;

// Recurses into list elements. A simple type other than string, a non-list aggregate or anything
// else renders as "?", so an unexpected type shows up in the comparison instead of passing. Named
// types show the declaration's schema index after '@'.
std::string describe(quorvane::parameter_type const* type) {
  if (auto const* s = type->as_simple_type()) {
    return s->data_type() == simple_type::string_type ? "STRING" : "?";
  }
  if (auto const* n = type->as_named_type()) {
    return n->declaration()->name() + "@" + std::to_string(n->declaration()->schema_index());
  }
  auto const* a = type->as_aggregation_type();
  if (a != nullptr && a->aggregate_kind() == aggregation_type::list_type) {
    return "LIST [" + std::to_string(a->lower_bound()) + ":" + std::to_string(a->upper_bound()) +
           "] OF " + describe(a->element_type());
  }
  return "?";
}

TEST(header_section_schema, declarations_in_index_order) {
  auto const& schema = Header_section_schema::get_schema();
  // get_schema hands out one object on every call, so addresses are compared.
  EXPECT_EQ(&schema, &Header_section_schema::get_schema());
  EXPECT_EQ(schema.name(), "HEADER_SECTION_SCHEMA");
  EXPECT_STREQ(Header_section_schema::Identifier, "HEADER_SECTION_SCHEMA");
  std::vector<std::string> const names = {"file_description", "file_name", "file_schema",
                                          "schema_name", "time_stamp_text"};
  ASSERT_EQ(schema.declarations().size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(schema.declarations()[i]->name(), names[i]);
    // The table entry at each index is the declaration at that same position.
    EXPECT_EQ(HEADER_SECTION_SCHEMA_types[i], schema.declarations()[i]);
  }
  // Three entities and two type declarations make up the five declarations.
  EXPECT_EQ(schema.entities().size(), 3u);
  EXPECT_EQ(schema.type_declarations().size(), 2u);
  EXPECT_EQ(describe(schema.type_declarations()[1]->underlying_type()), "STRING");
}

TEST(header_section_schema, attributes_of_the_three_entities) {
  struct row {
    char const* entity;
    std::vector<std::string> attributes;  // "name: type"
  } const rows[] = {
      {"file_description",
       {"description: LIST [1:-1] OF STRING", "implementation_level: STRING"}},
      {"file_name",
       {"name: STRING", "time_stamp: time_stamp_text@4", "author: LIST [1:-1] OF STRING",
        "organization: LIST [1:-1] OF STRING", "preprocessor_version: STRING",
        "originating_system: STRING", "authorization: STRING"}},
      {"file_schema", {"schema_identifiers: LIST [1:-1] OF schema_name@3"}},
  };
  auto const& schema = Header_section_schema::get_schema();
  for (auto const& r : rows) {
    // as_entity yields null for a non-entity, and the next assertion stops the row there before e
    // is used.
    entity const* e = schema.declaration_by_name(r.entity)->as_entity();
    ASSERT_NE(e, nullptr) << r.entity;
    EXPECT_FALSE(e->is_abstract());
    EXPECT_EQ(e->supertype(), nullptr);
    EXPECT_TRUE(e->inverse_attributes().empty());
    // One false flag per attribute: none of the listed attributes is derived.
    EXPECT_EQ(e->derived_flags(), std::vector<bool>(r.attributes.size(), false));
    std::vector<std::string> actual;
    for (auto const* a : e->all_attributes()) {
      EXPECT_FALSE(a->is_optional());
      actual.push_back(a->name() + ": " + describe(a->type()));
    }
    EXPECT_EQ(actual, r.attributes) << r.entity;
  }
}

TEST(header_section_schema, registry_hands_out_the_built_schema) {
  auto const* built = &Header_section_schema::get_schema();
  EXPECT_EQ(quorvane::schema_by_name("HEADER_SECTION_SCHEMA"), built);
  // Lookup ignores case: the lower-case name finds the same schema.
  EXPECT_EQ(quorvane::schema_by_name("header_section_schema"), built);
}

// Clearing replaces process-wide objects that other tests may hold, so it runs in a
// child process: one that runs this program again ("threadsafe"), so that it starts from
// the schemas as built, whatever ran before, and a fork of a process whose earlier tests
// left RocksDB's pool threads, whose destructor the child's exit would wait on forever,
// is never made. The child ends with _exit all the same.
TEST(header_section_schema_death, clear_then_rebuild_gives_new_declarations) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // clear_schema must null the table entries. The rebuilt schema then has a FILE_NAME declaration,
  // found by an upper-case name, whose table entry, owning schema and registry entry all point to
  // the second build.
  EXPECT_EXIT(
      {
        auto const* first = &Header_section_schema::get_schema();
        Header_section_schema::clear_schema();
        bool const table_emptied = HEADER_SECTION_SCHEMA_types[1] == nullptr;
        auto const* second = &Header_section_schema::get_schema();
        auto const* file_name = second->declaration_by_name("FILE_NAME");
        bool const ok = table_emptied && HEADER_SECTION_SCHEMA_types[1] == file_name &&
                        file_name->schema() == second &&
                        quorvane::schema_by_name("HEADER_SECTION_SCHEMA") == second;
        (void)first;
        ::_exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(header_section_schema_death, registry_clear_rebuilds_through_the_loader) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // clear_schemas empties the table through the registry. The next schema_by_name rebuilds, and
  // its result is the object get_schema then hands out, with the table filled again.
  EXPECT_EXIT(
      {
        Header_section_schema::get_schema();
        quorvane::clear_schemas();
        bool const cleared = HEADER_SECTION_SCHEMA_types[0] == nullptr;
        auto const* rebuilt = quorvane::schema_by_name("HEADER_SECTION_SCHEMA");
        bool const ok = cleared && rebuilt == &Header_section_schema::get_schema() &&
                        HEADER_SECTION_SCHEMA_types[0] == rebuilt->declarations()[0];
        ::_exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
