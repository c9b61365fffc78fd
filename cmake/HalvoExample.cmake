# libHalvoCoreExample.so: the objects of libHalvoCore.so plus the example module "Scene" of the test
# kit (compiled from the kit's own sources), which joins every session's core as a built-in module.
# Entity types need module code in the process, and the installed interface offers no module API:
# the example host and the acceptance host link this library instead of libHalvoCore.so.
set(halvo_example_sources
    ${PROJECT_SOURCE_DIR}/tests/support/RecordingModule.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/SceneEntities.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/SceneModule.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/SceneProperties.cpp
    ${PROJECT_SOURCE_DIR}/examples/module/SceneBuiltIn.cpp)
add_library(HalvoCoreExample SHARED ${halvo_example_sources})
add_library(HalvoCore::HalvoCoreExample ALIAS HalvoCoreExample)
target_link_libraries(HalvoCoreExample PRIVATE ${HALVO_OBJECT_LIBRARIES})
target_include_directories(HalvoCoreExample PRIVATE ${PROJECT_SOURCE_DIR}/tests
                           INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_options(HalvoCoreExample PRIVATE -Wl,--no-undefined -Wl,--exclude-libs,ALL)
set_target_properties(HalvoCoreExample PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})

# The descriptions that go with it: the example module's and the "Core" that it includes.
set(HALVO_EXAMPLE_DESCRIPTIONS ${PROJECT_SOURCE_DIR}/tests/support/Scene.xml
                               ${PROJECT_SOURCE_DIR}/tests/data/descriptions/Core.xml)
