# The stand-in for the session-file upgrade program: built as "hvomigrationtool" into the folder of
# the core test programs, where the session-file reader looks for it (beside the running program).
add_executable(halvo_test_migration_tool ${CMAKE_CURRENT_LIST_DIR}/helpers/MigrationTool.cpp)
set_target_properties(halvo_test_migration_tool PROPERTIES OUTPUT_NAME hvomigrationtool
                                                           RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
foreach(target core_tests core_concurrency_tests)
  if(TARGET ${target})
    add_dependencies(${target} halvo_test_migration_tool)
  endif()
endforeach()
