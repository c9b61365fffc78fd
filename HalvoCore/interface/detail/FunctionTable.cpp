/*
 * Resolves a core function's exact name to its id by linear scan, or -1.
 */
#include "HalvoCore/interface/detail/FunctionTable.h"

namespace Halvo::Core {

int findCoreFunction(const std::string& name)
{
    for (int id = 0; id < kCoreFunctionCount; ++id) {
        if (name == kCoreFunctionNames[id])
            return id;
    }
    return -1;
}

} // namespace Halvo::Core
