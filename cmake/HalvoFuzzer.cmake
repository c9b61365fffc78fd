# The libFuzzer targets of the tests. libFuzzer comes with clang while the trees build with g++, so
# their sources are compiled here by clang++ itself, one custom command per source (in parallel,
# header changes tracked through depfiles, through ccache when there is one). Only the optimised tree
# builds them: the sanitizer trees already run every test under their sanitizer, and the fuzzers carry
# AddressSanitizer and UBSan of their own. HALVO_FUZZ tells the folders' set-up whether to add them.
set(HALVO_FUZZ OFF)
if(NOT HALVO_SANITIZE AND NOT HALVO_CONCURRENCY_ONLY)
  find_program(HALVO_CLANGXX NAMES clang++-14 clang++)
  if(HALVO_CLANGXX)
    set(HALVO_FUZZ ON)
  else()
    message(STATUS "clang++ not found: the fuzz tests are left out")
  endif()
endif()

set(HALVO_FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
set(HALVO_FUZZ_FLAGS -std=c++17 -O1 -g ${HALVO_FUZZ_SANITIZERS} -fsanitize=fuzzer-no-link)

# Appends to <out_var> an -I for each of the given directories but the system one: given with -I, it
# would come before the C++ library's own wrappers.
function(halvo_fuzz_include_flags out_var)
  set(flags ${${out_var}})
  foreach(dir IN LISTS ARGN)
    if(NOT dir STREQUAL "/usr/include")
      list(APPEND flags -I${dir})
    endif()
  endforeach()
  set(${out_var} ${flags} PARENT_SCOPE)
endfunction()

# halvo_fuzz_objects(<out_var> FOLDER <dir> LABEL <text> FLAGS <flags...> SOURCES <files...>)
# Compiles each source with clang++, HALVO_FUZZ_FLAGS and the given flags into <dir>, the object named
# after the source's path in the project, and sets <out_var> to the objects.
function(halvo_fuzz_objects out_var)
  cmake_parse_arguments(ARG "" "FOLDER;LABEL" "FLAGS;SOURCES" ${ARGN})
  file(MAKE_DIRECTORY ${ARG_FOLDER})
  set(objects)
  foreach(source IN LISTS ARG_SOURCES)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
    string(REPLACE "/" "_" object_name ${relative})
    set(object ${ARG_FOLDER}/${object_name}.o)
    add_custom_command(OUTPUT ${object}
                       COMMAND ${HALVO_CCACHE} ${HALVO_CLANGXX} ${HALVO_FUZZ_FLAGS} ${ARG_FLAGS} -MD -MF ${object}.d
                               -c ${source} -o ${object}
                       DEPENDS ${source}
                       DEPFILE ${object}.d
                       COMMENT "Building ${ARG_LABEL} object ${relative}"
                       VERBATIM)
    list(APPEND objects ${object})
  endforeach()
  set(${out_var} ${objects} PARENT_SCOPE)
endfunction()

# halvo_fuzz_link(<binary> COMMENT <text> OBJECTS <objects...> LIBRARIES <libraries...>)
# Links the objects into the fuzzer <binary> with libFuzzer's main and the fuzzers' sanitizers.
function(halvo_fuzz_link binary)
  cmake_parse_arguments(ARG "" "COMMENT" "OBJECTS;LIBRARIES" ${ARGN})
  add_custom_command(OUTPUT ${binary}
                     COMMAND ${HALVO_CLANGXX} -fsanitize=fuzzer ${HALVO_FUZZ_SANITIZERS} ${ARG_OBJECTS}
                             ${ARG_LIBRARIES} -ldl -pthread -o ${binary}
                     DEPENDS ${ARG_OBJECTS}
                     COMMENT "${ARG_COMMENT}"
                     VERBATIM)
endfunction()

# halvo_core_fuzz_objects(<out_var>)
# The fuzzers of the core share one build of the runtime with every layer it stands on and of the test
# kit, compiled once on the first call, and the libraries it links with (in HALVO_CORE_FUZZ_LIBRARIES).
# The kit comes without the test programs' temporary root: it would replace the HVO_TMP_DIR that each
# fuzzer sets up for itself. HALVO_CORE_FUZZ_FLAGS are the flags of the set, for the harnesses too.
set(HALVO_CORE_FUZZ_FLAGS -I${PROJECT_SOURCE_DIR} -I${PROJECT_SOURCE_DIR}/tests -I${PROJECT_BINARY_DIR}/generated
                          "-DHALVO_SUPPORT_SOURCE_DIR=\"${PROJECT_SOURCE_DIR}/tests/support\""
                          "-DHALVO_TESTS_SOURCE_DIR=\"${PROJECT_SOURCE_DIR}/tests\"")
halvo_fuzz_include_flags(HALVO_CORE_FUZZ_FLAGS ${XercesC_INCLUDE_DIRS} ${CURL_INCLUDE_DIRS} ${SQLite3_INCLUDE_DIRS}
                         ${CRYPTOPP_INCLUDE_DIRS})
set(HALVO_CORE_FUZZ_LIBRARIES ${XercesC_LIBRARIES} ${CURL_LIBRARIES} ${SQLite3_LIBRARIES} ${CRYPTOPP_LINK_LIBRARIES})

function(halvo_core_fuzz_objects out_var)
  get_property(objects GLOBAL PROPERTY HALVO_CORE_FUZZ_OBJECTS)
  get_property(built GLOBAL PROPERTY HALVO_CORE_FUZZ_OBJECTS SET)
  if(NOT built)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/common/*.cpp ${PROJECT_SOURCE_DIR}/core/*.cpp)
    file(GLOB more CONFIGURE_DEPENDS
         ${PROJECT_SOURCE_DIR}/HalvoCore/interface/*.cpp ${PROJECT_SOURCE_DIR}/descriptions/*.cpp
         ${PROJECT_SOURCE_DIR}/tests/support/*.cpp)
    list(APPEND sources ${more})
    list(REMOVE_ITEM sources ${PROJECT_SOURCE_DIR}/tests/support/TemporaryRoot.cpp
                             ${PROJECT_SOURCE_DIR}/tests/support/JournalOn.cpp)
    halvo_fuzz_objects(objects FOLDER ${PROJECT_BINARY_DIR}/tests/core/fuzz-objects LABEL "core fuzzer"
                       FLAGS ${HALVO_CORE_FUZZ_FLAGS} SOURCES ${sources})
    set_property(GLOBAL PROPERTY HALVO_CORE_FUZZ_OBJECTS ${objects})
  endif()
  set(${out_var} ${objects} PARENT_SCOPE)
endfunction()
