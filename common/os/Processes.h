#pragma once

#include <string>
#include <vector>

// The only code that starts and waits for other processes.
namespace Halvo::Common::os {

using ProcessId = int;

// Starts the executable with posix_spawn, never through a shell: argv[0] is the executable path and
// the arguments follow unchanged. A relative executable path is taken from the current directory of
// this process, also when a working directory is given. The child gets this process's environment,
// its standard input and outputs only (every other descriptor is closed), default signal handling and
// an empty signal mask. Returns 0 or the errno of the failure (an executable that cannot be run or a
// working directory that cannot be entered included).
int spawnProcess(const std::string& executable, const std::vector<std::string>& arguments,
                 const std::string& workingDirectory, ProcessId& process);

// Waits for the process to end. exitCode is its exit status, or 128 + the signal number when a signal
// ended it. Returns 0 or the errno of the failure.
int waitForProcess(ProcessId process, int& exitCode);

// Collects the process when it has ended, without waiting. Whether it is gone (ended, or no child).
bool reapProcess(ProcessId process);

} // namespace Halvo::Common::os
