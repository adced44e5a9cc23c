/*
 * Classifies schema parameter types as argument types, names argument types for messages, builds
 * aggregate kinds from element kinds and checks binary digit strings. from_parameter_type resolves
 * named types through their declarations and builds aggregates through make_aggregate.
 */
#include <quorvane/parse/core/argument_type.h>

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/schema.h>

namespace quorvane {

char const* argument_type_to_string(argument_type type) {
  // Indexed by the enum value, so this list must keep the same order as argument_type, starting at
  // NULL.
  static char const* const names[] = {
      "NULL",
      "DERIVED",
      "INT",
      "BOOL",
      "LOGICAL",
      "DOUBLE",
      "STRING",
      "BINARY",
      "ENUMERATION",
      "ENTITY INSTANCE",
      "EMPTY AGGREGATE",
      "AGGREGATE OF INT",
      "AGGREGATE OF DOUBLE",
      "AGGREGATE OF STRING",
      "AGGREGATE OF BINARY",
      "AGGREGATE OF ENTITY INSTANCE",
      "AGGREGATE OF EMPTY AGGREGATE",
      "AGGREGATE OF AGGREGATE OF INT",
      "AGGREGATE OF AGGREGATE OF DOUBLE",
      "AGGREGATE OF AGGREGATE OF ENTITY INSTANCE",
  };
  int const value = static_cast<int>(type);
  // Negative values and values past the end of the table give "UNKNOWN" instead of reading outside
  // it.
  if (value < 0 || value >= static_cast<int>(sizeof(names) / sizeof(names[0]))) {
    return "UNKNOWN";
  }
  return names[value];
}

// Supports at most two levels of nesting. For example, int becomes aggregate of int, which becomes
// aggregate of aggregate of int, and wrapping that again gives unknown. Bool, logical, enumeration
// and aggregate of string elements also give unknown.
argument_type make_aggregate(argument_type element) {
  switch (element) {
    case argument_type_int:
      return argument_type_aggregate_of_int;
    case argument_type_double:
      return argument_type_aggregate_of_double;
    case argument_type_string:
      return argument_type_aggregate_of_string;
    case argument_type_binary:
      return argument_type_aggregate_of_binary;
    case argument_type_entity_instance:
      return argument_type_aggregate_of_entity_instance;
    case argument_type_empty_aggregate:
      return argument_type_aggregate_of_empty_aggregate;
    case argument_type_aggregate_of_int:
      return argument_type_aggregate_of_aggregate_of_int;
    case argument_type_aggregate_of_double:
      return argument_type_aggregate_of_aggregate_of_double;
    case argument_type_aggregate_of_entity_instance:
      return argument_type_aggregate_of_aggregate_of_entity_instance;
    default:
      return argument_type_unknown;
  }
}

argument_type from_parameter_type(parameter_type const* type) {
  // Defined types are followed by looping, so a long chain of them costs no stack.
  while (true) {
    if (auto const* aggregate = type->as_aggregation_type()) {
      // Recurses on the element type, so LIST OF LIST OF REAL becomes aggregate of aggregate of
      // double.
      return make_aggregate(from_parameter_type(aggregate->element_type()));
    }
    if (auto const* named = type->as_named_type()) {
      declaration const* decl = named->declaration();
      // Entities and select types both map to an entity instance argument.
      if (decl->as_entity() != nullptr || decl->as_select_type() != nullptr) {
        return argument_type_entity_instance;
      }
      if (decl->as_enumeration_type() != nullptr) {
        return argument_type_enumeration;
      }
      if (auto const* defined = decl->as_type_declaration()) {
        // A type defined as REAL, for example, continues the loop as REAL and yields double.
        type = defined->underlying_type();
        continue;
      }
      return argument_type_unknown;
    }
    if (auto const* simple = type->as_simple_type()) {
      switch (simple->data_type()) {
        case simple_type::binary_type:
          return argument_type_binary;
        case simple_type::boolean_type:
          return argument_type_bool;
        case simple_type::integer_type:
          return argument_type_int;
        case simple_type::logical_type:
          return argument_type_logical;
        case simple_type::number_type:
        case simple_type::real_type:
          return argument_type_double;
        case simple_type::string_type:
          return argument_type_string;
        // This sentinel is not a real data type, so reaching it throws.
        case simple_type::datatype_count:
          throw exception("Invalid simple type encountered");
        default:
          return argument_type_unknown;
      }
    }
    return argument_type_unknown;
  }
}

// An empty string passes, since it contains no character other than 0 or 1.
bool valid_binary_string(std::string const& digits) {
  for (char c : digits) {
    if (c != '0' && c != '1') {
      return false;
    }
  }
  return true;
}

}  // namespace quorvane
