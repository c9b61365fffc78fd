#pragma once

#include "common/thread/Mutex.h"

namespace Halvo::Common::detail {

// Process-wide use count of an outside library that must be started before its first user and
// stopped after its last one. The library may go through several start/stop cycles in a process.
class LibraryUse
{
public:
    using Step = void (*)();

    LibraryUse(Step start, Step stop) : start(start), stop(stop) {}
    LibraryUse(const LibraryUse&) = delete;
    LibraryUse& operator=(const LibraryUse&) = delete;

    // Counts the new user only once the start succeeded, so a failed start leaves the count as it was.
    void acquire()
    {
        ThreadLock lock(mutex);
        if (count <= 0) {
            start();
            ++starts;
        }
        ++count;
    }

    void release()
    {
        ThreadLock lock(mutex);
        --count;
        if (count <= 0)
            stop();
    }

    int users() const
    {
        ThreadLock lock(mutex);
        return count;
    }

    // How many times the library was started so far: lets diagnostics and tests see a new cycle.
    int startCount() const
    {
        ThreadLock lock(mutex);
        return starts;
    }

private:
    mutable Mutex mutex;
    int count = 0;
    int starts = 0;
    Step start;
    Step stop;
};

} // namespace Halvo::Common::detail
