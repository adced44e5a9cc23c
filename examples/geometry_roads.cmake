# Runs the example's geometry conversion on an eagerly read model with one thread and on a
# lazily read model with four, and fails unless both list the same products.
#   -DEXAMPLE=<program> -DPLUGINS=<plugin directory> -DINPUT=<step file> -DSCRATCH=<directory>
string(RANDOM LENGTH 8 suffix)
set(scratch "${SCRATCH}-${suffix}")
file(MAKE_DIRECTORY "${scratch}")

function(run_road name)
  execute_process(COMMAND "${EXAMPLE}" "${PLUGINS}" ${ARGN} "${INPUT}" "${scratch}/${name}.ifc"
    RESULT_VARIABLE status ERROR_VARIABLE err OUTPUT_QUIET)
  if(NOT status EQUAL 0)
    file(REMOVE_RECURSE "${scratch}")
    message(FATAL_ERROR "${name}: exit status ${status}\n${err}")
  endif()
  # One line per product, in the order the threads handed them out: compared sorted.
  string(REPLACE "\n" ";" lines "${err}")
  set(products "")
  set(total "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^  Ifc[A-Za-z]+ .* triangles, bounds ")
      list(APPEND products "${line}")
    elseif(line MATCHES "^Geometry: ")
      set(total "${line}")
    endif()
  endforeach()
  list(SORT products)
  set(${name}_products "${products}" PARENT_SCOPE)
  set(${name}_total "${total}" PARENT_SCOPE)
endfunction()

run_road(eager --geometry --threads 1)
run_road(lazy --lazy --geometry --threads 4)
file(REMOVE_RECURSE "${scratch}")

list(LENGTH eager_products count)
if(count EQUAL 0 OR NOT eager_total STREQUAL "Geometry: ${count} products converted")
  message(FATAL_ERROR "eager road: ${count} product lines, '${eager_total}'")
endif()
if(NOT lazy_products STREQUAL eager_products OR NOT lazy_total STREQUAL eager_total)
  message(FATAL_ERROR "the lazy road on four threads differs:\n${lazy_total}\n${lazy_products}\n"
                      "from the eager road on one:\n${eager_total}\n${eager_products}")
endif()
