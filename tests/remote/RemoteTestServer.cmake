# The test-only gRPC server of the remote client's tests (and benchmarks): never installed.
# Included by the tests and by the benchmarks, whichever comes first makes it.
if(NOT TARGET HalvoRemoteTestServer)
  file(GLOB remote_server_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*Service.cpp)
  add_library(HalvoRemoteTestServer OBJECT ${CMAKE_CURRENT_LIST_DIR}/RemoteTestServer.cpp ${remote_server_sources})
  target_link_libraries(HalvoRemoteTestServer PUBLIC ${HALVO_OBJECT_LIBRARIES})
  target_include_directories(HalvoRemoteTestServer PUBLIC ${PROJECT_SOURCE_DIR}/tests)
endif()
foreach(program remote_tests remote_concurrency_tests)
  if(TARGET ${program})
    target_link_libraries(${program} PRIVATE HalvoRemoteTestServer)
  endif()
endforeach()
