#pragma once

// The names the sessions' temporary directories are kept by.
namespace Halvo::Core::detail {

// The file whose lock a live session holds in its temporary directory, and whose lock in the
// temporary root is held shared while a session makes or removes its directory and exclusively while
// a clearing runs.
constexpr const char* kTempLockFileName = ".lock";

} // namespace Halvo::Core::detail
