# core.UndoStateRestoreFuzz runs a libFuzzer target of the undo-state reader for a bounded time. As
# for the description reader's fuzzer, libFuzzer comes with clang while the trees build with g++: the
# sources are compiled here by clang++ itself, one custom command per source (header changes tracked
# through depfiles), in the optimised tree only. The seeds are written at build time by the fuzzer
# itself from states that it exports, so they follow the record format. The run closes its stdout,
# where the reader's warnings and the progress line go.
if(NOT HALVO_SANITIZE AND NOT HALVO_CONCURRENCY_ONLY)
  find_program(HALVO_CLANGXX NAMES clang++-14 clang++)
  if(NOT HALVO_CLANGXX)
    message(STATUS "clang++ not found: the fuzz test of the undo-state reader is left out")
  else()
    set(undo_fuzz_dir ${CMAKE_CURRENT_BINARY_DIR}/core/undo-fuzz)
    set(undo_fuzz_binary ${undo_fuzz_dir}/undo_state_restore_fuzzer)
    set(undo_fuzz_seeds ${undo_fuzz_dir}/seeds)
    file(MAKE_DIRECTORY ${undo_fuzz_dir}/objects ${undo_fuzz_dir}/corpus)

    # The runtime with every layer it stands on, and the test kit's scene module.
    file(GLOB undo_fuzz_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/common/*.cpp
         ${PROJECT_SOURCE_DIR}/common/os/*.cpp ${PROJECT_SOURCE_DIR}/HalvoCore/interface/*.cpp
         ${PROJECT_SOURCE_DIR}/descriptions/*.cpp ${PROJECT_SOURCE_DIR}/core/*.cpp
         ${PROJECT_SOURCE_DIR}/tests/support/*.cpp)
    list(APPEND undo_fuzz_sources ${CMAKE_CURRENT_LIST_DIR}/fuzz/UndoStateRestoreFuzzer.cpp)

    set(undo_fuzz_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    set(undo_fuzz_flags -std=c++17 -O1 -g ${undo_fuzz_sanitizers} -fsanitize=fuzzer-no-link
                        -I${PROJECT_SOURCE_DIR} -I${PROJECT_SOURCE_DIR}/tests -I${PROJECT_BINARY_DIR}/generated
                        "-DHALVO_SUPPORT_SOURCE_DIR=\"${PROJECT_SOURCE_DIR}/tests/support\""
                        "-DHALVO_TESTS_SOURCE_DIR=\"${PROJECT_SOURCE_DIR}/tests\"")
    foreach(dir IN LISTS XercesC_INCLUDE_DIRS SQLite3_INCLUDE_DIRS CURL_INCLUDE_DIRS CRYPTOPP_INCLUDE_DIRS)
      # A system directory given with -I would come before the C++ library's own wrappers.
      if(NOT dir STREQUAL "/usr/include")
        list(APPEND undo_fuzz_flags -I${dir})
      endif()
    endforeach()

    set(undo_fuzz_objects)
    foreach(source IN LISTS undo_fuzz_sources)
      file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
      string(REPLACE "/" "_" object_name ${relative})
      set(object ${undo_fuzz_dir}/objects/${object_name}.o)
      add_custom_command(OUTPUT ${object}
                         COMMAND ${HALVO_CCACHE} ${HALVO_CLANGXX} ${undo_fuzz_flags} -MD -MF ${object}.d -c ${source}
                                 -o ${object}
                         DEPENDS ${source}
                         DEPFILE ${object}.d
                         COMMENT "Building undo fuzzer object ${relative}"
                         VERBATIM)
      list(APPEND undo_fuzz_objects ${object})
    endforeach()
    add_custom_command(OUTPUT ${undo_fuzz_binary}
                       COMMAND ${HALVO_CLANGXX} -fsanitize=fuzzer ${undo_fuzz_sanitizers} ${undo_fuzz_objects}
                               ${XercesC_LIBRARIES} ${CURL_LIBRARIES} ${SQLite3_LIBRARIES} ${CRYPTOPP_LINK_LIBRARIES}
                               -ldl -pthread -o ${undo_fuzz_binary}
                       DEPENDS ${undo_fuzz_objects}
                       COMMENT "Linking the undo-state reader fuzzer"
                       VERBATIM)
    add_custom_command(OUTPUT ${undo_fuzz_seeds}/.written
                       COMMAND ${CMAKE_COMMAND} -E rm -rf ${undo_fuzz_seeds}
                       COMMAND ${CMAKE_COMMAND} -E env HALVO_UNDO_FUZZ_SEEDS=${undo_fuzz_seeds} ${undo_fuzz_binary}
                               -close_fd_mask=1
                       COMMAND ${CMAKE_COMMAND} -E touch ${undo_fuzz_seeds}/.written
                       DEPENDS ${undo_fuzz_binary}
                       COMMENT "Writing the undo-state fuzzer's seeds from exported states"
                       VERBATIM)
    add_custom_target(undo_state_restore_fuzzer ALL DEPENDS ${undo_fuzz_binary} ${undo_fuzz_seeds}/.written)

    # No input of at most 8 KiB needs an allocation of 1 MiB: one that asks for it read a size unchecked.
    add_test(NAME core.UndoStateRestoreFuzz
             COMMAND ${undo_fuzz_binary} -max_total_time=20 -max_len=8192 -timeout=20 -rss_limit_mb=2048
                     -malloc_limit_mb=1 -artifact_prefix=${undo_fuzz_dir}/ -print_final_stats=1 -close_fd_mask=1
                     ${undo_fuzz_dir}/corpus ${undo_fuzz_seeds})
    set_tests_properties(core.UndoStateRestoreFuzz PROPERTIES TIMEOUT 180)
  endif()
endif()
