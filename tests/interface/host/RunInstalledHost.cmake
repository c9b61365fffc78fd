# Installs the library, then configures, builds and runs the host project against the installed copy
# only. Run with cmake -P; the variables are set by InstalledHost.cmake (HOST_PROGRAM, the program to
# run, is halvo_host unless given).
foreach(variable HALVO_BUILD_DIR HALVO_PREFIX HOST_SOURCE_DIR HOST_BINARY_DIR HOST_GENERATOR HOST_CXX_COMPILER)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

function(run step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${step} failed (${result}):\n${output}")
  endif()
  message(STATUS "${step}: ok")
  set(last_output "${output}" PARENT_SCOPE)
endfunction()

# Start from nothing, so that no file of an earlier run can stand in for a missing one.
file(REMOVE_RECURSE ${HALVO_PREFIX} ${HOST_BINARY_DIR})

run("install" ${CMAKE_COMMAND} --install ${HALVO_BUILD_DIR} --prefix ${HALVO_PREFIX})
run("configure host" ${CMAKE_COMMAND} -S ${HOST_SOURCE_DIR} -B ${HOST_BINARY_DIR} -G ${HOST_GENERATOR}
    -DCMAKE_PREFIX_PATH=${HALVO_PREFIX} -DCMAKE_CXX_COMPILER=${HOST_CXX_COMPILER}
    -DCMAKE_BUILD_TYPE=${HOST_BUILD_TYPE} "-DCMAKE_CXX_FLAGS=${HOST_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${HOST_FLAGS}")

# The package must come from the folder just installed, not from an installation elsewhere.
file(STRINGS ${HOST_BINARY_DIR}/CMakeCache.txt found REGEX "^HalvoCore_DIR:")
string(FIND "${found}" "${HALVO_PREFIX}/" position)
if(NOT position GREATER -1)
  message(FATAL_ERROR "the host found another HalvoCore package: ${found}")
endif()

run("build host" ${CMAKE_COMMAND} --build ${HOST_BINARY_DIR})
if(NOT DEFINED HOST_PROGRAM)
  set(HOST_PROGRAM halvo_host)
endif()
run("run host" ${HOST_BINARY_DIR}/${HOST_PROGRAM})
message(STATUS "${last_output}")
