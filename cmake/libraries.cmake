# The three deliverables. Sources are collected per subsystem folder, so adding a
# header/source pair to a folder needs no edit here.
function(quorvane_sources out)
  set(files)
  foreach(dir IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${dir}/*.cpp")
    list(APPEND files ${found})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# `name` is the target (quorvane_parse), `short` the name it has in the package
# (quorvane::parse), `define` the macro that tells the export header it builds the library.
function(quorvane_library name short define)
  add_library(quorvane::${short} ALIAS ${name})
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${QUORVANE_INCLUDE_ROOT}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  # The public headers use std::filesystem, std::variant and std::optional. A minimum:
  # a program that asks for a later standard is compiled at its own.
  target_compile_features(${name} PUBLIC cxx_std_17)
  target_compile_definitions(${name} PRIVATE ${define})
  # Thread-local state in a shared library is reached through descriptors, which cost a
  # few instructions per access instead of a call into the dynamic loader; the readers'
  # per-thread scratch and allocation state are touched for every instance. (A GCC
  # option; clang keeps its default model.)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
    target_compile_options(${name} PRIVATE -mtls-dialect=gnu2)
  endif()
  set_target_properties(${name} PROPERTIES
    EXPORT_NAME ${short}
    # Installed libraries find each other in their own directory, wherever the prefix.
    INSTALL_RPATH "$ORIGIN"
    VERSION ${PROJECT_VERSION} SOVERSION ${QUORVANE_SOVERSION}
    LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/lib")
endfunction()

quorvane_sources(plugin_sources plugin)
add_library(quorvane_plugin SHARED ${plugin_sources} ${PROJECT_SOURCE_DIR}/plugin/export.h)
set_target_properties(quorvane_plugin PROPERTIES LINKER_LANGUAGE CXX)
quorvane_library(quorvane_plugin plugin QUORVANE_PLUGIN_BUILDING)
# Plugins are installed beside the libraries; the plugin library also looks there when
# the library it serves was loaded from elsewhere.
target_compile_definitions(quorvane_plugin PRIVATE
  QUORVANE_PLUGIN_LIBRARY_DIR="${CMAKE_INSTALL_FULL_LIBDIR}")
# module.h hands out boost::dll libraries taking std::filesystem paths: every program
# that includes it must see the same choice, or it calls boost::filesystem symbols that
# nothing defines.
target_compile_definitions(quorvane_plugin PUBLIC BOOST_DLL_USE_STD_FS)
target_link_libraries(quorvane_plugin PUBLIC Boost::headers PRIVATE ${CMAKE_DL_LIBS})

quorvane_sources(parse_sources parse/core parse/spf parse/model parse/kvstore)
add_library(quorvane_parse SHARED ${parse_sources})
quorvane_library(quorvane_parse parse QUORVANE_PARSE_BUILDING)
# The parse library names its release and the source revision it was built from, where
# git can tell (version.cpp says "unknown" otherwise).
set_property(SOURCE "${PROJECT_SOURCE_DIR}/parse/model/version.cpp" APPEND PROPERTY
  COMPILE_DEFINITIONS QUORVANE_RELEASE_TEXT="${PROJECT_VERSION}")
execute_process(COMMAND git rev-parse --short HEAD
  WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE QUORVANE_REVISION
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE revision_failed)
if(NOT revision_failed AND QUORVANE_REVISION)
  set_property(SOURCE "${PROJECT_SOURCE_DIR}/parse/model/version.cpp" APPEND PROPERTY
    COMPILE_DEFINITIONS QUORVANE_REVISION_TEXT="${QUORVANE_REVISION}")
endif()
target_link_libraries(quorvane_parse
  PUBLIC quorvane_plugin Boost::headers Threads::Threads
  PRIVATE ${QUORVANE_ROCKSDB} ${ZSTD_LIBRARY})
# The reader's steps call each other for every instance and every token; as exported
# functions they would go through the procedure linkage table, an indirect jump and a
# load each, and the compiler would not inline them. Calls inside the library bind to
# its own definitions instead (a program cannot replace a library function for the
# library's own calls).
target_compile_options(quorvane_parse PRIVATE -fno-semantic-interposition)
target_link_options(quorvane_parse PRIVATE -Wl,-Bsymbolic-functions)

quorvane_sources(geometry_sources geometry/taxonomy geometry/loft geometry/conversion)
if(geometry_sources)
  add_library(quorvane_geometry SHARED ${geometry_sources})
  quorvane_library(quorvane_geometry geometry QUORVANE_GEOMETRY_BUILDING)
  target_link_libraries(quorvane_geometry
    PUBLIC quorvane_parse quorvane_plugin Boost::headers Eigen3::Eigen Threads::Threads)
endif()
