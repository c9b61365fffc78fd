/*
 * Runs one emitter from four threads while the main thread attaches a second receiver in the
 * middle, and compares the totals once the threads are joined. Messages report their destruction
 * to a shared atomic counter, so that messages built and messages freed can be set against each
 * other.
 */
#include "common/Emitter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace Halvo::Core {
namespace {

class Message : public IEmitter::IMessage
{
public:
    explicit Message(std::atomic<int>* destroyed) : destroyed(destroyed) {}
    ~Message() override { destroyed->fetch_add(1); }

private:
    std::atomic<int>* destroyed;
};

class Counter : public SynchronousReceiver
{
public:
    void handle(IEmitter*, IEmitter::IMessage*) override { handled.fetch_add(1); }
    std::atomic<int> handled{0};
};

TEST(EmitterConcurrencyTest, ThreadsEmitWhileReceiversAreAttached)
{
    constexpr int kEmitters = 4;
    constexpr int kRounds = 2000;
    Counter early;
    Counter late;
    Emitter emitter; // destroyed first: it detaches the receivers while they still exist
    emitter.attach(&early);
    std::atomic<int> built{0};
    std::atomic<int> destroyed{0};
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kEmitters; ++t)
        threads.emplace_back([&, t] {
            started.fetch_add(1);
            for (int round = 0; round < kRounds; ++round) {
                // Thread 0 emits directly in even rounds and thread 1 in odd ones, so both ways of
                // emitting run side by side.
                if ((round + t) % 2 == 0) {
                    emitter.emit(new Message(&destroyed));
                    built.fetch_add(1);
                } else {
                    emitter.emitFromFactory([&]() -> IEmitter::IMessage* {
                        built.fetch_add(1);
                        return new Message(&destroyed);
                    });
                }
            }
        });
    // Attaching waits until the emitting threads have begun, so that it can fall among their
    // emissions.
    while (started.load() < kEmitters)
        std::this_thread::yield();
    emitter.attach(&late);
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ(early.handled.load(), kEmitters * kRounds);
    // How many emissions come before the attachment varies from run to run, so only the upper
    // bound of 4 * 2000 = 8000 holds.
    EXPECT_LE(late.handled.load(), kEmitters * kRounds);
    EXPECT_EQ(built.load(), kEmitters * kRounds);
    EXPECT_EQ(destroyed.load(), built.load()) << "every message freed exactly once";
    EXPECT_FALSE(Emitter::isEmitting());
}

} // namespace
} // namespace Halvo::Core
