/*
 * Answers questions about the machine and the process by asking the kernel and the C library
 * afresh at each call; nothing is kept between calls. The memory figures share one parser of "Key:
 * value kB" lines, while the heap range joins a field of the process's stat line with the present
 * program break. Where a function reports failure, it does so by its return value: an errno, a
 * zero, an empty range or false.
 */
#include "common/os/SystemInfo.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fstream>
#include <malloc.h>
#include <sched.h>
#include <sstream>
#include <sys/random.h>
#include <sys/resource.h>
#include <unistd.h>

namespace Halvo::Common::os {

namespace {

// Size of the user part of the address space when no limit is set.
#if defined(__x86_64__)
constexpr std::uint64_t kUserAddressSpace = 0x7ffffffff000ULL;
#elif defined(__aarch64__)
constexpr std::uint64_t kUserAddressSpace = 1ULL << 48;
#else
constexpr std::uint64_t kUserAddressSpace = 1ULL << 47;
#endif

// Reads "Key:   value kB" lines; the values asked for are set in bytes. 0 or errno.
int readKilobyteFields(const char* file, const char* const* keys, std::uint64_t* const* values, int count)
{
    std::ifstream input(file);
    if (!input)
        return errno != 0 ? errno : ENOENT;
    int found = 0;
    std::string line;
    // Reading stops at the last value asked for, so the rest of the file is never parsed.
    while (found < count && std::getline(input, line)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string key = line.substr(0, colon);
        for (int i = 0; i < count; ++i) {
            if (key != keys[i])
                continue;
            std::istringstream fields(line.substr(colon + 1));
            std::uint64_t kilobytes = 0;
            // The extraction skips the blanks before the number and leaves the unit unread:
            // "VmSize:    2048 kB" gives 2048, stored as 2097152 bytes.
            if (!(fields >> kilobytes))
                return EINVAL;
            *values[i] = kilobytes * 1024;
            ++found;
        }
    }
    // With a key missing, the values already found stay written although ENODATA is returned.
    return found == count ? 0 : ENODATA;
}

} // namespace

int readMemoryFigures(MemoryFigures& figures)
{
    const char* const systemKeys[] = {"MemTotal", "MemAvailable"};
    std::uint64_t* const systemValues[] = {&figures.totalPhysical, &figures.freePhysical};
    int error = readKilobyteFields("/proc/meminfo", systemKeys, systemValues, 2);
    if (error != 0)
        return error;
    const char* const processKeys[] = {"VmSize"};
    std::uint64_t* const processValues[] = {&figures.usedVirtual};
    // The physical figures are filled by now and keep their new values if this second read fails.
    error = readKilobyteFields("/proc/self/status", processKeys, processValues, 1);
    if (error != 0)
        return error;
    figures.totalVirtual = kUserAddressSpace;
    struct rlimit limit;
    // The soft limit can only lower the figure: 4 GiB gives 4294967296, while no limit, a larger
    // one or a failed call leaves the constant.
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < kUserAddressSpace)
        figures.totalVirtual = limit.rlim_cur;
    return 0;
}

int readPeakProcessMemory(std::uint64_t& bytes)
{
    const char* const keys[] = {"VmHWM"};
    std::uint64_t* const values[] = {&bytes};
    return readKilobyteFields("/proc/self/status", keys, values, 1);
}

unsigned processorCount()
{
    // Machines with more processors than a cpu_set_t holds need a larger set.
    for (int size = CPU_SETSIZE; size <= (1 << 20); size *= 2) {
        cpu_set_t* set = CPU_ALLOC(size);
        if (!set)
            return 0;
        // CPU_ALLOC_SIZE rounds up to whole mask words; clearing, filling and counting must all
        // use this same size.
        const std::size_t bytes = CPU_ALLOC_SIZE(size);
        CPU_ZERO_S(bytes, set);
        if (::sched_getaffinity(0, bytes, set) == 0) {
            const unsigned count = static_cast<unsigned>(CPU_COUNT_S(bytes, set));
            CPU_FREE(set);
            return count;
        }
        // Saved first, since freeing the set may change errno.
        const int error = errno;
        CPU_FREE(set);
        // EINVAL says the set is smaller than the kernel's mask, so the size doubles, 1024 to 2048
        // and on up to 1048576; another error would not go away with a larger set.
        if (error != EINVAL)
            return 0;
    }
    return 0;
}

std::uint64_t pageSize()
{
    const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::uint64_t>(size) : 0;
}

AddressRange programBreakHeap()
{
    // The heap's start is field 47 (start_brk) of /proc/self/stat; the name in field 2 may hold
    // spaces and parentheses, so the fields are counted from the last ')'.
    std::ifstream input("/proc/self/stat");
    std::string line;
    if (!std::getline(input, line))
        return {};
    const std::size_t nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos)
        return {};
    std::istringstream fields(line.substr(nameEnd + 1));
    std::string field;
    // The text after the name starts at field 3, so this drops fields 3 to 46, 44 in all, and
    // leaves the stream at field 47.
    for (int number = 3; number < 47 && fields >> field; ++number) {
    }
    unsigned long long start = 0;
    if (!(fields >> start) || start == 0)
        return {};
    // An increment of 0 moves nothing and returns the present break, the end of the heap.
    void* const now = ::sbrk(0);
    if (now == reinterpret_cast<void*>(-1))
        return {};
    const auto end = reinterpret_cast<std::uintptr_t>(now);
    // A break still at the start means that the heap has not grown: the range is empty.
    return end > start ? AddressRange{static_cast<std::uintptr_t>(start), end} : AddressRange{};
}

bool releaseFreeHeapMemory()
{
#if defined(__GLIBC__)
    ::malloc_trim(0);
    // True even when no page could be given back.
    return true;
#else
    return false;
#endif
}

bool programPath(std::string& path)
{
    // For code linked into the main program dladdr gives argv[0], which may be relative: only an
    // absolute name is trusted, /proc/self/exe answers otherwise.
    Dl_info info;
    if (::dladdr(reinterpret_cast<void*>(&programPath), &info) != 0 && info.dli_fname && info.dli_fname[0] == '/') {
        path = info.dli_fname;
        return true;
    }
    std::string buffer(PATH_MAX, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", &buffer[0], buffer.size());
    // readlink adds no terminator and cuts a long path silently, so a result that fills the buffer
    // counts as cut.
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size())
        return false;
    buffer.resize(static_cast<std::size_t>(length));
    path = buffer;
    return true;
}

CalendarTime currentTime(bool local)
{
    const std::time_t now = std::time(nullptr);
    struct tm parts = {};
    if (local)
        ::localtime_r(&now, &parts);
    else
        ::gmtime_r(&now, &parts);
    CalendarTime result;
    // struct tm counts years from 1900 and months from 0: 126 and 0 become 2026 and 1.
    result.year = parts.tm_year + 1900;
    result.month = parts.tm_mon + 1;
    result.day = parts.tm_mday;
    result.hour = parts.tm_hour;
    result.minute = parts.tm_min;
    result.second = parts.tm_sec;
    result.weekday = parts.tm_wday;
    return result;
}

bool environmentVariable(const std::string& name, std::string& value)
{
    const char* found = std::getenv(name.c_str());
    // An unset variable leaves value as it was; one set to nothing gives true and an empty string.
    if (!found)
        return false;
    value = found;
    return true;
}

int randomBytes(unsigned char* buffer, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        // One call may deliver fewer bytes than asked, so the loop goes on behind those already
        // written; a count of 0 makes no call.
        const ssize_t result = ::getrandom(buffer + done, count - done, 0);
        if (result < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += static_cast<std::size_t>(result);
    }
    return 0;
}

} // namespace Halvo::Common::os
