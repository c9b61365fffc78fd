# halvo_object_library(<name> <dir>...): an object library of every .cpp directly in the given folders;
# a folder written "<dir>/..." gives those of its subfolders too.
function(halvo_object_library name)
  set(sources)
  foreach(dir IN LISTS ARGN)
    if(dir MATCHES "^(.*)/\\.\\.\\.$")
      file(GLOB_RECURSE found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${CMAKE_MATCH_1}/*.cpp)
    else()
      file(GLOB found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
    endif()
    list(APPEND sources ${found})
  endforeach()
  if(sources)
    add_library(${name} OBJECT ${sources})
    set(scope PUBLIC)
  else()
    # A subsystem without sources yet still carries the include paths.
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${name} ${scope} ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
endfunction()

# halvo_object_dependencies(<name> <library>...): libraries that the users of <name> link.
function(halvo_object_dependencies name)
  get_target_property(type ${name} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_link_libraries(${name} INTERFACE ${ARGN})
  else()
    target_link_libraries(${name} PUBLIC ${ARGN})
  endif()
endfunction()

# halvo_link_objects(<target> [<top layer>]): links the object libraries directly, bottom up to the
# given layer (all by default), so that their objects are part of <target>: CMake adds the objects
# of directly linked object libraries only.
function(halvo_link_objects target)
  set(top ${ARGN})
  foreach(library IN LISTS HALVO_OBJECT_LIBRARIES)
    target_link_libraries(${target} PRIVATE ${library})
    if(library STREQUAL top)
      break()
    endif()
  endforeach()
endfunction()
