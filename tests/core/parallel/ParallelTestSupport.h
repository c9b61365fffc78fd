#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/parallel/Parallel.h"

namespace Halvo::Core {

// Reads what the group keeps to itself.
template <typename>
struct ParallelProbe
{
    // Threads blocked in wait() for the group.
    static int blockedWaiters(Parallel& group)
    {
        std::lock_guard<std::mutex> lock(group.stateMutex);
        return group.blockedWaiters;
    }
    // Entries of the group's job list that still hold a job.
    static std::size_t liveJobs(Parallel& group)
    {
        std::lock_guard<std::mutex> lock(group.stateMutex);
        std::size_t live = 0;
        for (const Parallel::Job* job : group.jobs)
            live += job != nullptr;
        return live;
    }
};
using Probe = ParallelProbe<void>;

} // namespace Halvo::Core

namespace Halvo::Testing {

// Sets the pool's worker count for the scope's tests (the pool is process-wide).
inline void useWorkers(int count)
{
    Core::Parallel::Pool::get()->resize(count);
}

// A job body that counts its runs and its deletion.
class CountingCallBack : public Core::Parallel::CallBack
{
public:
    CountingCallBack(std::atomic<int>& runs, std::atomic<int>& deleted) : runs(runs), deleted(deleted) {}
    ~CountingCallBack() override { deleted.fetch_add(1); }
    void run() override { runs.fetch_add(1); }

private:
    std::atomic<int>& runs;
    std::atomic<int>& deleted;
};

// A list that several threads append to.
template <typename T>
class SharedList
{
public:
    void add(T value)
    {
        std::lock_guard<std::mutex> lock(mutex);
        items.push_back(std::move(value));
    }
    std::vector<T> get() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return items;
    }

private:
    mutable std::mutex mutex;
    std::vector<T> items;
};

} // namespace Halvo::Testing
