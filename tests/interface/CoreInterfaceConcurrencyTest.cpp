// Many threads on two sessions through one shared object and its copies, with callback registrations,
// jobs and the logger switches flipped while the calls run.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "HalvoCore/interface/CoreInterface.h"
#include "common/ThreadTestSupport.h"
#include "core/parallel/Parallel.h"
#include "interface/InterfaceTestSupport.h"

namespace Halvo::Testing {
namespace {

using CoreI::CoreInterface;

void onProgress(void*, const int&) {}

TEST(CoreInterfaceConcurrencyTest, ThreadsOnTwoSessionsThroughSharedObjectsAndCopies)
{
    InterfaceSession first;
    InterfaceSession second;
    RecordingLocalInterface work;
    work.passThrough = {"configureFunctionLogger", "configureInterfaceLogger", "getInterfaceLoggerConfiguration"};

    constexpr int kCallers = 6;
    constexpr int kRounds = 60;
    StartGate start(kCallers + 1);
    std::atomic<bool> callersDone{false};
    std::vector<std::thread> threads;
    std::vector<std::thread::id> ids(kCallers);
    std::atomic<int> failures{0};

    for (int index = 0; index < kCallers; ++index) {
        // Even threads share the first object itself, odd ones use their own copy of the second.
        threads.emplace_back([&, index] {
            ids[static_cast<std::size_t>(index)] = std::this_thread::get_id();
            CoreInterface copy = second.object;
            CoreInterface& object = index % 2 == 0 ? first.object : copy;
            int mine = index;
            HVO_REQUIRE(start.arriveAndWait());
            for (int round = 0; round < kRounds; ++round) {
                object.setProperty(12, CoreI::String("Name"), CoreI::String("value")); // L
                object.save(CoreI::String("file.hvo")); // N
                object.getVersion(); // T
                const unsigned id = object.addProgressChangedCallback(&onProgress, &mine);
                if (object.removeProgressChangedCallback(id) != &mine)
                    failures.fetch_add(1);
                if (round % 10 == 0) {
                    // Jobs call the interface from workers and from this thread while it waits.
                    Core::Parallel group;
                    for (int job = 0; job < 4; ++job)
                        group.addJob([&object] { object.cloneEntity(1); });
                    group.wait();
                }
            }
        });
    }
    // Flips the process-wide switches and one function's switches of each session while calls run.
    threads.emplace_back([&] {
        CoreInterface one = first.object;
        CoreInterface two = second.object;
        HVO_REQUIRE(start.arriveAndWait());
        bool on = false;
        while (!callersDone.load()) {
            one.configureInterfaceLogger(on, !on, on);
            one.configureFunctionLogger(CoreI::String("setProperty"), on, on, !on);
            two.configureFunctionLogger(CoreI::String("save"), !on, on, on);
            two.getInterfaceLoggerConfiguration();
            on = !on;
        }
    });
    for (int index = 0; index < kCallers; ++index)
        threads[static_cast<std::size_t>(index)].join();
    callersDone.store(true);
    threads.back().join();

    EXPECT_EQ(failures.load(), 0);
    // Every call's work ran in the session of the object it was made through.
    int counted = 0;
    for (const WorkSeen& call : work.calls()) {
        for (int index = 0; index < kCallers; ++index) {
            if (call.thread != ids[static_cast<std::size_t>(index)])
                continue;
            ++counted;
            EXPECT_EQ(call.session, index % 2 == 0 ? first.object.session() : second.object.session())
                << call.function;
            if (call.function == "setProperty" || call.function == "save") {
                EXPECT_EQ(call.loggerFunction, call.function);
            }
        }
    }
    // The calls made on the callers themselves (jobs may run on workers): three per round at least.
    EXPECT_GE(counted, kCallers * kRounds * 3);
}

} // namespace
} // namespace Halvo::Testing
