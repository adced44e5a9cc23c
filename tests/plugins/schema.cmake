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
quorvane_schema_plugin(schema_variant_other_schema
  TEST_SCHEMA_NAME="QVOTHER" TEST_METADATA_SCHEMA="QVOTHER")
quorvane_schema_plugin(schema_variant_wrong_kind
  TEST_SCHEMA_NAME="QVTEST" TEST_PLUGIN_KIND=quorvane::plugin::kernel)
quorvane_schema_plugin(schema_variant_registration_throws
  TEST_SCHEMA_NAME="QVTEST" TEST_REGISTRATION_THROWS)
quorvane_schema_plugin(schema_variant_loader_throws
  TEST_SCHEMA_NAME="QVTEST" TEST_LOADER_THROWS_ONCE)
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
