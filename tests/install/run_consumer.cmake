# Builds and runs the consumer project against this build, as a user's project would:
#   MODE=package       installs BUILD_DIR into WORK_DIR/prefix, checks the installed tree,
#                      then finds the package with find_package and quorvane.pc;
#   MODE=subdirectory  adds SOURCE_DIR to the consumer through add_subdirectory.
# Other inputs: GENERATOR, CXX_COMPILER, COMPILER_LAUNCHER, BUILD_TYPE, LIBDIR,
# SANITIZE_FLAGS (passed to the consumer so that it links the sanitizer runtimes the
# libraries were built with), INTERNAL_HEADERS (comma-separated), SAMPLE, HEADERS_ALONE
# (whether the package's consumer compiles each installed header alone).
cmake_minimum_required(VERSION 3.21)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}\n${err}")
  endif()
  message(STATUS "${what}: ok\n${out}")
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
set(build "${WORK_DIR}/build")

set(configure "${CMAKE_COMMAND}" -S "${CMAKE_CURRENT_LIST_DIR}/consumer" -B "${build}"
  -G "${GENERATOR}" "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
  "-DQUORVANE_CONSUMER_MODE=${MODE}" "-DQUORVANE_CONSUMER_HEADERS_ALONE=${HEADERS_ALONE}")
if(COMPILER_LAUNCHER)
  list(APPEND configure "-DCMAKE_CXX_COMPILER_LAUNCHER=${COMPILER_LAUNCHER}")
endif()
if(SANITIZE_FLAGS)
  foreach(flags CMAKE_CXX_FLAGS CMAKE_EXE_LINKER_FLAGS CMAKE_SHARED_LINKER_FLAGS
                CMAKE_MODULE_LINKER_FLAGS)
    list(APPEND configure "-D${flags}=${SANITIZE_FLAGS}")
  endforeach()
endif()

if(MODE STREQUAL "subdirectory")
  run("configure with add_subdirectory" ${configure} "-DQUORVANE_CHECKOUT=${SOURCE_DIR}")
  # Only the plugin library is built: the parse and geometry headers are compiled, not
  # linked, to keep the test quick.
  run("build" "${CMAKE_COMMAND}" --build "${build}" --target plugin_consumer model_objects)
  run("plugin_consumer" "${build}/plugin_consumer" "${build}/plugins")
  return()
endif()

run("install" "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}" --config "${BUILD_TYPE}")

# The installed tree: versioned libraries, the package files, the example plugin in its
# folder of example plugins and nowhere the default search path looks, and headers that
# never name a header left out.
set(example_plugins "${LIBDIR}/quorvane/example-plugins")
if(EXISTS "${prefix}/${LIBDIR}/quorvane_parse_schema_ifc4.so")
  message(FATAL_ERROR "the example schema plugin is installed beside the libraries")
endif()
foreach(expected
    "${LIBDIR}/libquorvane_plugin.so.${SOVERSION}" "${LIBDIR}/libquorvane_parse.so.${SOVERSION}"
    "${LIBDIR}/libquorvane_geometry.so.${SOVERSION}" "${example_plugins}/quorvane_parse_schema_ifc4.so"
    "${LIBDIR}/cmake/quorvane/quorvaneConfig.cmake"
    "${LIBDIR}/cmake/quorvane/quorvaneConfigVersion.cmake"
    "${LIBDIR}/pkgconfig/quorvane.pc"
    include/quorvane/plugin/module.h include/quorvane/parse/model/file.h
    include/quorvane/geometry/taxonomy/item.h)
  if(NOT EXISTS "${prefix}/${expected}")
    message(FATAL_ERROR "not installed: ${expected}")
  endif()
endforeach()
# Before 1.0 every minor release may change exported layouts, so the soname carries
# major.minor of the installed package's version: a program built against another minor
# release is refused by the loader instead of running on the wrong layout.
file(STRINGS "${prefix}/${LIBDIR}/cmake/quorvane/quorvaneConfigVersion.cmake" version_line
  REGEX "^set\\(PACKAGE_VERSION \"[0-9.]+\"\\)")
string(REGEX MATCH "([0-9]+)\\.([0-9]+)\\.[0-9]+" _ "${version_line}")
if(CMAKE_MATCH_1 STREQUAL "0")
  set(expected_soversion "0.${CMAKE_MATCH_2}")
else()
  set(expected_soversion "${CMAKE_MATCH_1}")
endif()
if(NOT expected_soversion STREQUAL SOVERSION)
  message(FATAL_ERROR "package version '${version_line}' but soname version ${SOVERSION}")
endif()
find_program(READELF readelf REQUIRED)
foreach(library plugin parse geometry)
  execute_process(COMMAND "${READELF}" -d "${prefix}/${LIBDIR}/libquorvane_${library}.so"
    OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
  string(REGEX MATCH "Library soname: \\[([^]]+)\\]" _ "${dynamic}")
  if(failed OR NOT CMAKE_MATCH_1 STREQUAL "libquorvane_${library}.so.${expected_soversion}")
    message(FATAL_ERROR "libquorvane_${library}.so has soname '${CMAKE_MATCH_1}', "
      "expected libquorvane_${library}.so.${expected_soversion}")
  endif()
endforeach()

string(REPLACE "," ";" internal "${INTERNAL_HEADERS}")
foreach(header IN LISTS internal)
  if(EXISTS "${prefix}/include/quorvane/${header}")
    message(FATAL_ERROR "internal header installed: ${header}")
  endif()
endforeach()
file(GLOB_RECURSE installed RELATIVE "${prefix}/include" "${prefix}/include/*")
foreach(header IN LISTS installed)
  if(NOT header MATCHES "^quorvane/(plugin|parse/[a-z]+|geometry/[a-z]+)/[a-z0-9_]+\\.h$")
    message(FATAL_ERROR "unexpected file installed: include/${header}")
  endif()
  file(STRINGS "${prefix}/include/${header}" includes REGEX "^#include <quorvane/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include <([^>]+)>.*" "\\1" included "${line}")
    if(NOT EXISTS "${prefix}/include/${included}")
      message(FATAL_ERROR "${header} includes ${included}, which is not installed")
    endif()
    list(APPEND "includes of ${header}" "${included}")
  endforeach()
endforeach()
# Every header includes the standard check, itself or through another header, so that a
# program below C++17 is told so whichever header it includes.
set(standard_check quorvane/plugin/cxx_standard.h)
set(checked "${standard_check}")
set(unchecked "${installed}")
list(REMOVE_ITEM unchecked ${checked})
set(progress TRUE)
while(progress)
  set(progress FALSE)
  foreach(header IN LISTS unchecked)
    foreach(included IN LISTS "includes of ${header}")
      if(included IN_LIST checked)
        list(APPEND checked "${header}")
        list(REMOVE_ITEM unchecked "${header}")
        set(progress TRUE)
        break()
      endif()
    endforeach()
  endforeach()
endwhile()
if(NOT standard_check IN_LIST installed OR unchecked)
  message(FATAL_ERROR "headers that do not include ${standard_check}: ${unchecked}")
endif()

run("configure with find_package" "${CMAKE_COMMAND}" -E env
  "PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig" ${configure} "-DCMAKE_PREFIX_PATH=${prefix}")
run("build" "${CMAKE_COMMAND}" --build "${build}")
run("plugin_consumer" "${build}/plugin_consumer" "${build}/plugins" "${prefix}/${example_plugins}")
run("plugin_consumer_pc" "${build}/plugin_consumer_pc" "${build}/plugins"
  "${prefix}/${example_plugins}")
run("model_consumer" "${build}/model_consumer" "${prefix}/${example_plugins}" "${SAMPLE}")
run("span_consumer" "${build}/span_consumer")
run("span_consumer_pc" "${build}/span_consumer_pc")

# The command a user without CMake writes, `<compiler> -std=<standard> $(pkg-config
# --cflags quorvane)`, compiled only: C++17 and later compile at the standard asked for;
# below C++17 the headers refuse with their own message, before any other error.
find_program(PKG_CONFIG pkg-config REQUIRED)
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env "PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig"
          "${PKG_CONFIG}" --cflags quorvane
  RESULT_VARIABLE failed OUTPUT_VARIABLE cflags OUTPUT_STRIP_TRAILING_WHITESPACE)
if(failed)
  message(FATAL_ERROR "pkg-config --cflags quorvane failed (${failed})")
endif()
separate_arguments(cflags UNIX_COMMAND "${cflags}")
set(refusal "quorvane's headers need C++17 or later: compile with -std=c++17 or a later standard")
# name:standard:source:expected
set(command_rows
  cxx11_refused:c++11:plugin_consumer.cpp:refused
  cxx14_refused:c++14:plugin_consumer.cpp:refused
  cxx17:c++17:plugin_consumer.cpp:compiles
  cxx20_span:c++20:span_consumer.cpp:compiles)
foreach(row IN LISTS command_rows)
  string(REPLACE ":" ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 standard)
  list(GET row 2 source)
  list(GET row 3 expected)
  execute_process(
    COMMAND "${CXX_COMPILER}" "-std=${standard}" ${cflags} -Wall -Wextra -Werror -fsyntax-only
            "${CMAKE_CURRENT_LIST_DIR}/consumer/${source}"
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expected STREQUAL "compiles")
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "pkg-config row ${name}: -std=${standard} does not compile:\n${err}")
    endif()
  else()
    string(REGEX MATCH "[^\n]*error:[^\n]*" first_error "${err}")
    string(FIND "${first_error}" "${refusal}" at)
    if(result EQUAL 0 OR at EQUAL -1)
      message(FATAL_ERROR "pkg-config row ${name}: -std=${standard} must fail first with "
        "\"${refusal}\", got (${result}):\n${err}")
    endif()
  endif()
  message(STATUS "pkg-config row ${name}: ${expected} as expected")
endforeach()
