// One source for every schema plugin of the tests and of the example; the compile
// definitions choose the variant:
//   TEST_SCHEMA_NAME           name the plugin builds and binds (required)
//   TEST_METADATA_SCHEMA       schema its metadata reports (default TEST_SCHEMA_NAME)
//   TEST_PLUGIN_KIND           kind its metadata reports (default parse_schema)
//   TEST_REGISTRATION_THROWS   the registration function throws
//   TEST_REGISTRATION_THROWS_INT   it throws an int, no std::exception
//   TEST_REGISTRATION_HOLDS_DATA   the registration symbol holds the address of data
//   TEST_REGISTRATION_HOLDS_FOREIGN  it holds a function of another library (the C library)
//   TEST_LOADER_FAILS_ON_CALL  the loader throws on that call (1 for its first) only
//   TEST_LOADER_THROWS_INT     the loader throws an int, no std::exception
//   TEST_LOADER_GIVES_NULL     the loader hands back a null reference
//   TEST_CLEARER_THROWS_INT    the clearer throws an int, no std::exception
//   TEST_NO_REGISTRATION       the registration symbol is missing
//   TEST_NULL_REGISTRATION     the registration symbol holds a null pointer
//   TEST_REGISTRATION_IS_FUNCTION  the registration function itself is exported under
//                              the symbol's name, instead of a pointer to it
//   TEST_UNDEFINED_DEPENDENCY  the registration calls a function that nothing defines
//   TEST_SECOND_SCHEMA         also binds a second schema of that name
//   TEST_SCHEMA_BUILDER        builds the schema instead of the test schema's builder,
//                              declared in TEST_SCHEMA_BUILDER_HEADER (the benchmarks'
//                              IFC4 schema)
//   TEST_BINDS_NOTHING         the registration binds nothing
//   TEST_LAYOUT_VERSION        the interface record reports this layout version
// The counters let tests see how often the plugin's functions ran without mocking it.
#include "support/test_schema.h"
#ifdef TEST_SCHEMA_BUILDER_HEADER
#include TEST_SCHEMA_BUILDER_HEADER
#endif

#include <quorvane/parse/core/schema_registry.h>
#include <quorvane/plugin/abi.h>
#include <quorvane/plugin/export.h>

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

#ifndef TEST_SCHEMA_NAME
#error "TEST_SCHEMA_NAME must name the schema of this plugin"
#endif
#ifndef TEST_METADATA_SCHEMA
#define TEST_METADATA_SCHEMA TEST_SCHEMA_NAME
#endif
#ifndef TEST_SCHEMA_BUILDER
#define TEST_SCHEMA_BUILDER quorvane::test::build_test_schema
#endif
#ifndef TEST_PLUGIN_KIND
#define TEST_PLUGIN_KIND quorvane::plugin::parse_schema
#endif

extern "C" {
QUORVANE_PLUGIN_API int quorvane_test_registration_calls = 0;
QUORVANE_PLUGIN_API int quorvane_test_loader_calls = 0;
QUORVANE_PLUGIN_API int quorvane_test_second_clearer_calls = 0;
}

#ifdef TEST_UNDEFINED_DEPENDENCY
extern "C" void quorvane_test_defined_nowhere();
#endif

namespace {

std::unique_ptr<quorvane::schema_definition> first_schema;
std::unique_ptr<quorvane::schema_definition> second_schema;

// A null reference is what the variant that gives none hands back on purpose.
#ifdef TEST_LOADER_GIVES_NULL
__attribute__((no_sanitize("null", "returns-nonnull-attribute")))
#endif
quorvane::schema_definition const& get_schema() {
  ++quorvane_test_loader_calls;
#ifdef TEST_LOADER_FAILS_ON_CALL
  if (quorvane_test_loader_calls == TEST_LOADER_FAILS_ON_CALL) {
    throw std::runtime_error("loader failed");
  }
#endif
#ifdef TEST_LOADER_THROWS_INT
  throw 42;
#endif
#ifdef TEST_LOADER_GIVES_NULL
  quorvane::schema_definition const* volatile none = nullptr;
  return *none;
#endif
  if (!first_schema) {
    first_schema = TEST_SCHEMA_BUILDER(TEST_SCHEMA_NAME);
  }
  return *first_schema;
}

void clear_schema() {
  first_schema.reset();
#ifdef TEST_CLEARER_THROWS_INT
  throw 7;
#endif
}

#ifdef TEST_SECOND_SCHEMA
quorvane::schema_definition const& get_second_schema() {
  if (!second_schema) {
    second_schema = quorvane::test::build_test_schema(TEST_SECOND_SCHEMA);
  }
  return *second_schema;
}

void clear_second_schema() {
  ++quorvane_test_second_clearer_calls;
  second_schema.reset();
}
#endif

quorvane::plugin::abi_info abi() {
  quorvane::plugin::abi_info info = quorvane::plugin::host_abi(true);
#ifdef TEST_LAYOUT_VERSION
  info.version = TEST_LAYOUT_VERSION;
#endif
  return info;
}

quorvane::plugin::metadata meta() {
  quorvane::plugin::metadata m = quorvane::schema_plugin_metadata(TEST_METADATA_SCHEMA);
  m.kind = TEST_PLUGIN_KIND;
  return m;
}

// Left unexported by the variant without registration symbol.
[[maybe_unused]] void register_schemas(quorvane::schema_registry& registry,
                                       quorvane::plugin::module const& module) {
  ++quorvane_test_registration_calls;
#ifdef TEST_UNDEFINED_DEPENDENCY
  quorvane_test_defined_nowhere();
#endif
#if defined(TEST_REGISTRATION_THROWS)
  throw std::runtime_error("registration failed");
#elif defined(TEST_REGISTRATION_THROWS_INT)
  throw 42;
#endif
#ifdef TEST_BINDS_NOTHING
  (void)registry;
  (void)module;
  return;
#endif
  registry.bind(TEST_SCHEMA_NAME, &get_schema, &clear_schema, module);
#ifdef TEST_SECOND_SCHEMA
  registry.bind(TEST_SECOND_SCHEMA, &get_second_schema, &clear_second_schema, module);
#endif
}

[[maybe_unused]] char const not_code[16] = "no code at all";

}  // namespace

extern "C" {
QUORVANE_PLUGIN_API quorvane::plugin::abi_function quorvane_plugin_abi_v2 = &abi;
QUORVANE_PLUGIN_API quorvane::plugin::metadata_function quorvane_plugin_metadata_v1 = &meta;
#if defined(TEST_NULL_REGISTRATION)
QUORVANE_PLUGIN_API quorvane::schema_registry::registration_function
    quorvane_register_schema_plugin_v1 = nullptr;
#elif defined(TEST_REGISTRATION_HOLDS_DATA)
QUORVANE_PLUGIN_API quorvane::schema_registry::registration_function
    quorvane_register_schema_plugin_v1 =
        reinterpret_cast<quorvane::schema_registry::registration_function>(
            reinterpret_cast<std::uintptr_t>(not_code));
#elif defined(TEST_REGISTRATION_HOLDS_FOREIGN)
QUORVANE_PLUGIN_API quorvane::schema_registry::registration_function
    quorvane_register_schema_plugin_v1 =
        reinterpret_cast<quorvane::schema_registry::registration_function>(
            reinterpret_cast<std::uintptr_t>(&::getpid));
#elif defined(TEST_REGISTRATION_IS_FUNCTION)
QUORVANE_PLUGIN_API void quorvane_register_schema_plugin_v1(quorvane::schema_registry& registry,
                                                            quorvane::plugin::module const& module) {
  register_schemas(registry, module);
}
#elif !defined(TEST_NO_REGISTRATION)
QUORVANE_PLUGIN_API quorvane::schema_registry::registration_function
    quorvane_register_schema_plugin_v1 = &register_schemas;
#endif
}
