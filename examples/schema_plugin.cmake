# The schema plugin the example loads: the hand-written test schema served as IFC4,
# built from the same source as the test schema plugins into <build>/plugins.
add_library(example_schema_plugin_ifc4 MODULE
  "${CMAKE_SOURCE_DIR}/tests/plugins/schema_plugin.cpp"
  "${CMAKE_SOURCE_DIR}/tests/support/test_schema.cpp")
target_include_directories(example_schema_plugin_ifc4 PRIVATE "${CMAKE_SOURCE_DIR}/tests")
target_link_libraries(example_schema_plugin_ifc4 PRIVATE quorvane_parse)
target_compile_definitions(example_schema_plugin_ifc4 PRIVATE TEST_SCHEMA_NAME="IFC4")
set_target_properties(example_schema_plugin_ifc4 PROPERTIES
  OUTPUT_NAME quorvane_parse_schema_ifc4
  PREFIX ""
  LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/plugins")
