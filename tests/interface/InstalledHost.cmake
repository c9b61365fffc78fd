# The library as a host sees it. interface.InstalledHost installs the build into a folder of the build
# tree, configures the host project of host/ against it with find_package(HalvoCore), builds it and
# runs it; interface.AcceptanceHost does the same with the host of acceptance/, which drives sessions of
# the example library through CoreInterface; interface.ExportedSymbols checks that both libraries
# export the interface and nothing of their internals. The concurrency-only tree builds no library and
# so has none of these tests.
if(TARGET HalvoCore)
  set(halvo_host_flags "")
  if(HALVO_SANITIZE)
    # The host links a sanitized library: it needs the same runtime.
    set(halvo_host_flags "-fsanitize=${HALVO_SANITIZE} -fno-omit-frame-pointer")
    if(HALVO_SANITIZE MATCHES "undefined")
      string(APPEND halvo_host_flags " -fno-sanitize-recover=undefined")
    endif()
  endif()
  add_test(NAME interface.InstalledHost
           COMMAND ${CMAKE_COMMAND}
                   -DHALVO_BUILD_DIR=${PROJECT_BINARY_DIR}
                   -DHALVO_PREFIX=${CMAKE_CURRENT_BINARY_DIR}/interface/installed
                   -DHOST_SOURCE_DIR=${CMAKE_CURRENT_LIST_DIR}/host
                   -DHOST_BINARY_DIR=${CMAKE_CURRENT_BINARY_DIR}/interface/host
                   -DHOST_GENERATOR=${CMAKE_GENERATOR}
                   -DHOST_CXX_COMPILER=${CMAKE_CXX_COMPILER}
                   -DHOST_BUILD_TYPE=${CMAKE_BUILD_TYPE}
                   "-DHOST_FLAGS=${halvo_host_flags}"
                   -P ${CMAKE_CURRENT_LIST_DIR}/host/RunInstalledHost.cmake)
  add_test(NAME interface.AcceptanceHost
           COMMAND ${CMAKE_COMMAND}
                   -DHALVO_BUILD_DIR=${PROJECT_BINARY_DIR}
                   -DHALVO_PREFIX=${CMAKE_CURRENT_BINARY_DIR}/interface/acceptance-installed
                   -DHOST_SOURCE_DIR=${CMAKE_CURRENT_LIST_DIR}/acceptance
                   -DHOST_BINARY_DIR=${CMAKE_CURRENT_BINARY_DIR}/interface/acceptance
                   -DHOST_GENERATOR=${CMAKE_GENERATOR}
                   -DHOST_CXX_COMPILER=${CMAKE_CXX_COMPILER}
                   -DHOST_BUILD_TYPE=${CMAKE_BUILD_TYPE}
                   "-DHOST_FLAGS=${halvo_host_flags}"
                   -DHOST_PROGRAM=halvo_acceptance_host
                   -P ${CMAKE_CURRENT_LIST_DIR}/host/RunInstalledHost.cmake)
  foreach(library HalvoCore HalvoCoreExample)
    set(name interface.ExportedSymbols)
    if(NOT library STREQUAL "HalvoCore")
      set(name interface.ExportedSymbols.${library})
    endif()
    add_test(NAME ${name}
             COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:${library}> -DNM=${CMAKE_NM}
                     -P ${CMAKE_CURRENT_LIST_DIR}/host/CheckExportedSymbols.cmake)
  endforeach()
endif()
