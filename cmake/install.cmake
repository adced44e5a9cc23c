# What `cmake --install` puts into a prefix: the three libraries, their public headers
# under include/quorvane/<subsystem folder>, the CMake package (quorvane::plugin,
# quorvane::parse, quorvane::geometry) and quorvane.pc.
include(CMakePackageConfigHelpers)

set(QUORVANE_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/quorvane" CACHE STRING
  "Where the CMake package files are installed, relative to the prefix")
mark_as_advanced(QUORVANE_INSTALL_CMAKEDIR)
# The example's schema plugin is a small hand-written schema served under the name IFC4.
# It must never be taken for a real schema plugin, so it stays off the default search
# path (the library directory, one level only) in a folder of its own that a program
# names with set_search_paths.
set(QUORVANE_INSTALL_EXAMPLE_PLUGINDIR "${CMAKE_INSTALL_LIBDIR}/quorvane/example-plugins")

# Headers that only the libraries' own sources include: they stay beside their sources
# and are not installed, so the installed headers show the API and nothing else. No
# installed header may include one of these.
set(QUORVANE_INTERNAL_HEADERS
  plugin/elf_extent.h
  parse/core/bulk_allocation_cursor.h
  parse/core/global_id_text.h
  parse/core/message_text.h
  parse/core/schema_name_case.h
  parse/kvstore/anchored_file_system.h
  parse/kvstore/deferred_write_db.h
  parse/kvstore/prefix_scan.h
  parse/kvstore/rocks_db_attribute_storage.h
  parse/kvstore/rocksdb_status.h
  parse/kvstore/serialization.h
  parse/kvstore/store_failure.h
  parse/kvstore/store_creation.h
  parse/kvstore/store_locks.h
  parse/kvstore/store_opening.h
  parse/kvstore/store_format.h
  parse/model/in_memory_read.h
  parse/spf/aggregate_accumulator.h
  parse/spf/attribute_list_parser.h
  parse/spf/instance_construction.h
  geometry/conversion/plugin_objects.h
  geometry/loft/straight_edge_chain.h
  geometry/taxonomy/hash_support.h)

set(quorvane_header_folders plugin parse/core parse/spf parse/model parse/kvstore)
set(quorvane_installed_targets quorvane_plugin quorvane_parse)
if(TARGET quorvane_geometry)
  list(APPEND quorvane_header_folders geometry/taxonomy geometry/loft geometry/conversion)
  list(APPEND quorvane_installed_targets quorvane_geometry)
endif()

# The installed headers, relative to the source folder: the layout check compiles them all.
set(QUORVANE_INSTALLED_HEADERS)
foreach(folder IN LISTS quorvane_header_folders)
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE "${PROJECT_SOURCE_DIR}"
    "${PROJECT_SOURCE_DIR}/${folder}/*.h")
  list(REMOVE_ITEM headers ${QUORVANE_INTERNAL_HEADERS})
  list(APPEND QUORVANE_INSTALLED_HEADERS ${headers})
  list(TRANSFORM headers PREPEND "${PROJECT_SOURCE_DIR}/")
  install(FILES ${headers}
    DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/quorvane/${folder}"
    COMPONENT development)
endforeach()

install(TARGETS ${quorvane_installed_targets}
  EXPORT quorvane-targets
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
    COMPONENT runtime NAMELINK_COMPONENT development
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT runtime
  INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
install(EXPORT quorvane-targets
  NAMESPACE quorvane::
  FILE quorvaneTargets.cmake
  DESTINATION "${QUORVANE_INSTALL_CMAKEDIR}"
  COMPONENT development)

set(QUORVANE_PACKAGE_HAS_GEOMETRY OFF)
if(TARGET quorvane_geometry)
  set(QUORVANE_PACKAGE_HAS_GEOMETRY ON)
endif()
configure_package_config_file(
  "${CMAKE_CURRENT_LIST_DIR}/quorvaneConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/package/quorvaneConfig.cmake"
  INSTALL_DESTINATION "${QUORVANE_INSTALL_CMAKEDIR}")
# Before 1.0 a minor release may change the interface.
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/package/quorvaneConfigVersion.cmake"
  COMPATIBILITY SameMinorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/package/quorvaneConfig.cmake"
  "${PROJECT_BINARY_DIR}/package/quorvaneConfigVersion.cmake"
  DESTINATION "${QUORVANE_INSTALL_CMAKEDIR}"
  COMPONENT development)

# pkg-config: the .pc sits in <libdir>/pkgconfig and finds the prefix from there, so
# an installation moved or installed with --prefix still points at itself. Its Cflags
# name no C++ standard: the program's own stands, C++17 or later. (In `g++ -std=c++20
# $(pkg-config --cflags quorvane)` a -std of the Cflags would come last and win, lowering
# the program to C++17.) Below C++17 the headers refuse with a message of their own
# (plugin/cxx_standard.h). The CMake targets require cxx_std_17, a minimum: a project on
# a later standard keeps it.
set(QUORVANE_PC_LIBS "-lquorvane_parse -lquorvane_plugin")
set(QUORVANE_PC_REQUIRES "")
if(TARGET quorvane_geometry)
  set(QUORVANE_PC_LIBS "-lquorvane_geometry ${QUORVANE_PC_LIBS}")
  set(QUORVANE_PC_REQUIRES "eigen3")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(QUORVANE_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(QUORVANE_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH up "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  set(QUORVANE_PC_PREFIX "\${pcfiledir}/${up}")
  set(QUORVANE_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(QUORVANE_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(QUORVANE_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file("${CMAKE_CURRENT_LIST_DIR}/quorvane.pc.in"
  "${PROJECT_BINARY_DIR}/package/quorvane.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/package/quorvane.pc"
  DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
  COMPONENT development)
