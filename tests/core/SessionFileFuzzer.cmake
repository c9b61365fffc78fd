# core.SessionFileFuzz runs a libFuzzer target of the session-file reader for a bounded time. As for
# the description reader's fuzzer, the sources are compiled by clang++ itself (libFuzzer comes with
# clang, the trees build with g++), in the optimised tree only, with AddressSanitizer and UBSan of
# their own. The target loads each input into a session with the test kit's scene module; its
# start-up saves real sessions into the seed folder, from which the run grows its inputs.
#
# An allocation of a megabyte or more fails the run: inputs are at most 64 KiB, so a reader that
# takes memory for a length or count that the input does not hold is caught at once.
if(NOT HALVO_SANITIZE AND NOT HALVO_CONCURRENCY_ONLY)
  find_program(HALVO_CLANGXX NAMES clang++-14 clang++)
  if(NOT HALVO_CLANGXX)
    message(STATUS "clang++ not found: the fuzz test of the session-file reader is left out")
  else()
    set(session_fuzz_dir ${CMAKE_CURRENT_BINARY_DIR}/core/fuzz)
    set(session_fuzz_binary ${session_fuzz_dir}/session_file_fuzzer)
    file(MAKE_DIRECTORY ${session_fuzz_dir}/objects ${session_fuzz_dir}/corpus ${session_fuzz_dir}/seeds
                        ${session_fuzz_dir}/tmp)

    # The reader, the runtime and everything below it, and the test kit's scene.
    file(GLOB session_fuzz_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/core/*.cpp
         ${PROJECT_SOURCE_DIR}/descriptions/*.cpp ${PROJECT_SOURCE_DIR}/HalvoCore/interface/*.cpp
         ${PROJECT_SOURCE_DIR}/common/*.cpp ${PROJECT_SOURCE_DIR}/common/os/*.cpp
         ${PROJECT_SOURCE_DIR}/tests/support/*.cpp)
    list(APPEND session_fuzz_sources ${CMAKE_CURRENT_LIST_DIR}/fuzz/SessionFileFuzzer.cpp)

    set(session_fuzz_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    set(session_fuzz_flags -std=c++17 -O1 -g ${session_fuzz_sanitizers} -fsanitize=fuzzer-no-link
                           -I${PROJECT_SOURCE_DIR} -I${PROJECT_SOURCE_DIR}/tests -I${PROJECT_BINARY_DIR}/generated
                           "-DHALVO_SUPPORT_SOURCE_DIR=\"${PROJECT_SOURCE_DIR}/tests/support\""
                           "-DHALVO_TESTS_SOURCE_DIR=\"${PROJECT_SOURCE_DIR}/tests\"")
    foreach(dir IN LISTS XercesC_INCLUDE_DIRS CURL_INCLUDE_DIRS SQLite3_INCLUDE_DIRS CRYPTOPP_INCLUDE_DIRS)
      # A system directory given with -I would come before the C++ library's own wrappers.
      if(NOT dir STREQUAL "/usr/include")
        list(APPEND session_fuzz_flags -I${dir})
      endif()
    endforeach()

    set(session_fuzz_objects)
    foreach(source IN LISTS session_fuzz_sources)
      file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
      string(REPLACE "/" "_" object_name ${relative})
      set(object ${session_fuzz_dir}/objects/${object_name}.o)
      add_custom_command(OUTPUT ${object}
                         COMMAND ${HALVO_CCACHE} ${HALVO_CLANGXX} ${session_fuzz_flags} -MD -MF ${object}.d -c
                                 ${source} -o ${object}
                         DEPENDS ${source}
                         DEPFILE ${object}.d
                         COMMENT "Building session-file fuzzer object ${relative}"
                         VERBATIM)
      list(APPEND session_fuzz_objects ${object})
    endforeach()
    add_custom_command(OUTPUT ${session_fuzz_binary}
                       COMMAND ${HALVO_CLANGXX} -fsanitize=fuzzer ${session_fuzz_sanitizers} ${session_fuzz_objects}
                               ${XercesC_LIBRARIES} ${CURL_LIBRARIES} ${SQLite3_LIBRARIES} ${CRYPTOPP_LINK_LIBRARIES}
                               -ldl -pthread -o ${session_fuzz_binary}
                       DEPENDS ${session_fuzz_objects}
                       COMMENT "Linking the session-file fuzzer"
                       VERBATIM)
    add_custom_target(session_file_fuzzer ALL DEPENDS ${session_fuzz_binary})

    add_test(NAME core.SessionFileFuzz
             COMMAND ${CMAKE_COMMAND} -E env HVO_FUZZ_SEED_DIR=${session_fuzz_dir}/seeds
                     HVO_FUZZ_INPUT_FILE=${session_fuzz_dir}/input.hvo HVO_TMP_DIR=${session_fuzz_dir}/tmp
                     ${session_fuzz_binary}
                     -max_total_time=20 -max_len=65536 -malloc_limit_mb=1 -rss_limit_mb=2048 -timeout=20
                     -artifact_prefix=${session_fuzz_dir}/ -print_final_stats=1 -close_fd_mask=1
                     ${session_fuzz_dir}/corpus ${session_fuzz_dir}/seeds)
    set_tests_properties(core.SessionFileFuzz PROPERTIES TIMEOUT 180)
  endif()
endif()
