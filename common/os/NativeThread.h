#pragma once

#include <pthread.h>

#include <atomic>
#include <string>

namespace Halvo::Common::os {

// A started POSIX thread. The record must stay at one address from start until the thread is joined
// or detached: the new thread reads its body from it and writes its kernel id into it.
struct NativeThread
{
    pthread_t handle{};
    std::atomic<int> kernelId{0}; // set by the new thread before its body runs
    void (*body)(void*) = nullptr;
    void* argument = nullptr;
    char kernelName[16] = {}; // empty: the thread keeps the name it inherits from its creator
};

// Starts body(argument) on a new joinable thread with the default stack size. Before calling body,
// the new thread gives itself the kernel name (cut to 15 bytes) and records its kernel id.
// Returns 0 or the system error number.
int startNativeThread(NativeThread& thread, void (*body)(void*), void* argument, const std::string& kernelName);
// Gives the calling thread its kernel name, cut to 15 bytes; an empty name changes nothing. A thread
// names itself: naming it from outside would race with its end. Returns 0 or the system error number.
int setNativeThreadName(const char* kernelName);
int joinNativeThread(NativeThread& thread);
int detachNativeThread(NativeThread& thread);
bool isCallingNativeThread(const NativeThread& thread);

// Linux keeps one nice value per thread; this sets that of the given thread. Returns 0 or errno.
int setNativeThreadNice(const NativeThread& thread, int nice);

// Ends the calling thread. glibc unwinds its C++ stack on the way out, so destructors of the frames
// run; a catch (...) that swallows that unwinding without rethrowing aborts the process.
[[noreturn]] void exitCallingNativeThread();

} // namespace Halvo::Common::os
