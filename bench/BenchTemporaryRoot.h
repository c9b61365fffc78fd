#pragma once

#include <cstdlib>

#include "common/TemporaryDirectory.h"

namespace Halvo::Bench {

// The program's temporary root (HVO_TMP_DIR): a directory of its own, removed at exit, set before any
// session reads it. One for the whole program, whichever file includes this.
inline Testing::TemporaryDirectory& temporaryRoot()
{
    static Testing::TemporaryDirectory root;
    return root;
}

inline const bool temporaryRootSet = [] {
    ::setenv("HVO_TMP_DIR", temporaryRoot().str().c_str(), 1);
    return true;
}();

} // namespace Halvo::Bench
