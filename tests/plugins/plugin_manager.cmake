# Plugin-manager test plugins: one source, many variants. They go into a folder of
# their own below the test plugin directory so that scans by other hosts' tests never
# meet the deliberately broken ones.
set(plugin_manager_dir "${QUORVANE_TEST_PLUGIN_DIR}/plugin_manager")

function(plugin_manager_test_plugin name)
  set(target "plugin_manager_${name}")
  add_library(${target} MODULE "${CMAKE_CURRENT_SOURCE_DIR}/plugin_manager/test_plugin.cpp")
  target_include_directories(${target} PRIVATE "${QUORVANE_INCLUDE_ROOT}")
  target_compile_definitions(${target} PRIVATE ${ARGN})
  # Unique symbols would pin the library in memory; the tests watch it being closed.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fno-gnu-unique)
  endif()
  quorvane_test_plugin(${target})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "quorvane_${name}"
    LIBRARY_OUTPUT_DIRECTORY "${plugin_manager_dir}")
endfunction()

plugin_manager_test_plugin(kernel_valid)
plugin_manager_test_plugin(parse_schema_pmtest
  QUORVANE_TP_KIND=0 QUORVANE_TP_ID="parse_schema_pmtest" QUORVANE_TP_SCHEMA="PMTEST")
plugin_manager_test_plugin(document_serializer_svg
  QUORVANE_TP_KIND=4 QUORVANE_TP_ID="document_serializer_svg" QUORVANE_TP_FORMAT="svg")
# Named like a kernel but of a kind no host of this system serves.
plugin_manager_test_plugin(kernel_linework
  QUORVANE_TP_KIND=7 QUORVANE_TP_ID="linework_processing_outline")
plugin_manager_test_plugin(kernel_other_version QUORVANE_TP_VERSION="99.4.2-other")
plugin_manager_test_plugin(kernel_api1 QUORVANE_TP_API=1)
plugin_manager_test_plugin(kernel_unsafe QUORVANE_TP_SAFE_INSTANCE=false)
plugin_manager_test_plugin(kernel_other_compiler QUORVANE_TP_COMPILER="othercc")
plugin_manager_test_plugin(kernel_no_abi QUORVANE_TP_OMIT_ABI)
plugin_manager_test_plugin(kernel_no_metadata QUORVANE_TP_OMIT_METADATA)
plugin_manager_test_plugin(kernel_null_abi QUORVANE_TP_NULL_ABI)
plugin_manager_test_plugin(kernel_null_metadata QUORVANE_TP_NULL_METADATA)
plugin_manager_test_plugin(kernel_abi_function QUORVANE_TP_ABI_IS_FUNCTION)
plugin_manager_test_plugin(kernel_metadata_function QUORVANE_TP_METADATA_IS_FUNCTION)
plugin_manager_test_plugin(kernel_padded_records QUORVANE_TP_PADDED_RECORDS)
plugin_manager_test_plugin(kernel_small_metadata QUORVANE_TP_SMALL_METADATA)
plugin_manager_test_plugin(kernel_small_padded_metadata QUORVANE_TP_SMALL_METADATA_PADDED)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(plugin_manager_kernel_small_padded_metadata PRIVATE -fno-toplevel-reorder)
endif()
plugin_manager_test_plugin(kernel_metadata_text QUORVANE_TP_METADATA_IS_TEXT)
plugin_manager_test_plugin(kernel_abi_data QUORVANE_TP_ABI_HOLDS_DATA)
# Built against an earlier release whose plugin library it finds beside it: that
# library's soname is not the host's, so both are loaded.
add_library(plugin_manager_earlier_release SHARED
  "${CMAKE_CURRENT_SOURCE_DIR}/plugin_manager/earlier_release.cpp")
target_include_directories(plugin_manager_earlier_release PRIVATE "${QUORVANE_INCLUDE_ROOT}")
set_target_properties(plugin_manager_earlier_release PROPERTIES
  OUTPUT_NAME quorvane_plugin VERSION 0.1.0 SOVERSION 0
  LIBRARY_OUTPUT_DIRECTORY "${plugin_manager_dir}/earlier")
plugin_manager_test_plugin(kernel_earlier_release QUORVANE_TP_ABI_OF_LIBRARY)
target_link_libraries(plugin_manager_kernel_earlier_release PRIVATE plugin_manager_earlier_release)
plugin_manager_test_plugin(kernel_abi_throws QUORVANE_TP_THROW_IN_ABI)
plugin_manager_test_plugin(kernel_metadata_throws QUORVANE_TP_THROW_IN_METADATA)

# The tests need the installation library directory the plugin library was built with.
get_target_property(plugin_manager_defs quorvane_plugin COMPILE_DEFINITIONS)
set(plugin_manager_library_dir "")
foreach(def IN LISTS plugin_manager_defs)
  if(def MATCHES "^QUORVANE_PLUGIN_LIBRARY_DIR=\"?([^\"]*)\"?$")
    set(plugin_manager_library_dir "${CMAKE_MATCH_1}")
  endif()
endforeach()
file(WRITE "${plugin_manager_dir}/library_dir.txt" "${plugin_manager_library_dir}")
