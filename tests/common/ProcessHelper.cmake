# A small program that the process, file and temporary-directory tests start: it reports what it
# received and how it ran.
add_executable(halvo_process_helper ${CMAKE_CURRENT_LIST_DIR}/helpers/ProcessHelper.cpp)
foreach(target common_tests common_concurrency_tests core_tests)
  if(TARGET ${target})
    add_dependencies(${target} halvo_process_helper)
    target_compile_definitions(${target} PRIVATE HALVO_PROCESS_HELPER="$<TARGET_FILE:halvo_process_helper>")
  endif()
endforeach()
