/*
 * Checks the small helpers around argument_type: the printable name of each kind, the list kind
 * one level above a kind, how a schema or hand-built parameter type is classified, and the
 * binary-string check. Each test is table-driven or a short sequence of calls, with failures
 * labelled by the row that caused them. Kinds are built from raw integers so values outside the
 * named range are exercised too. Classification must see through aggregates and named types, and
 * it throws on a simple type equal to datatype_count wherever that type sits.
 */
#include <quorvane/parse/core/argument_type.h>

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/schema.h>

#include "support/test_schema.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace quorvane;

// Values are cast from plain ints so that out-of-range input is covered: the tested values 20, 23,
// 200 and -1 all print as "UNKNOWN" rather than failing.
TEST(argument_type, names) {
  struct row {
    int value;
    char const* text;
  } const rows[] = {
      {0, "NULL"},
      {5, "DOUBLE"},
      {9, "ENTITY INSTANCE"},
      {16, "AGGREGATE OF EMPTY AGGREGATE"},
      {19, "AGGREGATE OF AGGREGATE OF ENTITY INSTANCE"},
      {20, "UNKNOWN"},
      {23, "UNKNOWN"},
      {200, "UNKNOWN"},
      {-1, "UNKNOWN"},
  };
  for (auto const& r : rows) {
    EXPECT_STREQ(argument_type_to_string(static_cast<argument_type>(r.value)), r.text) << r.value;
  }
}

// make_aggregate gives the list kind one level up. Bool, logical and enumeration have no list
// kind. Among the one-level lists in the table, the int, double and entity-instance lists gain a
// second level but a string list does not. A two-level list, and the out-of-range value 40, both
// give unknown.
TEST(argument_type, make_aggregate_table) {
  struct row {
    argument_type element;
    argument_type list;
  } const rows[] = {
      {argument_type_int, argument_type_aggregate_of_int},
      {argument_type_double, argument_type_aggregate_of_double},
      {argument_type_string, argument_type_aggregate_of_string},
      {argument_type_binary, argument_type_aggregate_of_binary},
      {argument_type_entity_instance, argument_type_aggregate_of_entity_instance},
      {argument_type_empty_aggregate, argument_type_aggregate_of_empty_aggregate},
      {argument_type_aggregate_of_int, argument_type_aggregate_of_aggregate_of_int},
      {argument_type_aggregate_of_double, argument_type_aggregate_of_aggregate_of_double},
      {argument_type_aggregate_of_entity_instance,
       argument_type_aggregate_of_aggregate_of_entity_instance},
      {argument_type_bool, argument_type_unknown},
      {argument_type_logical, argument_type_unknown},
      {argument_type_enumeration, argument_type_unknown},
      {argument_type_aggregate_of_string, argument_type_unknown},
      {argument_type_aggregate_of_aggregate_of_entity_instance, argument_type_unknown},
      {static_cast<argument_type>(40), argument_type_unknown},
  };
  for (auto const& r : rows) {
    EXPECT_EQ(make_aggregate(r.element), r.list) << argument_type_to_string(r.element);
  }
}

// The kind of an attribute of the test schema, by entity and position.
argument_type kind_of(char const* entity_name, std::size_t position) {
  // The declaration is dereferenced without a check, so each name used must exist in the test
  // schema and be an entity. Positions count over all_attributes, and the IfcWall row at position
  // 8 relies on inherited attributes being included.
  auto const* ent = test::test_schema().declaration_by_name(entity_name)->as_entity();
  return from_parameter_type(ent->all_attributes().at(position)->type());
}

// Each row is labelled by the schema construct it stands for. Defined types resolve to their
// underlying kind, a select becomes an entity instance, and a set of selects becomes an aggregate
// of entity instances.
TEST(argument_type, from_schema_types) {
  struct row {
    char const* name;
    char const* entity;
    std::size_t position;
    argument_type kind;
  } const rows[] = {
      {"list_of_defined_real", "IfcCartesianPoint", 0, argument_type_aggregate_of_double},
      {"list_of_list_of_defined_real", "IfcCartesianPointList3D", 0,
       argument_type_aggregate_of_aggregate_of_double},
      {"list_of_entities", "IfcPolyLoop", 0, argument_type_aggregate_of_entity_instance},
      {"set_of_select", "IfcRelDefinesByProperties", 4, argument_type_aggregate_of_entity_instance},
      {"select", "IfcRelDefinesByProperties", 5, argument_type_entity_instance},
      {"enumeration", "IfcWall", 8, argument_type_enumeration},
      {"defined_string", "IfcRoot", 0, argument_type_string},
      {"defined_logical", "IfcCompositeCurve", 1, argument_type_logical},
      {"defined_boolean", "IfcCompositeCurveSegment", 1, argument_type_bool},
      {"defined_binary_list", "IfcPixelTexture", 8, argument_type_aggregate_of_binary},
      {"integer", "IfcDimensionalExponents", 0, argument_type_int},
      {"defined_real", "IfcCartesianTransformationOperator", 3,
       argument_type_double},
  };
  for (auto const& r : rows) {
    EXPECT_EQ(kind_of(r.entity, r.position), r.kind) << r.name;
  }
}

// A list of booleans gives unknown, because bool has no list kind. A named type over an
// enumeration gives enumeration. A raw simple type of 9 also gives unknown without throwing,
// unlike the datatype_count case in the next test.
TEST(argument_type, from_hand_made_types) {
  enumeration_type colours("Colour", 0, {"RED"});
  std::unique_ptr<parameter_type> booleans(
      new aggregation_type(aggregation_type::list_type, 1, -1, new simple_type(simple_type::boolean_type)));
  EXPECT_EQ(from_parameter_type(booleans.get()), argument_type_unknown);
  named_type const colour(&colours);
  EXPECT_EQ(from_parameter_type(&colour), argument_type_enumeration);
  simple_type const number(simple_type::number_type);
  EXPECT_EQ(from_parameter_type(&number), argument_type_double);
  simple_type const beyond(9);
  EXPECT_EQ(from_parameter_type(&beyond), argument_type_unknown);
}

// The datatype_count simple type is reached in two ways: two aggregation levels down, and through
// a named type whose declaration wraps it. Both must throw the same message, so classification
// recurses through both kinds of wrapper before checking.
TEST(argument_type, end_of_simple_types_is_rejected_at_any_depth) {
  std::unique_ptr<parameter_type> nested(new aggregation_type(
      aggregation_type::list_type, 1, -1,
      new aggregation_type(aggregation_type::set_type, 1, -1,
                           new simple_type(simple_type::datatype_count))));
  type_declaration const defined("Broken", 0, new simple_type(simple_type::datatype_count));
  named_type const through_name(&defined);
  for (parameter_type const* type : {static_cast<parameter_type const*>(nested.get()),
                                     static_cast<parameter_type const*>(&through_name)}) {
    try {
      from_parameter_type(type);
      // Reached only if the call returned, so a missing throw counts as a failure rather than
      // passing silently.
      ADD_FAILURE() << "no exception";
    } catch (exception const& e) {
      EXPECT_STREQ(e.what(), "Invalid simple type encountered");
    }
  }
}

TEST(argument_type, binary_digits) {
  EXPECT_TRUE(valid_binary_string("0101"));
  EXPECT_TRUE(valid_binary_string(""));
  EXPECT_FALSE(valid_binary_string("012"));
  // The string is built with an explicit length of 3 so the NUL stays inside it. The rejection
  // shows the check looks at every character rather than stopping at the first NUL.
  EXPECT_FALSE(valid_binary_string(std::string("1\0" "1", 3)));
}

}  // namespace
