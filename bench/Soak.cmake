# The soaks: one session driven from many threads, not benchmarks. They drive the session through the
# interface helpers of the tests (tests/ is the kit's include folder). Built with the benchmarks, and
# with the tests (which scripts/test.sh runs them beside) when the benchmarks are off.
add_executable(halvo_reentrancy_soak ${PROJECT_SOURCE_DIR}/bench/ReentrancySoak.cpp)
halvo_link_objects(halvo_reentrancy_soak)
target_link_libraries(halvo_reentrancy_soak PRIVATE HalvoTestSupport)
# The same threads checked against a model: every returned call kept, stopped work rolled back, and
# the history and the session file true to the states.
add_executable(halvo_model_soak ${PROJECT_SOURCE_DIR}/bench/ModelSoak.cpp)
halvo_link_objects(halvo_model_soak)
target_link_libraries(halvo_model_soak PRIVATE HalvoTestSupport)
