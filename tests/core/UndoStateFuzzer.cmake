# core.UndoStateRestoreFuzz runs a libFuzzer target of the undo-state reader for a bounded time, built
# as cmake/HalvoFuzzer.cmake builds the fuzzers (clang++, optimised tree only) from the core fuzzers'
# shared runtime and test kit and its own harness, which makes a temporary root of its own. The seeds
# are written at build time by the fuzzer itself from states that it exports, so they follow the
# record format. The run closes its stdout, where the reader's warnings and the progress line go.
if(HALVO_FUZZ)
  set(undo_fuzz_dir ${CMAKE_CURRENT_BINARY_DIR}/core/undo-fuzz)
  set(undo_fuzz_binary ${undo_fuzz_dir}/undo_state_restore_fuzzer)
  set(undo_fuzz_seeds ${undo_fuzz_dir}/seeds)
  file(MAKE_DIRECTORY ${undo_fuzz_dir}/corpus)

  halvo_core_fuzz_objects(undo_fuzz_objects)
  halvo_fuzz_objects(undo_fuzz_harness FOLDER ${undo_fuzz_dir}/objects LABEL "undo fuzzer"
                     FLAGS ${HALVO_CORE_FUZZ_FLAGS} SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/UndoStateRestoreFuzzer.cpp)
  halvo_fuzz_link(${undo_fuzz_binary} COMMENT "Linking the undo-state reader fuzzer"
                  OBJECTS ${undo_fuzz_objects} ${undo_fuzz_harness} LIBRARIES ${HALVO_CORE_FUZZ_LIBRARIES})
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
