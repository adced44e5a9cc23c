# The geometry plugins the example loads, built from the sources of the test plugins into
# <build>/plugins: the polyhedral test kernel ("poly") and the small geometry schema of the
# iterator tests ("QVGEOM") with its mapping. They are test doubles: real kernels, and
# mappings of real IFC schemas, are plugins a user supplies.
function(example_geometry_plugin target output)
  add_library(${target} MODULE ${ARGN})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${output}
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/plugins")
  target_link_libraries(${target} PRIVATE quorvane_geometry)
endfunction()

set(test_plugins "${PROJECT_SOURCE_DIR}/tests/plugins")
example_geometry_plugin(example_geometry_kernel_poly quorvane_geometry_kernel_poly
  "${test_plugins}/test_kernel/poly_kernel.cpp" "${test_plugins}/test_kernel/plugin.cpp")
target_compile_definitions(example_geometry_kernel_poly PRIVATE POLY_KERNEL_NAME="poly")
example_geometry_plugin(example_schema_plugin_qvgeom quorvane_parse_schema_qvgeom
  "${test_plugins}/iterator/geometry_schema.cpp")
target_compile_definitions(example_schema_plugin_qvgeom PRIVATE GEOMETRY_SCHEMA_NAME="QVGEOM")
example_geometry_plugin(example_geometry_mapping_qvgeom quorvane_geometry_mapping_qvgeom
  "${test_plugins}/iterator/geometry_mapping.cpp")
target_compile_definitions(example_geometry_mapping_qvgeom PRIVATE GEOMETRY_SCHEMA_NAME="QVGEOM")

set(QUORVANE_EXAMPLE_GEOMETRY_PLUGINS example_geometry_kernel_poly example_schema_plugin_qvgeom
  example_geometry_mapping_qvgeom)
