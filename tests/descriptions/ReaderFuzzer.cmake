# descriptions.ModuleDescReaderFuzz runs a libFuzzer target of the module-description reader for a
# bounded time. libFuzzer comes with clang while the trees build with g++, so the target's sources are
# compiled here by clang++ itself, one custom command per source (in parallel, header changes tracked
# through depfiles). Only the optimised tree builds it: the sanitizer trees already run every test
# under their sanitizer, and the fuzzer carries AddressSanitizer and UBSan of its own. The run closes
# its stdout, where malformed free attributes of the inputs are logged.
if(NOT HALVO_SANITIZE AND NOT HALVO_CONCURRENCY_ONLY)
  find_program(HALVO_CLANGXX NAMES clang++-14 clang++)
  if(NOT HALVO_CLANGXX)
    message(STATUS "clang++ not found: the fuzz test of the description reader is left out")
  else()
    set(fuzz_dir ${CMAKE_CURRENT_BINARY_DIR}/descriptions/fuzz)
    set(fuzz_data ${CMAKE_CURRENT_SOURCE_DIR}/data/descriptions/fuzz)
    set(fuzz_binary ${fuzz_dir}/module_desc_reader_fuzzer)
    file(MAKE_DIRECTORY ${fuzz_dir}/objects ${fuzz_dir}/corpus)

    # The reader, the description model and the foundation they stand on (HTTP apart).
    file(GLOB fuzz_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/descriptions/*.cpp
         ${PROJECT_SOURCE_DIR}/common/*.cpp ${PROJECT_SOURCE_DIR}/common/os/*.cpp)
    list(FILTER fuzz_sources EXCLUDE REGEX "/common/Http\\.cpp$")
    list(APPEND fuzz_sources ${CMAKE_CURRENT_LIST_DIR}/fuzz/ModuleDescReaderFuzzer.cpp)

    set(fuzz_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    set(fuzz_flags -std=c++17 -O1 -g ${fuzz_sanitizers} -fsanitize=fuzzer-no-link -I${PROJECT_SOURCE_DIR}
                   -I${PROJECT_BINARY_DIR}/generated
                   "-DHALVO_TEST_DATA_DIR=\"${CMAKE_CURRENT_SOURCE_DIR}/data\"")
    foreach(dir IN LISTS XercesC_INCLUDE_DIRS)
      # A system directory given with -I would come before the C++ library's own wrappers.
      if(NOT dir STREQUAL "/usr/include")
        list(APPEND fuzz_flags -I${dir})
      endif()
    endforeach()

    set(fuzz_objects)
    foreach(source IN LISTS fuzz_sources)
      file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
      string(REPLACE "/" "_" object_name ${relative})
      set(object ${fuzz_dir}/objects/${object_name}.o)
      add_custom_command(OUTPUT ${object}
                         COMMAND ${HALVO_CCACHE} ${HALVO_CLANGXX} ${fuzz_flags} -MD -MF ${object}.d -c ${source}
                                 -o ${object}
                         DEPENDS ${source}
                         DEPFILE ${object}.d
                         COMMENT "Building fuzzer object ${relative}"
                         VERBATIM)
      list(APPEND fuzz_objects ${object})
    endforeach()
    add_custom_command(OUTPUT ${fuzz_binary}
                       COMMAND ${HALVO_CLANGXX} -fsanitize=fuzzer ${fuzz_sanitizers} ${fuzz_objects}
                               ${XercesC_LIBRARIES} -ldl -pthread -o ${fuzz_binary}
                       DEPENDS ${fuzz_objects}
                       COMMENT "Linking the description reader fuzzer"
                       VERBATIM)
    add_custom_target(module_desc_reader_fuzzer ALL DEPENDS ${fuzz_binary})

    # New inputs go to the corpus in the build tree; the seeds in the source tree are only read.
    add_test(NAME descriptions.ModuleDescReaderFuzz
             COMMAND ${fuzz_binary} -max_total_time=30 -max_len=4096 -timeout=20 -rss_limit_mb=2048
                     -dict=${fuzz_data}/reader.dict -artifact_prefix=${fuzz_dir}/ -print_final_stats=1 -close_fd_mask=1
                     ${fuzz_dir}/corpus ${fuzz_data}/seeds)
    set_tests_properties(descriptions.ModuleDescReaderFuzz PROPERTIES TIMEOUT 180)
  endif()
endif()
