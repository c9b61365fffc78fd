# core.SessionFileFuzz runs a libFuzzer target of the session-file reader for a bounded time, built as
# cmake/HalvoFuzzer.cmake builds the fuzzers (clang++, optimised tree only) from the core fuzzers'
# shared runtime and test kit and its own harness. The target loads each input into a session with the
# test kit's scene module; its start-up saves real sessions into the seed folder, from which the run
# grows its inputs.
#
# An allocation of a megabyte or more fails the run: inputs are at most 64 KiB, so a reader that
# takes memory for a length or count that the input does not hold is caught at once.
if(HALVO_FUZZ)
  set(session_fuzz_dir ${CMAKE_CURRENT_BINARY_DIR}/core/fuzz)
  set(session_fuzz_binary ${session_fuzz_dir}/session_file_fuzzer)
  file(MAKE_DIRECTORY ${session_fuzz_dir}/corpus ${session_fuzz_dir}/seeds ${session_fuzz_dir}/tmp)

  halvo_core_fuzz_objects(session_fuzz_objects)
  halvo_fuzz_objects(session_fuzz_harness FOLDER ${session_fuzz_dir}/objects LABEL "session-file fuzzer"
                     FLAGS ${HALVO_CORE_FUZZ_FLAGS} SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/SessionFileFuzzer.cpp)
  halvo_fuzz_link(${session_fuzz_binary} COMMENT "Linking the session-file fuzzer"
                  OBJECTS ${session_fuzz_objects} ${session_fuzz_harness} LIBRARIES ${HALVO_CORE_FUZZ_LIBRARIES})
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
