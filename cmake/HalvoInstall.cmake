include(CMakePackageConfigHelpers)

# The library, and the example library that adds the example module "Scene" (cmake/HalvoExample.cmake)
# with the module descriptions that go with it.
set(HALVO_INSTALL_DESCRIPTIONS_DIR ${CMAKE_INSTALL_DATADIR}/HalvoCore/descriptions)
install(TARGETS HalvoCore HalvoCoreExample EXPORT HalvoCoreTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/HalvoCore/interface/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/HalvoCore/interface
        FILES_MATCHING PATTERN "*.h" PATTERN "*.def" PATTERN "*.proto"
        PATTERN "detail" EXCLUDE)
install(FILES ${HALVO_EXAMPLE_DESCRIPTIONS} DESTINATION ${HALVO_INSTALL_DESCRIPTIONS_DIR})
install(EXPORT HalvoCoreTargets NAMESPACE HalvoCore::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/HalvoCore)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/HalvoCoreConfig.cmake.in
        ${PROJECT_BINARY_DIR}/HalvoCoreConfig.cmake
        INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/HalvoCore
        PATH_VARS HALVO_INSTALL_DESCRIPTIONS_DIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/HalvoCoreConfigVersion.cmake
        COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/HalvoCoreConfig.cmake ${PROJECT_BINARY_DIR}/HalvoCoreConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/HalvoCore)
