# The schema plugin the example loads: the hand-written test schema served as IFC4,
# built from the same source as the test schema plugins into <build>/plugins. It is a
# small example schema, not IFC4: installed, it goes into a folder of example plugins
# that no default search path looks into, so that it can never shadow a real IFC4
# schema plugin; programs name that folder with set_search_paths.
add_library(example_schema_plugin_ifc4 MODULE
  "${PROJECT_SOURCE_DIR}/tests/plugins/schema_plugin.cpp"
  "${PROJECT_SOURCE_DIR}/tests/support/test_schema.cpp"
  "${PROJECT_SOURCE_DIR}/tests/support/schema_builder.cpp")
target_include_directories(example_schema_plugin_ifc4 PRIVATE "${PROJECT_SOURCE_DIR}/tests")
target_link_libraries(example_schema_plugin_ifc4 PRIVATE quorvane_parse)
target_compile_definitions(example_schema_plugin_ifc4 PRIVATE TEST_SCHEMA_NAME="IFC4")
set_target_properties(example_schema_plugin_ifc4 PROPERTIES
  OUTPUT_NAME quorvane_parse_schema_ifc4
  PREFIX ""
  LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/plugins")
if(QUORVANE_INSTALL)
  # It links the parse library, installed some folders up.
  file(RELATIVE_PATH up "/prefix/${QUORVANE_INSTALL_EXAMPLE_PLUGINDIR}"
    "/prefix/${CMAKE_INSTALL_LIBDIR}")
  set_target_properties(example_schema_plugin_ifc4 PROPERTIES INSTALL_RPATH "$ORIGIN/${up}")
  install(TARGETS example_schema_plugin_ifc4
    LIBRARY DESTINATION "${QUORVANE_INSTALL_EXAMPLE_PLUGINDIR}" COMPONENT runtime)
endif()
