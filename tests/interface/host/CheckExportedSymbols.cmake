# Checks the dynamic symbol table of libHalvoCore.so: the interface is exported, and every exported
# symbol that names a Halvo type is one of the interface (Halvo::CoreI, the callback classes of
# Halvo::Core). Run with cmake -P -DLIBRARY=<library> -DNM=<nm>.
execute_process(COMMAND ${NM} -D --defined-only -C ${LIBRARY}
                RESULT_VARIABLE result OUTPUT_VARIABLE symbols ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed: ${errors}")
endif()

# Brackets and semicolons (as in [abi:cxx11]) would disturb the list splitting below.
string(REPLACE "[" "(" symbols "${symbols}")
string(REPLACE "]" ")" symbols "${symbols}")
string(REPLACE ";" "," symbols "${symbols}")
string(REPLACE "\n" ";" lines "${symbols}")

set(internal "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "Halvo::CoreI::|Halvo::Core::[A-Za-z]+Callback" "" rest "${line}")
  if(rest MATCHES "Halvo::")
    string(APPEND internal "  ${line}\n")
  endif()
endforeach()
if(internal)
  message(FATAL_ERROR "internal symbols are exported:\n${internal}")
endif()

foreach(required
        " T hvoAllocDll$"
        " T hvoFreeDll$"
        " R Halvo::CoreI::EntityEntityType$"
        " Halvo::CoreI::String::String\\(char const\\*\\)$"
        " vtable for Halvo::CoreI::List<Halvo::CoreI::List<int> >$"
        " Halvo::CoreI::ModuleDesc::operator=\\(Halvo::CoreI::ModuleDesc const&\\)$"
        " Halvo::CoreI::PropertyType::name\\(\\) const$"
        " Halvo::CoreI::Exception::Exception\\(Halvo::CoreI::String const&\\)$"
        " CPPProgressChangedCallback::invoke\\(int const&, void\\*\\)$"
        " typeinfo for Halvo::Core::ProgressChangedCallback$"
        " Halvo::CoreI::createCoreInterface\\(\\)$"
        " vtable for Halvo::CoreI::CoreInterface$"
        " vtable for Halvo::CoreI::ICoreInterface$"
        " Halvo::CoreI::CoreInterface::setProperty\\(unsigned int const&, Halvo::CoreI::String const&, Halvo::CoreI::String const&\\)$"
        " Halvo::CoreI::CoreInterface::removeProgressChangedCallback\\(unsigned int\\)$")
  set(found FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "${required}")
      set(found TRUE)
      break()
    endif()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "not exported: ${required}")
  endif()
endforeach()
message(STATUS "exported symbols: ok")
