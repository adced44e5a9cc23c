// How deep step text may nest: the parentheses an instance's attribute list may hold at
// once, its own included. The reader refuses deeper instances, so the attribute setters
// and the writer keep values to the same bound: what is written reads back. Stateless;
// may be used from any thread.
#ifndef QUORVANE_PARSE_CORE_NESTING_DEPTH_H
#define QUORVANE_PARSE_CORE_NESTING_DEPTH_H

#include <quorvane/parse/core/argument_type.h>

#include <cstddef>

namespace quorvane {

// IFC files nest three or four deep; the bound keeps a hostile file from making the
// parser (and anything that walks the values afterwards) go arbitrarily deep.
constexpr std::size_t max_nesting_depth = 256;

// The parentheses a value of that kind opens when written, not counting what the
// instances it refers to open when written in place (typed values).
constexpr std::size_t written_parentheses(int kind) {
  switch (kind) {
    case argument_type_empty_aggregate:
    case argument_type_aggregate_of_int:
    case argument_type_aggregate_of_double:
    case argument_type_aggregate_of_string:
    case argument_type_aggregate_of_binary:
    case argument_type_aggregate_of_entity_instance:
    case argument_type_aggregate_of_empty_aggregate:
      return 1;
    case argument_type_aggregate_of_aggregate_of_int:
    case argument_type_aggregate_of_aggregate_of_double:
    case argument_type_aggregate_of_aggregate_of_entity_instance:
      return 2;
    default:
      return 0;
  }
}

}  // namespace quorvane

#endif
