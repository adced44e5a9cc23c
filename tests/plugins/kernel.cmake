# Test kernels built from one polyhedral kernel (test_kernel/): each variant differs only
# in its definitions. quorvane_test_kernel(<file stem> <definitions...>) adds one more,
# for fragments of other areas that need a kernel of another name.
#   poly       converts polygonal geometry; no booleans
#   Poly-Test  the same under a name with a dash and mixed case; claims boolean support
#   null       converts nothing (a hybrid kernel's first part)
# The kernel itself takes no definitions: it is compiled once for all the kernel plugins
# here and in iterator.cmake.
if(TARGET quorvane_geometry)
  add_library(quorvane_test_poly_kernel OBJECT "${CMAKE_CURRENT_SOURCE_DIR}/test_kernel/poly_kernel.cpp")
  target_link_libraries(quorvane_test_poly_kernel PRIVATE quorvane_geometry)
endif()

function(quorvane_test_kernel stem)
  set(target "quorvane_geometry_kernel_${stem}")
  add_library(${target} MODULE $<TARGET_OBJECTS:quorvane_test_poly_kernel>
    "${CMAKE_CURRENT_SOURCE_DIR}/test_kernel/plugin.cpp")
  target_link_libraries(${target} PRIVATE quorvane_geometry)
  target_compile_definitions(${target} PRIVATE ${ARGN})
  quorvane_test_plugin(${target})
endfunction()

if(TARGET quorvane_geometry)
  quorvane_test_kernel(poly POLY_KERNEL_NAME="poly")
  quorvane_test_kernel(polytest POLY_KERNEL_NAME="Poly-Test" POLY_KERNEL_BOOLEANS)
  quorvane_test_kernel(null POLY_KERNEL_NAME="null" POLY_KERNEL_CONVERTS_NOTHING)
endif()
