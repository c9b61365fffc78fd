#include "HalvoCore/interface/Callbacks.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace Halvo::CoreI {
namespace {

// Events fire on whichever thread causes them, so one adapter is called from several threads at once;
// each call must reach the function with its own thread's values and user data.
TEST(CallbacksConcurrencyTest, OneAdapterServesSeveralThreadsAtOnce)
{
    constexpr int kThreads = 4;
    constexpr int kCalls = 1000;
    struct PerThread
    {
        int calls = 0;
        long long sum = 0;
    };
    auto forward = [](void* userData, const int& progress) {
        PerThread* mine = static_cast<PerThread*>(userData);
        ++mine->calls;
        mine->sum += progress;
    };
    CPPProgressChangedCallback adapter(forward);
    Core::ProgressChangedCallback& callback = adapter;

    std::mutex mutex;
    std::condition_variable go;
    bool started = false;
    std::vector<PerThread> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                go.wait(lock, [&] { return started; });
            }
            const int progress = t;
            for (int i = 0; i < kCalls; ++i)
                callback.invoke(progress, &results[t]);
        });
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        started = true;
    }
    go.notify_all();
    for (std::thread& thread : threads)
        thread.join();

    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(results[t].calls, kCalls);
        EXPECT_EQ(results[t].sum, static_cast<long long>(t) * kCalls);
    }
}

} // namespace
} // namespace Halvo::CoreI
