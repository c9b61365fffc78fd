#include "support/TemporaryRoot.h"

#include <cstdlib>

namespace Halvo::Testing {

TemporaryDirectory& temporaryRoot()
{
    static TemporaryDirectory root;
    return root;
}

namespace {

// Set while the program starts: the system reads the variable once and keeps what it found.
[[maybe_unused]] const bool rootSet = [] {
    ::setenv("HVO_TMP_DIR", temporaryRoot().str().c_str(), 1);
    return true;
}();

} // namespace
} // namespace Halvo::Testing
