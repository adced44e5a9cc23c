# Kernels for the geometry iterator's tests and benchmarks, built from the polyhedral test
# kernel with a wrapper (iterator/stress_kernel.cpp) that spends processor time per
# conversion ("busy", "heavy"), waits idle per conversion ("slow"), refuses some items by
# throwing ("throwing", "throwingstd", "throwingother") or fails the subtraction of openings
# ("noopenings", "openingsthrow"), or cannot be cloned ("noclone"); fails inside its own
# conversions ("failingimpl"), makes shapes whose triangulation throws ("meshthrows") or
# logs ("meshlogs").

# The kernels are compiled once; each plugin's own source only names its kernel.
if(TARGET quorvane_geometry)
  add_library(quorvane_test_stress_kernel OBJECT "${CMAKE_CURRENT_SOURCE_DIR}/iterator/stress_kernel.cpp")
  target_include_directories(quorvane_test_stress_kernel PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
  target_link_libraries(quorvane_test_stress_kernel PRIVATE quorvane_geometry)
endif()

function(quorvane_stress_kernel stem)
  set(target "quorvane_geometry_kernel_${stem}")
  add_library(${target} MODULE $<TARGET_OBJECTS:quorvane_test_poly_kernel>
    $<TARGET_OBJECTS:quorvane_test_stress_kernel> "${CMAKE_CURRENT_SOURCE_DIR}/iterator/stress_plugin.cpp")
  target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
  target_link_libraries(${target} PRIVATE quorvane_geometry)
  target_compile_definitions(${target} PRIVATE STRESS_KERNEL_NAME="${stem}" ${ARGN})
  quorvane_test_plugin(${target})
endfunction()

if(TARGET quorvane_geometry)
  quorvane_stress_kernel(busy STRESS_BUSY_MICROSECONDS=200)
  quorvane_stress_kernel(heavy STRESS_BUSY_MICROSECONDS=1000)
  quorvane_stress_kernel(slow STRESS_SLEEP_MICROSECONDS=2000)
  quorvane_stress_kernel(throwing STRESS_THROWING=3)
  quorvane_stress_kernel(throwingstd STRESS_THROWING=1)
  quorvane_stress_kernel(throwingother STRESS_THROWING=2)
  quorvane_stress_kernel(noopenings STRESS_OPENINGS_FAIL)
  quorvane_stress_kernel(openingsthrow STRESS_OPENINGS_THROW)
  quorvane_stress_kernel(noclone STRESS_CLONE_THROWS)
  quorvane_stress_kernel(failingimpl STRESS_FAILING_IMPL)
  quorvane_stress_kernel(meshthrows STRESS_MESH=2)
  quorvane_stress_kernel(meshlogs STRESS_MESH=1)
endif()

# A small geometry schema and its mapping (iterator/geometry_schema.cpp,
# iterator/geometry_mapping.cpp), served under a name of their own so that they stay out of
# the way of the test schema's IFC4: QVGEOM, and QVGEOMFAIL whose mapping's task listing
# throws after the first task.
function(quorvane_geometry_schema name)
  string(TOLOWER "${name}" lower)
  add_library(quorvane_parse_schema_${lower} MODULE
    "${CMAKE_CURRENT_SOURCE_DIR}/iterator/geometry_schema.cpp")
  target_link_libraries(quorvane_parse_schema_${lower} PRIVATE quorvane_parse)
  target_compile_definitions(quorvane_parse_schema_${lower} PRIVATE GEOMETRY_SCHEMA_NAME="${name}")
  quorvane_test_plugin(quorvane_parse_schema_${lower})
  add_library(quorvane_geometry_mapping_${lower} MODULE
    "${CMAKE_CURRENT_SOURCE_DIR}/iterator/geometry_mapping.cpp")
  target_link_libraries(quorvane_geometry_mapping_${lower} PRIVATE quorvane_geometry)
  target_compile_definitions(quorvane_geometry_mapping_${lower} PRIVATE
    GEOMETRY_SCHEMA_NAME="${name}" ${ARGN})
  quorvane_test_plugin(quorvane_geometry_mapping_${lower})
endfunction()

if(TARGET quorvane_geometry)
  quorvane_geometry_schema(QVGEOM)
  quorvane_geometry_schema(QVGEOMFAIL MAPPING_TASKS_THROW)
endif()
