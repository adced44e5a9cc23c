# What the README's "Using the libraries from your project" section tells a user to do,
# taken from README.md itself and run as written: its install commands (with the
# checkout as source and a prefix in WORK_DIR instead of /opt/quorvane), then the
# consumer project it shows, built with CMake and run on a copy of examples/sample.ifc,
# whose output must be what the README says it prints, then built once more with
# pkg-config and run, which must print the same. Inputs: SOURCE_DIR (the checkout),
# WORK_DIR.
#
# The install commands configure and build a Release tree of their own, with ccache as
# the project sets it up; WORK_DIR stays at one place so that repeated runs hit the cache.
# The environment's compiler and linker flags (a sanitizer build's) are left out: the
# README's commands do not set them.
cmake_minimum_required(VERSION 3.21)

file(READ "${SOURCE_DIR}/README.md" readme)
string(FIND "${readme}" "\n## Using the libraries from your project\n" begin)
if(begin EQUAL -1)
  message(FATAL_ERROR "README.md has no section 'Using the libraries from your project'")
endif()
string(SUBSTRING "${readme}" ${begin} -1 section)
string(SUBSTRING "${section}" 1 -1 rest)
string(FIND "${rest}" "\n## " end)
if(NOT end EQUAL -1)
  string(SUBSTRING "${rest}" 0 ${end} section)
endif()

# The fenced blocks in order. Semicolons and brackets, which would split or join CMake
# list items, are kept as placeholders until a block's text is taken out.
string(REPLACE ";" "@semicolon@" section "${section}")
string(REPLACE "[" "@open@" section "${section}")
string(REPLACE "]" "@close@" section "${section}")
string(REGEX MATCHALL "```[a-z]*\n[^`]*```" fences "${section}")
set(languages "")
set(count 0)
foreach(fence IN LISTS fences)
  string(REGEX REPLACE "^```([a-z]*)\n.*$" "\\1" language "${fence}")
  string(REGEX REPLACE "^```[a-z]*\n(.*)```$" "\\1" text "${fence}")
  string(REPLACE "@semicolon@" ";" text "${text}")
  string(REPLACE "@open@" "[" text "${text}")
  string(REPLACE "@close@" "]" text "${text}")
  list(APPEND languages "${language}")
  set(block${count} "${text}")
  math(EXPR count "${count} + 1")
endforeach()
set(expected_languages sh cmake cpp sh text sh)
if(NOT "${languages}" STREQUAL "${expected_languages}")
  message(FATAL_ERROR "the section's code blocks are '${languages}', expected "
                      "'${expected_languages}': install, CMakeLists.txt, main.cpp, consumer "
                      "commands, their output, pkg-config commands")
endif()

set(prefix "${WORK_DIR}/prefix")
set(consumer "${WORK_DIR}/consumer")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${consumer}/examples")

# Replaces `from` in `text` by `to`, failing when the README no longer says `from`.
function(substitute out text from to)
  string(FIND "${text}" "${from}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "expected '${from}' in the README's commands:\n${text}")
  endif()
  string(REPLACE "${from}" "${to}" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Runs a block of shell commands in `directory`, stopping at the first that fails.
function(run_commands what directory commands output)
  file(WRITE "${WORK_DIR}/${what}.sh" "set -eux\n${commands}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env --unset=CXXFLAGS --unset=CFLAGS --unset=LDFLAGS
            --unset=CPPFLAGS bash "${WORK_DIR}/${what}.sh"
    WORKING_DIRECTORY "${directory}"
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}\n${err}")
  endif()
  message(STATUS "${what}: ok")
  set(${output} "${out}" PARENT_SCOPE)
endfunction()

substitute(install "${block0}" "-S ." "-S \"${SOURCE_DIR}\"")
# The prefix is fixed when configuring: the plugin library looks for plugins in the
# installation's library directory, which the build writes into it.
substitute(install "${install}" "-DCMAKE_INSTALL_PREFIX=/opt/quorvane" "-DCMAKE_INSTALL_PREFIX=/opt/quorvane")
substitute(install "${install}" "/opt/quorvane" "${prefix}")
string(TIMESTAMP started "%s")
run_commands(install "${WORK_DIR}" "${install}" built)
string(TIMESTAMP finished "%s")
math(EXPR seconds "${finished} - ${started}")
message(STATUS "the install commands took ${seconds} s")
# The README's build is warning-clean as the user sees it: its commands add no -Werror,
# so the compiler's warnings are looked for in what they printed.
string(REGEX MATCHALL "[^\n]*: warning: [^\n]*" warnings "${built}")
if(warnings)
  string(REPLACE ";" "\n" warnings "${warnings}")
  message(FATAL_ERROR "the README's build warns:\n${warnings}")
endif()
# The installed plugin library searches the installation's own library directory, not
# the one of the default prefix: the directory the README's build compiled into it.
file(GLOB installed_plugin_library "${prefix}/lib*/libquorvane_plugin.so")
if(NOT installed_plugin_library)
  message(FATAL_ERROR "no libquorvane_plugin.so installed under ${prefix}")
endif()
get_filename_component(installed_libdir "${installed_plugin_library}" DIRECTORY)
file(STRINGS "${WORK_DIR}/build/build.ninja" compiled_libdirs REGEX "QUORVANE_PLUGIN_LIBRARY_DIR=")
list(TRANSFORM compiled_libdirs REPLACE ".*QUORVANE_PLUGIN_LIBRARY_DIR=\\\\\"([^\\\\]*)\\\\\".*" "\\1")
list(REMOVE_DUPLICATES compiled_libdirs)
if(NOT compiled_libdirs STREQUAL installed_libdir)
  message(FATAL_ERROR "the plugin library installed in ${installed_libdir} looks for plugins in "
                      "'${compiled_libdirs}'")
endif()

file(WRITE "${consumer}/CMakeLists.txt" "${block1}")
file(WRITE "${consumer}/main.cpp" "${block2}")
file(COPY "${SOURCE_DIR}/examples/sample.ifc" DESTINATION "${consumer}/examples")

substitute(commands "${block3}" "/opt/quorvane" "${prefix}")
run_commands(consumer "${consumer}" "${commands}" printed)
# What a block of commands printed must end with what the README says the program prints.
function(expect_printed what printed)
  string(LENGTH "${block4}" expected_length)
  string(LENGTH "${printed}" printed_length)
  set(tail "")
  if(printed_length GREATER_EQUAL expected_length)
    math(EXPR from "${printed_length} - ${expected_length}")
    string(SUBSTRING "${printed}" ${from} -1 tail)
  endif()
  if(NOT tail STREQUAL block4)
    message(FATAL_ERROR "the ${what} printed\n${printed}\nwhere the README says it prints\n${block4}")
  endif()
endfunction()
expect_printed("consumer built with CMake" "${printed}")

substitute(commands "${block5}" "/opt/quorvane" "${prefix}")
file(REMOVE "${consumer}/your_program")
run_commands(pkg_config "${consumer}" "${commands}" printed)
if(NOT EXISTS "${consumer}/your_program")
  message(FATAL_ERROR "the pkg-config commands made no program")
endif()
expect_printed("consumer built with pkg-config" "${printed}")
