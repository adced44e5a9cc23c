# The schema plugin the example loads: the hand-written test schema served as IFC4,
# built from the same source as the test schema plugins into <build>/plugins. It is
# installed beside the libraries, where the schema registry looks by default, so a
# program linked against an installation opens IFC4 files without configuring paths.
add_library(example_schema_plugin_ifc4 MODULE
  "${PROJECT_SOURCE_DIR}/tests/plugins/schema_plugin.cpp"
  "${PROJECT_SOURCE_DIR}/tests/support/test_schema.cpp")
target_include_directories(example_schema_plugin_ifc4 PRIVATE "${PROJECT_SOURCE_DIR}/tests")
target_link_libraries(example_schema_plugin_ifc4 PRIVATE quorvane_parse)
target_compile_definitions(example_schema_plugin_ifc4 PRIVATE TEST_SCHEMA_NAME="IFC4")
set_target_properties(example_schema_plugin_ifc4 PROPERTIES
  OUTPUT_NAME quorvane_parse_schema_ifc4
  PREFIX ""
  LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/plugins"
  # Installed beside the libraries it links, so it loads into any host.
  INSTALL_RPATH "$ORIGIN")
if(QUORVANE_INSTALL)
  install(TARGETS example_schema_plugin_ifc4
    LIBRARY DESTINATION "${QUORVANE_INSTALL_PLUGINDIR}" COMPONENT runtime)
endif()
