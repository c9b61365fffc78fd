# The example library's heap over a long run of create+delete pairs (ExampleLibraryHeap.cpp): a host
# program of libHalvoCoreExample.so, through the exported interface only.
add_executable(halvo_example_heap ${CMAKE_CURRENT_LIST_DIR}/ExampleLibraryHeap.cpp)
target_include_directories(halvo_example_heap PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(halvo_example_heap PRIVATE HalvoCoreExample benchmark::benchmark benchmark::benchmark_main)
