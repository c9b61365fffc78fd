# The reentrancy soak: one session driven from many threads, not a benchmark. It drives the session
# through the interface helpers of the tests (tests/ is the kit's include folder). Built with the
# benchmarks, and with the tests (which scripts/test.sh runs it beside) when the benchmarks are off.
add_executable(halvo_reentrancy_soak ${PROJECT_SOURCE_DIR}/bench/ReentrancySoak.cpp)
halvo_link_objects(halvo_reentrancy_soak)
target_link_libraries(halvo_reentrancy_soak PRIVATE HalvoTestSupport)
