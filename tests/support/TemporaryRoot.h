#pragma once

#include "common/TemporaryDirectory.h"

namespace Halvo::Testing {

// The temporary root of the test program's sessions: a fresh directory that HVO_TMP_DIR names from
// the program's start, before anything reads it, and that is removed when the program ends. Every
// program linked with HalvoTestRoot has it.
TemporaryDirectory& temporaryRoot();

} // namespace Halvo::Testing
