#pragma once

// A guard for the benchmarks that run many threads for a window: a run that passes its limit is
// stuck, not slow, and the program stops rather than hang. Only the standard library, so that the
// benchmarks that use it still build against older trees (copied along with them).

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace Halvo::Testing {

// Aborts the program when the scope has not ended within limit, naming the run.
class StuckGuard
{
public:
    StuckGuard(std::string run, std::chrono::seconds limit)
        : run(std::move(run)), limit(limit), watcher([this] { watch(); })
    {
    }
    StuckGuard(const StuckGuard&) = delete;
    StuckGuard& operator=(const StuckGuard&) = delete;
    ~StuckGuard()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        ended.notify_all();
        watcher.join();
    }

private:
    void watch()
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (ended.wait_for(lock, limit, [this] { return done; }))
            return;
        std::fprintf(stderr, "%s is stuck after %lld s\n", run.c_str(), static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::abort();
    }

    const std::string run;
    const std::chrono::seconds limit;
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread watcher;
};

} // namespace Halvo::Testing
