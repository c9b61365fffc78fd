#include "support/SessionJournal.h"

namespace Halvo::Testing {
namespace {

// Set while the program starts, before any session writes a line: the tests read what the kit's
// objects journal.
[[maybe_unused]] const bool journalOn = [] {
    SessionJournal::setEnabled(true);
    return true;
}();

} // namespace
} // namespace Halvo::Testing
