# The example library as a host links it (ExampleLibraryTest.cpp): a test program linked with
# libHalvoCoreExample.so and nothing of the runtime's objects, under a temporary root of its own.
if(TARGET HalvoCoreExample)
  add_executable(example_library_tests ${CMAKE_CURRENT_LIST_DIR}/ExampleLibraryTest.cpp)
  target_include_directories(example_library_tests PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(example_library_tests PRIVATE HalvoCoreExample HalvoTestRoot GTest::gtest
                                                      GTest::gtest_main)
  gtest_discover_tests(example_library_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endif()
