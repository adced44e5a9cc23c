// A small hand-written schema with IFC names and the exact attribute order of IFC4
// (ADD2 TC1) for the entities it declares: the IfcRoot > IfcProduct > IfcWall chain,
// properties and their relationship, projects and contexts with their unit assignment,
// SI and conversion-based units with their enumerations and measures, points,
// directions, loops, point lists, curves, B-spline surfaces and textures, the defined
// types they use and the IfcValue selects of typed values. Selects list only the
// members declared here.
// Declarations the sample files reference but this schema leaves out are either
// absent (the reader drops their instances) or, for IfcOwnerHistory and
// IfcProductRepresentation, declared without attributes so references keep a type.
//
// Used by the tests in-process and by the test schema plugins (compiled into them).
// Not thread-safe while building; a built schema is read-only like any other.
#ifndef QUORVANE_TESTS_SUPPORT_TEST_SCHEMA_H
#define QUORVANE_TESTS_SUPPORT_TEST_SCHEMA_H

#include <quorvane/parse/core/schema.h>

#include <memory>
#include <string>

namespace quorvane {
namespace test {

// Builds a new copy of the test schema named `name`; the caller owns it. Like every
// schema, it registers itself in the schema registry under that name.
std::unique_ptr<schema_definition> build_test_schema(std::string const& name = "IFC4");

// One copy named "IFC4", built on first use and kept until the program ends.
schema_definition const& test_schema();

// The declaration of that name in test_schema(); throws quorvane::exception when it
// declares none.
inline declaration const* decl(char const* name) { return test_schema().declaration_by_name(name); }

}  // namespace test
}  // namespace quorvane

#endif
