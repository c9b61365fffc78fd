#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace Halvo::Common {

namespace os {
struct NativeThread;
}

// A named thread with a virtual body. The only way the system starts a thread.
//
// Every started thread is joined or detached exactly once: join (or the destructor of a thread not
// yet joined) joins it; a Thread destroyed by its own body detaches it. The body may do that at any
// time, even before start has returned: once the thread exists, start touches only its own frame.
// The base destructor joins only after the subclass part is gone, while the
// body may still be about to call run or be using the subclass's members: a subclass ends the thread
// (join, or Producer::finish for a consumer) in its own destructor.
//
// The kernel knows a thread by at most 15 bytes, so the full name stays here and the kernel gets a
// short form (kernelName): "hvo" followed by "-word" for each word of the name after its last "::",
// words being runs of ASCII letters and digits, lower-cased, the word "thread" left out. When that is
// longer than 15 bytes it is cut, keeping a trailing number whole so that pool workers stay apart:
// "Parallel::Pool thread #3" -> "hvo-pool-3", "Consumer thread" -> "hvo-consumer", "Metering" ->
// "hvo-metering". A thread with an empty name is not named (it keeps the name of its creator).
class Thread
{
public:
    explicit Thread(std::string name);
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    virtual ~Thread();

    // Starts the thread and returns true once it has begun (named, about to call run). Raises
    // ExceptionSystem "error while creating a new thread" when the system refuses the thread or when
    // the previous one of this object has not been joined yet.
    bool start();

    // Waits for the thread to end. Does nothing when no thread was started since the last join.
    // Raises ExceptionSystem "unable to join a thread" when the wait fails (the thread itself asking).
    void join();

    // A POSIX thread cannot be killed without leaving locks held and memory half written, so a
    // running thread is never killed: this raises ExceptionSystem "error while terminating thread"
    // and the thread runs on. Does nothing when the thread is not running.
    void terminate();

    // Called by the thread on itself: ends it at once (does not return). Its C++ stack is unwound on
    // the way out, so destructors of the frames run; never call it under a catch (...) that swallows
    // the unwinding, nor inside a noexcept function. Does nothing when the thread is not running.
    // Raises ExceptionShouldNotHappen when another thread calls it.
    void exit();

    // 0 normal, 1 highest, 2 lowest: nice values 0, -20 and 19 of this thread; failures (such as
    // raising the priority without the right to) are ignored. Other codes do nothing.
    void setPriority(int code);

    const std::string& getName() const { return name; }
    // Set by start, cleared when run returns, on exit and by join.
    bool isRunning() const { return running.load(std::memory_order_acquire); }

    // The short name the kernel gets for a full thread name (rule above); empty for an empty name.
    static std::string kernelName(const std::string& name);

protected:
    // The thread's body.
    virtual void run() = 0;

    // True from start until the thread is joined or detached.
    bool isJoinable() const { return native != nullptr; }

    // Set before start by a thread that works for the one starting it, which waits for it: it then
    // stands where its starter stands (Common::standingToHandOn).
    bool worksForStarter = false;

private:
    static void entry(void* launch);

    std::unique_ptr<os::NativeThread> native; // present from start until joined or detached
    std::string name;
    std::atomic<bool> running{false};
};

} // namespace Halvo::Common
