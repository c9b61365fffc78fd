# descriptions.ModuleDescReaderFuzz runs a libFuzzer target of the module-description reader for a
# bounded time, built as cmake/HalvoFuzzer.cmake builds the fuzzers (clang++, optimised tree only). The
# run closes its stdout, where malformed free attributes of the inputs are logged.
#
# Long descriptions get a run of their own with a stack of HALVO_FUZZ_STACK_KB, the size that threads
# of many hosts get, so that a walk recursing once per alias link or nesting level runs out of stack
# with inputs a thousand links long. Its seeds are written at configure time: an alias chain longer
# than such a recursion survives, and types and values nested exactly as deep as the walks allow.
if(HALVO_FUZZ)
  set(fuzz_dir ${CMAKE_CURRENT_BINARY_DIR}/descriptions/fuzz)
  set(fuzz_data ${CMAKE_CURRENT_SOURCE_DIR}/data/descriptions/fuzz)
  set(fuzz_binary ${fuzz_dir}/module_desc_reader_fuzzer)
  set(fuzz_generated ${fuzz_dir}/generated-seeds)
  file(MAKE_DIRECTORY ${fuzz_dir}/corpus ${fuzz_dir}/corpus-long ${fuzz_generated})
  set(HALVO_FUZZ_STACK_KB 1024)
  set(HALVO_FUZZ_CHAIN_LINKS 1500)
  set(HALVO_FUZZ_NESTING 256) # kMaxTypeNesting

  # An alias chain ending in a tree whose children are the chain again; a constant, a parameter
  # default and the value texts after the separators make the walks convert values along it.
  set(seed "<module name='Chain'><include module='Core'/>")
  foreach(i RANGE 1 ${HALVO_FUZZ_CHAIN_LINKS})
    math(EXPR next "${i} + 1")
    if(i EQUAL HALVO_FUZZ_CHAIN_LINKS)
      set(next Node)
    else()
      set(next "a${next}")
    endif()
    string(APPEND seed "<decltype name='a${i}' type='${next}'/>")
  endforeach()
  string(APPEND seed "<decltype name='Node'><struct><field name='value' type='Float'/>"
                     "<field name='children' type='Nodes'/></struct></decltype>"
                     "<decltype name='Nodes'><list type='a1'/></decltype>"
                     "<constant name='K' type='a1' value='chain.Node(1, [])'/>"
                     "<function name='f'><parameters><p type='a1' name='p' optional='true' "
                     "default='chain.Node(2, [chain.Node(3, [])])'/></parameters></function></module>")
  string(ASCII 1 separator)
  string(APPEND seed "${separator}chain.Node(1, [chain.Node(2, [])])${separator}a7${separator}K")
  file(WRITE ${fuzz_generated}/long-alias-chain.xml "${seed}")

  # Structures nested as deep as the walks allow, and a list value of the same depth.
  set(seed "<module name='Deep'><include module='Core'/><decltype name='Nest'><list type='Nest'/></decltype>")
  set(value "")
  foreach(i RANGE 1 ${HALVO_FUZZ_NESTING})
    math(EXPR next "${i} + 1")
    if(i EQUAL HALVO_FUZZ_NESTING)
      set(next Float)
    else()
      set(next "s${next}")
    endif()
    string(APPEND seed "<decltype name='s${i}'><struct><field name='f' type='${next}'/></struct></decltype>")
    string(PREPEND value "[")
    string(APPEND value "]")
  endforeach()
  file(WRITE ${fuzz_generated}/deep-nesting.xml "${seed}</module>${separator}${value}")

  # The reader, the description model and the foundation they stand on (HTTP apart).
  file(GLOB_RECURSE fuzz_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/descriptions/*.cpp
       ${PROJECT_SOURCE_DIR}/common/*.cpp)
  list(FILTER fuzz_sources EXCLUDE REGEX "/common/Http\\.cpp$")
  list(APPEND fuzz_sources ${CMAKE_CURRENT_LIST_DIR}/fuzz/ModuleDescReaderFuzzer.cpp)

  set(fuzz_flags -I${PROJECT_SOURCE_DIR} -I${PROJECT_BINARY_DIR}/generated
                 "-DHALVO_TEST_DATA_DIR=\"${CMAKE_CURRENT_SOURCE_DIR}/data\"")
  halvo_fuzz_include_flags(fuzz_flags ${XercesC_INCLUDE_DIRS})
  halvo_fuzz_objects(fuzz_objects FOLDER ${fuzz_dir}/objects LABEL "fuzzer" FLAGS ${fuzz_flags}
                     SOURCES ${fuzz_sources})
  halvo_fuzz_link(${fuzz_binary} COMMENT "Linking the description reader fuzzer" OBJECTS ${fuzz_objects}
                  LIBRARIES ${XercesC_LIBRARIES})
  add_custom_target(module_desc_reader_fuzzer ALL DEPENDS ${fuzz_binary})

  # Two runs share the 30 seconds: small descriptions at full speed, and long ones grown from the
  # generated seeds, each run of which costs a hundred times more, with the smaller stack. New
  # inputs go to a corpus of each run in the build tree; the seeds are only read.
  set(fuzz_options -timeout=20 -rss_limit_mb=2048 -dict=${fuzz_data}/reader.dict -artifact_prefix=${fuzz_dir}/
                   -print_final_stats=1 -close_fd_mask=1)
  add_test(NAME descriptions.ModuleDescReaderFuzz
           COMMAND ${fuzz_binary} -max_total_time=20 -max_len=4096 ${fuzz_options} ${fuzz_dir}/corpus
                   ${fuzz_data}/seeds)
  add_test(NAME descriptions.ModuleDescReaderFuzzLong
           COMMAND sh -c "ulimit -s ${HALVO_FUZZ_STACK_KB} && exec \"$0\" \"$@\"" ${fuzz_binary}
                   -max_total_time=10 -max_len=131072 ${fuzz_options} ${fuzz_dir}/corpus-long ${fuzz_generated}
                   ${fuzz_data}/seeds)
  set_tests_properties(descriptions.ModuleDescReaderFuzz descriptions.ModuleDescReaderFuzzLong
                       PROPERTIES TIMEOUT 180)
endif()
