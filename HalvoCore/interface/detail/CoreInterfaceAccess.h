#pragma once

#include "HalvoCore/interface/CoreInterface.h"

namespace Halvo::CoreI::detail {

// What only the library's own tests reach of CoreInterface.
struct CoreInterfaceAccess
{
    // An object bound to the handle as given, live session or not: the methods check it.
    static CoreInterface bind(void* handle) { return CoreInterface(handle); }
};

} // namespace Halvo::CoreI::detail
