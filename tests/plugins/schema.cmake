# Schema plugins built from one source; each variant differs only in its definitions.
# quorvane_parse_schema_ifc4 serves the test schema as IFC4 to any test that points the
# plugin search path here; the schema_variant_* files are copied by the registry tests
# under the plugin file names they need.
function(quorvane_schema_plugin target)
  add_library(${target} MODULE "${CMAKE_CURRENT_SOURCE_DIR}/schema_plugin.cpp")
  target_link_libraries(${target} PRIVATE quorvane_test_support)
  target_compile_definitions(${target} PRIVATE ${ARGN})
  quorvane_test_plugin(${target})
endfunction()

quorvane_schema_plugin(quorvane_parse_schema_ifc4 TEST_SCHEMA_NAME="IFC4")
quorvane_schema_plugin(schema_variant_valid TEST_SCHEMA_NAME="QVTEST")
quorvane_schema_plugin(schema_variant_global TEST_SCHEMA_NAME="QVGLOBAL")
# Bound process-wide by one test only, in a child process of its own.
quorvane_schema_plugin(schema_variant_copy TEST_SCHEMA_NAME="QVCOPY")
# The same for the tests that read models after a load of every schema plugin bound a
# copy of QVSERVED whose loader fails first, and that ask the process-wide registry for
# copies of QVSERVED that fail.
quorvane_schema_plugin(schema_variant_served TEST_SCHEMA_NAME="QVSERVED")
quorvane_schema_plugin(schema_variant_other_schema
  TEST_SCHEMA_NAME="QVOTHER" TEST_METADATA_SCHEMA="QVOTHER")
quorvane_schema_plugin(schema_variant_wrong_kind
  TEST_SCHEMA_NAME="QVTEST" TEST_PLUGIN_KIND=quorvane::plugin::kernel)
quorvane_schema_plugin(schema_variant_registration_throws
  TEST_SCHEMA_NAME="QVTEST" TEST_REGISTRATION_THROWS)
quorvane_schema_plugin(schema_variant_registration_throws_int
  TEST_SCHEMA_NAME="QVTEST" TEST_REGISTRATION_THROWS_INT)
quorvane_schema_plugin(schema_variant_registration_data
  TEST_SCHEMA_NAME="QVTEST" TEST_REGISTRATION_HOLDS_DATA)
quorvane_schema_plugin(schema_variant_registration_foreign
  TEST_SCHEMA_NAME="QVTEST" TEST_REGISTRATION_HOLDS_FOREIGN)
# Named and described as QVTEST, but its registration binds another schema.
quorvane_schema_plugin(schema_variant_another_schema
  TEST_SCHEMA_NAME="QVELSEWHERE" TEST_METADATA_SCHEMA="QVTEST")
# Loaders that fail, of the test schema and of QVSERVED.
foreach(schema_variant "QVTEST;schema_variant_" "QVSERVED;schema_variant_served_")
  list(GET schema_variant 0 schema)
  list(GET schema_variant 1 variant)
  quorvane_schema_plugin(${variant}loader_throws
    TEST_SCHEMA_NAME="${schema}" TEST_LOADER_FAILS_ON_CALL=1)
  quorvane_schema_plugin(${variant}loader_throws_int
    TEST_SCHEMA_NAME="${schema}" TEST_LOADER_THROWS_INT)
  quorvane_schema_plugin(${variant}loader_null TEST_SCHEMA_NAME="${schema}" TEST_LOADER_GIVES_NULL)
  quorvane_schema_plugin(${variant}loader_throws_later
    TEST_SCHEMA_NAME="${schema}" TEST_LOADER_FAILS_ON_CALL=2)
endforeach()
quorvane_schema_plugin(schema_variant_clearer_throws_int
  TEST_SCHEMA_NAME="QVTEST" TEST_SECOND_SCHEMA="QVTEST_SECOND" TEST_CLEARER_THROWS_INT)
quorvane_schema_plugin(schema_variant_binds_nothing
  TEST_SCHEMA_NAME="QVTEST" TEST_BINDS_NOTHING)
quorvane_schema_plugin(schema_variant_other_layout
  TEST_SCHEMA_NAME="QVTEST" TEST_LAYOUT_VERSION="0.1")
quorvane_schema_plugin(schema_variant_no_registration
  TEST_SCHEMA_NAME="QVTEST" TEST_NO_REGISTRATION)
quorvane_schema_plugin(schema_variant_null_registration
  TEST_SCHEMA_NAME="QVTEST" TEST_NULL_REGISTRATION)
quorvane_schema_plugin(schema_variant_two_schemas
  TEST_SCHEMA_NAME="QVTEST" TEST_SECOND_SCHEMA="QVTEST_SECOND")
quorvane_schema_plugin(schema_variant_dotted TEST_SCHEMA_NAME="QVTEST.SO")
quorvane_schema_plugin(schema_variant_registration_function
  TEST_SCHEMA_NAME="QVTEST" TEST_REGISTRATION_IS_FUNCTION)
# Needs a function that nothing defines: the loader refuses it when every symbol is
# bound at opening.
quorvane_schema_plugin(schema_variant_undefined_dependency
  TEST_SCHEMA_NAME="QVTEST" TEST_UNDEFINED_DEPENDENCY)
