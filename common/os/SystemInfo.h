#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The only code that asks the system about the machine, the process, the time and the environment.
namespace Halvo::Common::os {

struct MemoryFigures
{
    std::uint64_t totalVirtual = 0;  // the address space the process may use
    std::uint64_t usedVirtual = 0;   // VmSize of the process
    std::uint64_t totalPhysical = 0; // MemTotal
    std::uint64_t freePhysical = 0;  // MemAvailable
};

// Fills the figures from /proc/meminfo, /proc/self/status and the address-space limit. 0 or errno.
int readMemoryFigures(MemoryFigures& figures);

// The peak resident set size of the process (VmHWM) in bytes. 0 or errno.
int readPeakProcessMemory(std::uint64_t& bytes);

// The processors this process may run on (its affinity mask); 0 when it cannot be read.
unsigned processorCount();

// The page size; 0 when it cannot be read.
std::uint64_t pageSize();

// A span of addresses, [begin, end).
struct AddressRange
{
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;

    bool contains(const void* address) const
    {
        const auto at = reinterpret_cast<std::uintptr_t>(address);
        return at >= begin && at < end;
    }
};

// The heap that grows by moving the program break (the C runtime's main heap, which serves the
// process's first thread) as it is now; empty when it cannot be read.
AddressRange programBreakHeap();

// Gives the free pages of the C runtime's heaps back to the system. Whether the runtime can.
bool releaseFreeHeapMemory();

// The full path of the file that holds this code (the shared library, or the program it is linked
// into). Whether it could be found.
bool programPath(std::string& path);

struct CalendarTime
{
    int year = 0;    // such as 2026
    int month = 0;   // 1 to 12
    int day = 0;     // 1 to 31
    int hour = 0;    // 0 to 23
    int minute = 0;
    int second = 0;
    int weekday = 0; // 0 Sunday to 6 Saturday
};

// The current time, local or UTC.
CalendarTime currentTime(bool local);

// Reads an environment variable. Whether it is set.
bool environmentVariable(const std::string& name, std::string& value);

// Fills the buffer from the kernel's random source. 0 or errno.
int randomBytes(unsigned char* buffer, std::size_t count);

} // namespace Halvo::Common::os
