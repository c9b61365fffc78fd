#pragma once

#include <functional>
#include <thread>
#include <vector>

#include "common/Session.h"
#include "common/ThreadTestSupport.h"

namespace Halvo::Testing {

// Runs body(0) .. body(count - 1) on that many new threads bound to the session, started together,
// and joins them. A watchdog stops the program when they are not done by the deadline: a deadlock
// must fail, not hang the run.
inline void onThreads(void* session, int count, const std::function<void(int)>& body)
{
    StartGate start(count);
    Gate done;
    std::thread watchdog([&done] { HVO_REQUIRE(done.wait()); });
    std::vector<std::thread> threads;
    for (int index = 0; index < count; ++index) {
        threads.emplace_back([&, index] {
            Common::bindSession(session);
            HVO_REQUIRE(start.arriveAndWait());
            body(index);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    done.open();
    watchdog.join();
}

} // namespace Halvo::Testing
