// The built-in schema "HEADER_SECTION_SCHEMA" that describes the three header
// instances of a step file (file_description, file_name, file_schema) and its two
// defined types (schema_name, time_stamp_text).
//
// Ownership: a static owner inside the parse library keeps the built schema until
// clear_schema or library unload. HEADER_SECTION_SCHEMA_types borrows from it and is
// valid only while the schema is built (call get_schema first).
//
// Threads: get_schema may be called from several threads at once; the first call builds
// the schema once, under the schema registry's lock. clear_schema must not race with any
// use of the schema; once built, the schema is read-only and may be read from any thread.
#ifndef QUORVANE_PARSE_CORE_HEADER_SECTION_SCHEMA_H
#define QUORVANE_PARSE_CORE_HEADER_SECTION_SCHEMA_H

#include <quorvane/parse/core/export.h>
#include <quorvane/parse/core/schema.h>

// The declarations of the built schema by index: 0 file_description, 1 file_name,
// 2 file_schema, 3 schema_name, 4 time_stamp_text. Refilled by every build.
extern QUORVANE_PARSE_API quorvane::declaration const* HEADER_SECTION_SCHEMA_types[5];

// Builds a new header section schema (the caller owns it) and refills
// HEADER_SECTION_SCHEMA_types; the schema registers itself with the schema registry.
QUORVANE_PARSE_API quorvane::schema_definition* HEADER_SECTION_SCHEMA_populate_schema();

namespace Header_section_schema {

// "HEADER_SECTION_SCHEMA".
extern QUORVANE_PARSE_API char const* const Identifier;

// The built schema, building it on the first call (or the first after clear_schema).
QUORVANE_PARSE_API quorvane::schema_definition const& get_schema();

// Deletes the built schema, if any, and empties HEADER_SECTION_SCHEMA_types. A schema
// registry entry that cached it must be cleared too (the registry's clear does so).
QUORVANE_PARSE_API void clear_schema();

}  // namespace Header_section_schema

#endif
