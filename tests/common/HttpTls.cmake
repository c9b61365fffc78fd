# The HTTP client's tests run a TLS endpoint of their own to show that an unknown peer is refused.
if(TARGET common_tests)
  find_package(OpenSSL REQUIRED)
  target_link_libraries(common_tests PRIVATE OpenSSL::SSL OpenSSL::Crypto)
endif()
