#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "common/Exception.h"

// What the system is asked about the process and the machine, and the starting of other programs.
namespace Halvo::Common {

// Runs an executable with the given arguments, each passed as one argument, unchanged: nothing is
// read by a shell, so arguments need no quoting. With wait, returns its exit code (128 + the signal
// number when a signal ended it); otherwise returns 0 at once. showWindow has no effect here. The
// working directory is this process's when empty. Raises ExceptionSystem "Executable %s not found"
// before anything starts, "Process creation failed (errno=%d)" when it cannot be started and
// "unable to wait for process %s (errno=%d)".
std::int32_t runProcess(const std::string& executable, const std::vector<std::string>& arguments, bool wait,
                        bool showWindow, const std::string& workingDirectory);

// The free virtual memory of the process in bytes; the optional outputs get the total virtual memory,
// the free and the total physical memory. Raises ExceptionCore "unable to get memory information
// (error=%d)".
std::uint64_t getMemoryStatus(std::uint64_t* totalVirtual = nullptr, std::uint64_t* freePhysical = nullptr,
                              std::uint64_t* totalPhysical = nullptr);

// The peak resident memory of the process in bytes. Raises ExceptionCore "unable to get process
// memory information (error=%d)".
std::uint64_t getPeakProcessMemory();

// The number of processors this process may run on, at least 1; computed once.
std::uint32_t getProcessorCount();

// The page size in bytes; computed once.
std::uint64_t getPageSize();

// The full path of the file that holds this code. Raises ExceptionSystem "unable get program path".
std::string getProgramPath();

// The current date and, for the outputs given, time: local time when local is set, else UTC. month 1
// to 12, day 1 to 31, hour 0 to 23, weekday 0 (Sunday) to 6.
void getDateTime(int& year, int& month, int& day, int* hour, int* minute, int* second, int* weekday, bool local);

// The value of an environment variable, empty when it is not set. A value once found is kept: later
// changes to a variable that was set are not seen.
std::string getEnvironmentVariable(const std::string& name);

// 64 random lower-case letters, drawn afresh on every call.
std::string makeRandomName();

// The length in bytes of the formatted text, -1 when it cannot be formatted. The argument list is
// left for the caller to use.
int formattedLength(const char* format, va_list arguments) HVO_PRINTF_FORMAT(1, 0);

// The text filled to width with the fill character, in front when left is set, else behind.
std::string padString(const std::string& text, std::int32_t width, char fill, bool left);

} // namespace Halvo::Common
