// Builds a schema from tables written in EXPRESS notation: defined types, enumerations,
// selects, entities with their explicit attributes ("Name : [OPTIONAL] type", a type
// being [LIST|SET|BAG|ARRAY [lower:upper] OF [UNIQUE]]... then a simple type or a
// declared name) and inverse attributes. The test schema is written as such tables; the
// benchmarks' IFC4 schema is read into them from the published EXPRESS file.
//
// Table order: a defined type after the defined types it names, a select after the
// selects it names, a supertype before its subtypes. Not thread-safe while building.
#ifndef QUORVANE_TESTS_SUPPORT_SCHEMA_BUILDER_H
#define QUORVANE_TESTS_SUPPORT_SCHEMA_BUILDER_H

#include <quorvane/parse/core/schema.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace test {

struct type_row {
  char const* name;
  char const* underlying;  // a simple type or a declared type name
};

struct enumeration_row {
  char const* name;
  std::vector<std::string> items;
};

struct select_row {
  char const* name;
  std::vector<char const*> members;
};

struct entity_row {
  char const* name;
  bool is_abstract;
  char const* supertype;  // null for a root entity
  // "Name : [OPTIONAL] type"
  std::vector<char const*> attributes;
  // Positions of the full attribute list that this entity redeclares as derived.
  std::vector<std::size_t> derived;
};

struct inverse_row {
  char const* entity;
  char const* name;
  int aggregate_kind;
  int lower;
  int upper;
  char const* of_entity;
  char const* for_attribute;
};

// The tables of one schema; the rows and the texts they point to outlive the build.
struct schema_tables {
  std::vector<type_row> const& types;
  std::vector<enumeration_row> const& enumerations;
  std::vector<select_row> const& selects;
  std::vector<entity_row> const& entities;
  std::vector<inverse_row> const& inverses;
};

// A new schema named `name` made of the tables; it registers itself under that name like
// every schema. Throws std::logic_error for a type name the tables do not declare, and
// std::out_of_range for a name of a supertype, select member or inverse entity that
// they do not declare.
std::unique_ptr<schema_definition> build_schema(std::string const& name, schema_tables const& tables);

}  // namespace test
}  // namespace quorvane

#endif
