/*
 * Starts other programs and answers questions about the machine, turning error codes from the os
 * layer into exceptions. Children started without waiting go into a shared, mutex-guarded list,
 * and a later launch first reaps those that have ended. Processor count, page size and found
 * environment variables are kept in process-wide caches, while memory figures, time and the
 * program path are asked for on every call. A few text helpers stand apart from this state.
 */
#include "common/io/Process.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>

#include "common/io/FileSystem.h"
#include "common/os/Processes.h"
#include "common/os/SystemInfo.h"
#include "common/thread/Mutex.h"

namespace Halvo::Common {

namespace {

// Processes started without waiting: collected once they have ended, so that none stays a zombie.
class StartedProcesses
{
public:
    void add(os::ProcessId process)
    {
        ThreadLock lock(mutex);
        processes.push_back(process);
    }

    void collectEnded()
    {
        ThreadLock lock(mutex);
        // The reaping is the predicate itself: a process for which reapProcess returns true leaves
        // the list, and the others stay for the next collection.
        processes.erase(std::remove_if(processes.begin(), processes.end(), os::reapProcess), processes.end());
    }

private:
    Mutex mutex;
    std::vector<os::ProcessId> processes;
};

StartedProcesses& startedProcesses()
{
    static StartedProcesses instance;
    return instance;
}

// In both caches 0 means not asked yet. Threads that race on first use may each ask the system and
// store the answer; relaxed order is enough because no other data is published through these
// values.
std::atomic<std::uint32_t> processorCountCache{0};
std::atomic<std::uint64_t> pageSizeCache{0};

// Made on first use and never destroyed, like the cache it guards: no order of static construction
// or destruction can leave a caller without it.
Mutex& environmentMutex()
{
    static Mutex* const mutex = new Mutex();
    return *mutex;
}
std::map<std::string, std::string>* environmentCache = nullptr;

} // namespace

std::int32_t runProcess(const std::string& executable, const std::vector<std::string>& arguments, bool wait,
                        bool /*showWindow*/, const std::string& workingDirectory)
{
    if (!fileExists(executable))
        throw ExceptionSystem("Executable %s not found", "", "", 0, executable.c_str());
    startedProcesses().collectEnded();
    os::ProcessId process = 0;
    const int error = os::spawnProcess(executable, arguments, workingDirectory, process);
    if (error != 0)
        throw ExceptionSystem("Process creation failed (errno=%d)", "", "", 0, error);
    if (!wait) {
        // Only a process nobody waits for is listed. If one waited for below were listed too, a
        // launch on another thread could reap it first and take its exit code.
        startedProcesses().add(process);
        return 0;
    }
    int exitCode = 0;
    const int waitError = os::waitForProcess(process, exitCode);
    if (waitError != 0)
        throw ExceptionSystem("unable to wait for process %s (errno=%d)", "", "", 0, executable.c_str(), waitError);
    return exitCode;
}

std::uint64_t getMemoryStatus(std::uint64_t* totalVirtual, std::uint64_t* freePhysical, std::uint64_t* totalPhysical)
{
    os::MemoryFigures figures;
    const int error = os::readMemoryFigures(figures);
    if (error != 0)
        throw ExceptionCore("unable to get memory information (error=%d)", "", "", 0, error);
    // Outputs are written only after the reading has succeeded, so an exception leaves the
    // caller's variables as they were.
    if (totalVirtual)
        *totalVirtual = figures.totalVirtual;
    if (freePhysical)
        *freePhysical = figures.freePhysical;
    if (totalPhysical)
        *totalPhysical = figures.totalPhysical;
    // The unsigned difference would wrap when more is used than the total: total 100 and used 120
    // give 0.
    return figures.totalVirtual > figures.usedVirtual ? figures.totalVirtual - figures.usedVirtual : 0;
}

std::uint64_t getPeakProcessMemory()
{
    std::uint64_t bytes = 0;
    const int error = os::readPeakProcessMemory(bytes);
    if (error != 0)
        throw ExceptionCore("unable to get process memory information (error=%d)", "", "", 0, error);
    return bytes;
}

std::uint32_t getProcessorCount()
{
    std::uint32_t count = processorCountCache.load(std::memory_order_relaxed);
    if (count == 0) {
        // An unreadable mask still leaves this very thread running on one processor.
        count = std::max(1u, os::processorCount());
        processorCountCache.store(count, std::memory_order_relaxed);
    }
    return count;
}

std::uint64_t getPageSize()
{
    std::uint64_t size = pageSizeCache.load(std::memory_order_relaxed);
    if (size == 0) {
        size = os::pageSize();
        pageSizeCache.store(size, std::memory_order_relaxed);
    }
    return size;
}

std::string getProgramPath()
{
    std::string path;
    if (!os::programPath(path))
        throw ExceptionSystem("unable get program path", "", "", 0);
    return path;
}

void getDateTime(int& year, int& month, int& day, int* hour, int* minute, int* second, int* weekday, bool local)
{
    // Asked once, so that all fields belong to the same instant, even around midnight.
    const os::CalendarTime now = os::currentTime(local);
    year = now.year;
    month = now.month;
    day = now.day;
    if (hour)
        *hour = now.hour;
    if (minute)
        *minute = now.minute;
    if (second)
        *second = now.second;
    if (weekday)
        *weekday = now.weekday;
}

std::string getEnvironmentVariable(const std::string& name)
{
    ThreadLock lock(environmentMutex());
    // Built on first use and kept until the process exits, so that no exit-time destructor races
    // with a thread that still reads the environment.
    if (!environmentCache)
        environmentCache = new std::map<std::string, std::string>();
    const auto found = environmentCache->find(name);
    if (found != environmentCache->end())
        return found->second;
    std::string value;
    // A missing variable is not cached, so one that is set later is still found.
    if (!os::environmentVariable(name, value))
        return std::string();
    (*environmentCache)[name] = value;
    return value;
}

std::string makeRandomName()
{
    constexpr std::size_t kLength = 64;
    // Bytes of 234 and above are drawn again so that every letter is equally likely (234 = 9 * 26).
    constexpr unsigned kLimit = 234;
    std::string name;
    name.reserve(kLength);
    unsigned char bytes[kLength];
    while (name.size() < kLength) {
        const int error = os::randomBytes(bytes, sizeof bytes);
        if (error != 0)
            throw ExceptionSystem("unable to draw random bytes (errno=%d)", "", "", 0, error);
        for (unsigned char byte : bytes) {
            // 256 is 9 * 26 + 22, so without the limit the first 22 letters would come up more
            // often. Byte 233 gives 25, hence 'z'. The size test keeps a further batch from
            // running past 64 letters.
            if (byte < kLimit && name.size() < kLength)
                name += static_cast<char>('a' + byte % 26);
        }
    }
    return name;
}

int formattedLength(const char* format, va_list arguments)
{
    va_list copy;
    va_copy(copy, arguments);
    // With a null buffer and size 0 vsnprintf only counts, but it still uses up the list it is
    // given, hence the copy.
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    return length < 0 ? -1 : length;
}

std::string padString(const std::string& text, std::int32_t width, char fill, bool left)
{
    // The sign test comes first because a negative width would become huge in the cast. Text
    // already wide enough comes back whole, not cut; "7" with width 3, fill '0' and left set gives
    // "007".
    if (width <= 0 || text.size() >= static_cast<std::size_t>(width))
        return text;
    const std::string padding(static_cast<std::size_t>(width) - text.size(), fill);
    return left ? padding + text : text + padding;
}

} // namespace Halvo::Common
