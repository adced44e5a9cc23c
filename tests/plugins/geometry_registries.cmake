# Plugins of the five geometry registries (mappings, kernels, trees, document and
# geometry serializers), built from geometry/registry_plugin.cpp; the definitions choose
# kind, name and fault. Working plugins go into the test plugin directory itself, where
# any test finds them; the deliberately broken or mislabelled ones go into folders of
# their own below geometry_registries/, which a test names as the only search directory.
set(geometry_registries_dir "${QUORVANE_TEST_PLUGIN_DIR}/geometry_registries")

# What the plugins of every kind do is compiled once and linked into each plugin file;
# a file's own source, built with its definitions, only names its variant (over a hundred
# files: compiling the geometry headers for each took minutes of every build).
if(TARGET quorvane_geometry)
  add_library(geometry_registry_plugin_kinds OBJECT
    "${CMAKE_CURRENT_SOURCE_DIR}/geometry/registry_plugin_kinds.cpp")
  target_link_libraries(geometry_registry_plugin_kinds PRIVATE quorvane_geometry)
  # Unique symbols would pin a library in memory; the tests watch libraries close.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(geometry_registry_plugin_kinds PRIVATE -fno-gnu-unique)
  endif()
endif()

# geometry_registry_plugin(<folder, "." for the plugin directory> <file stem> <definitions>)
function(geometry_registry_plugin folder stem)
  string(MAKE_C_IDENTIFIER "geometry_registries_${folder}_${stem}" target)
  add_library(${target} MODULE "${CMAKE_CURRENT_SOURCE_DIR}/geometry/registry_plugin.cpp"
    $<TARGET_OBJECTS:geometry_registry_plugin_kinds>)
  target_link_libraries(${target} PRIVATE quorvane_geometry)
  target_compile_definitions(${target} PRIVATE ${ARGN})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fno-gnu-unique)
  endif()
  quorvane_test_plugin(${target})
  if(folder STREQUAL ".")
    set(out "${QUORVANE_TEST_PLUGIN_DIR}")
  else()
    set(out "${geometry_registries_dir}/${folder}")
  endif()
  set_target_properties(${target} PROPERTIES OUTPUT_NAME "quorvane_${stem}"
                                             LIBRARY_OUTPUT_DIRECTORY "${out}")
endfunction()

if(TARGET quorvane_geometry)
  # Working plugins.
  geometry_registry_plugin(. geometry_tree_test_rtree QV_KIND=3 QV_NAME="Test.RTree")
  geometry_registry_plugin(. document_qvdoc_ifc4 QV_KIND=4 QV_NAME="qvdoc" QV_SCHEMA="IFC4")
  geometry_registry_plugin(. document_qvdoc QV_KIND=4 QV_NAME="qvdoc")
  geometry_registry_plugin(. geometry_qvgeo QV_KIND=5 QV_NAME="qvgeo"
    "QV_EXTENSIONS={\"qvgeo\",\".QVG\",\"qvgeo.txt\"}" QV_CONFIGURE)

  # probes/: one file per kind, named exactly as "load one" probes for a name written in
  # an unusual letter case.
  geometry_registry_plugin(probes geometry_mapping_qvprobe QV_KIND=1 QV_NAME="QvProbe")
  geometry_registry_plugin(probes geometry_kernel_probekernel QV_KIND=2 QV_NAME="Probe-Kernel"
    QV_META_ID="geometry_kernel_probekernel")
  geometry_registry_plugin(probes geometry_tree_probe_tree QV_KIND=3 QV_NAME="Probe.Tree")
  geometry_registry_plugin(probes document_qvprobe_ifc4 QV_KIND=4 QV_NAME="qvprobe" QV_SCHEMA="IFC4")
  geometry_registry_plugin(probes geometry_qvprobe QV_KIND=5 QV_NAME="qvprobe")

  # other/: files named for "qvother" whose registration binds "qvelsewhere" instead.
  geometry_registry_plugin(other geometry_mapping_qvother QV_KIND=1 QV_NAME="qvelsewhere"
    QV_META_ID="geometry_mapping_qvother" QV_META_SCHEMA="QVOTHER")
  geometry_registry_plugin(other geometry_kernel_qvother QV_KIND=2 QV_NAME="qvelsewhere"
    QV_META_ID="geometry_kernel_qvother")
  geometry_registry_plugin(other geometry_tree_qvother QV_KIND=3 QV_NAME="qvelsewhere"
    QV_META_ID="geometry_tree_qvother")
  geometry_registry_plugin(other document_qvother_ifc4 QV_KIND=4 QV_NAME="qvelsewhere"
    QV_SCHEMA="IFC4" QV_META_ID="document_qvother_ifc4" QV_META_FORMAT="qvother")
  geometry_registry_plugin(other geometry_qvother QV_KIND=5 QV_NAME="qvelsewhere"
    QV_META_ID="geometry_qvother" QV_META_FORMAT="qvother")

  # policy/: per kind a working "qva", a "qvb" that fails the interface check and a
  # working "qvc", so "load all" meets the broken file in the middle of its sorted list.
  foreach(kind_prefix "1;geometry_mapping_" "2;geometry_kernel_" "3;geometry_tree_"
                      "4;document_" "5;geometry_")
    list(GET kind_prefix 0 kind)
    list(GET kind_prefix 1 prefix)
    geometry_registry_plugin(policy ${prefix}qva QV_KIND=${kind} QV_NAME="qva")
    geometry_registry_plugin(policy ${prefix}qvb QV_KIND=${kind} QV_NAME="qvb" QV_BAD_ABI)
    geometry_registry_plugin(policy ${prefix}qvc QV_KIND=${kind} QV_NAME="qvc")
  endforeach()

  # faults/: per kind a plugin serving "qva", as policy/'s first does, whose registration
  # symbol is exported as a function, holds a null pointer, the address of data or a
  # function of another library, or is missing; whose registration throws (an exception
  # or an int), binds another name or binds nothing; whose factory throws (an exception
  # or an int), makes nothing, throws on its first or on its second call only, throws
  # while the process environment tells it to, or throws a text naming each call from
  # its second on; or that was compiled for another layout
  # version. The table of bad plugin files copies them beside working ones.
  foreach(kind_prefix "1;geometry_mapping_" "2;geometry_kernel_" "3;geometry_tree_"
                      "4;document_" "5;geometry_")
    list(GET kind_prefix 0 kind)
    list(GET kind_prefix 1 prefix)
    foreach(fault_definition "function;QV_REGISTRATION_IS_FUNCTION" "null;QV_NULL_REGISTRATION"
                             "missing;QV_NO_REGISTRATION" "throws;QV_REGISTRATION_THROWS"
                             "throws_int;QV_REGISTRATION_THROWS_INT"
                             "data;QV_REGISTRATION_HOLDS_DATA"
                             "foreign;QV_REGISTRATION_HOLDS_FOREIGN"
                             "another;QV_BINDS=\"qvelsewhere\"" "nothing;QV_BINDS_NOTHING"
                             "factory_throws;QV_FACTORY_THROWS"
                             "factory_throws_int;QV_FACTORY_THROWS_INT"
                             "factory_null;QV_FACTORY_GIVES_NULL"
                             "fails_first;QV_FACTORY_FAILS_ON_CALL=1"
                             "fails_second;QV_FACTORY_FAILS_ON_CALL=2"
                             "refuses_when_told;QV_FACTORY_REFUSES_WHEN_TOLD"
                             "refuses_counted;QV_FACTORY_THROWS_COUNTED"
                             "other_layout;QV_LAYOUT_VERSION=\"0.1\"")
      list(GET fault_definition 0 fault)
      list(GET fault_definition 1 definition)
      geometry_registry_plugin(faults ${prefix}qva_${fault} QV_KIND=${kind} QV_NAME="qva"
        ${definition})
    endforeach()
  endforeach()

  # A document serializer of "qva" for the schema S0 only, whose factory throws.
  geometry_registry_plugin(faults document_qva_s0_factory_throws QV_KIND=4 QV_NAME="qva"
    QV_SCHEMA="S0" QV_FACTORY_THROWS)

  # configure_a/ and configure_b/: a geometry serializer of one name whose configure
  # function throws after it set an option, and a working one.
  geometry_registry_plugin(configure_a geometry_qvconf QV_KIND=5 QV_NAME="qvconf" QV_CONFIGURE
    QV_CONFIGURE_THROWS)
  geometry_registry_plugin(configure_b geometry_qvconf QV_KIND=5 QV_NAME="qvconf" QV_CONFIGURE)

  # several_a/ and several_b/: a geometry serializer bound under two extensions whose
  # factory throws, and a working one of the same name and extensions.
  geometry_registry_plugin(several_a geometry_qvseveral QV_KIND=5 QV_NAME="qvseveral"
    "QV_EXTENSIONS={\"qvseveral\",\"qvs\"}" QV_FACTORY_THROWS)
  geometry_registry_plugin(several_b geometry_qvseveral QV_KIND=5 QV_NAME="qvseveral"
    "QV_EXTENSIONS={\"qvseveral\",\"qvs\"}")

  # mapping_faults/: mapping plugins named for their schema that must not serve it.
  geometry_registry_plugin(mapping_faults geometry_mapping_qvkind QV_KIND=1 QV_NAME="QVKIND"
    QV_META_KIND=2)
  geometry_registry_plugin(mapping_faults geometry_mapping_qvlower QV_KIND=1 QV_NAME="QVLOWER"
    QV_META_SCHEMA="qvlower")
  geometry_registry_plugin(mapping_faults geometry_mapping_qvnosymbol QV_KIND=1
    QV_NAME="QVNOSYMBOL" QV_NO_REGISTRATION)
  geometry_registry_plugin(mapping_faults document_qvnosymbol QV_KIND=4 QV_NAME="qvnosymbol"
    QV_NO_REGISTRATION)
  geometry_registry_plugin(mapping_faults geometry_mapping_qvnullsymbol QV_KIND=1
    QV_NAME="QVNULLSYMBOL" QV_NULL_REGISTRATION)
  geometry_registry_plugin(mapping_faults document_qvnullsymbol QV_KIND=4 QV_NAME="qvnullsymbol"
    QV_NULL_REGISTRATION)
endif()

# The test mapping of the test schema served as IFC4.
if(TARGET quorvane_geometry)
  add_library(quorvane_geometry_mapping_ifc4 MODULE
    "${CMAKE_CURRENT_SOURCE_DIR}/geometry/ifc4_mapping.cpp")
  target_link_libraries(quorvane_geometry_mapping_ifc4 PRIVATE quorvane_geometry)
  quorvane_test_plugin(quorvane_geometry_mapping_ifc4)
endif()
