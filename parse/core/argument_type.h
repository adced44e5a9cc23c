// The kinds of value an attribute can hold. The numbers are the kind tags of
// variant_array, the result of attribute_value::type(), and (offset by the letter 'A')
// the first byte of a stored value in the key-value store, so they never change.
// Stateless; every function here may be called from any thread.
#ifndef QUORVANE_PARSE_CORE_ARGUMENT_TYPE_H
#define QUORVANE_PARSE_CORE_ARGUMENT_TYPE_H

#include <quorvane/parse/core/export.h>

#include <string>

namespace quorvane {

class parameter_type;

enum argument_type : int {
  argument_type_null = 0,
  argument_type_derived = 1,
  argument_type_int = 2,
  argument_type_bool = 3,
  argument_type_logical = 4,
  argument_type_double = 5,
  argument_type_string = 6,
  argument_type_binary = 7,
  argument_type_enumeration = 8,
  argument_type_entity_instance = 9,
  argument_type_empty_aggregate = 10,
  argument_type_aggregate_of_int = 11,
  argument_type_aggregate_of_double = 12,
  argument_type_aggregate_of_string = 13,
  argument_type_aggregate_of_binary = 14,
  argument_type_aggregate_of_entity_instance = 15,
  argument_type_aggregate_of_empty_aggregate = 16,
  argument_type_aggregate_of_aggregate_of_int = 17,
  argument_type_aggregate_of_aggregate_of_double = 18,
  argument_type_aggregate_of_aggregate_of_entity_instance = 19,
  // 20 to 22 are the unresolved-reference kinds of variant_array; they have no name here.
  argument_type_unknown = 23
};

// "NULL", "DERIVED", "INT", ... ; "UNKNOWN" for 20 and above. Static storage.
QUORVANE_PARSE_API char const* argument_type_to_string(argument_type type);

// The kind of a list of `element`; argument_type_unknown when such lists have no kind
// (lists of BOOLEAN, LOGICAL, enumerations, nested strings or binaries, three levels).
QUORVANE_PARSE_API argument_type make_aggregate(argument_type element);

// The kind that values of an attribute of that schema type take. The type must not be
// null. Throws quorvane::exception "Invalid simple type encountered" for the data type
// that ends the simple types' list.
QUORVANE_PARSE_API argument_type from_parameter_type(parameter_type const* type);

// True when every character is '0' or '1' (also for the empty text).
QUORVANE_PARSE_API bool valid_binary_string(std::string const& digits);

}  // namespace quorvane

#endif
