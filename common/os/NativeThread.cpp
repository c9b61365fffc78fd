/*
 * Starts, names, prioritises and ends POSIX threads through a record the caller owns.
 * startNativeThread fills the record before pthread_create, which makes those fields visible to
 * nativeThreadEntry; the new thread then names itself, publishes its kernel id and runs the body.
 * Other threads may ask for that id at any time, so it is atomic, and setNativeThreadNice depends
 * on it.
 */
#include "common/os/NativeThread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Halvo::Common::os {

namespace {

extern "C" void* nativeThreadEntry(void* argument)
{
    NativeThread& thread = *static_cast<NativeThread*>(argument);
    // A failure only leaves the inherited name.
    setNativeThreadName(thread.kernelName);
    thread.kernelId.store(static_cast<int>(gettid()), std::memory_order_release);
    thread.body(thread.argument);
    return nullptr;
}

} // namespace

int startNativeThread(NativeThread& thread, void (*body)(void*), void* argument, const std::string& kernelName)
{
    thread.body = body;
    thread.argument = argument;
    // Cleared first, so that a reused record does not offer the id of its former thread.
    thread.kernelId.store(0, std::memory_order_relaxed);
    const std::size_t length = kernelName.size() < sizeof thread.kernelName - 1 ? kernelName.size()
                                                                                : sizeof thread.kernelName - 1;
    std::memcpy(thread.kernelName, kernelName.data(), length);
    thread.kernelName[length] = '\0';
    return pthread_create(&thread.handle, nullptr, nativeThreadEntry, &thread);
}

int setNativeThreadName(const char* kernelName)
{
    if (kernelName[0] == '\0')
        return 0;
    // The kernel takes 16 bytes with the final zero, and pthread_setname_np refuses a longer name
    // instead of cutting it.
    char cut[16] = {};
    std::memcpy(cut, kernelName, strnlen(kernelName, sizeof cut - 1));
    return pthread_setname_np(pthread_self(), cut);
}

int joinNativeThread(NativeThread& thread)
{
    // A thread cannot wait for itself; refuse before asking the system, whose answer to a self-join
    // is not reliable under every runtime (ThreadSanitizer corrupts its thread table on it).
    if (isCallingNativeThread(thread))
        return EDEADLK;
    return pthread_join(thread.handle, nullptr);
}

int detachNativeThread(NativeThread& thread)
{
    return pthread_detach(thread.handle);
}

bool isCallingNativeThread(const NativeThread& thread)
{
    return pthread_equal(thread.handle, pthread_self()) != 0;
}

int setNativeThreadNice(const NativeThread& thread, int nice)
{
    const int kernelId = thread.kernelId.load(std::memory_order_acquire);
    // Not recorded yet. Passing 0 on would make setpriority change the calling thread instead.
    if (kernelId == 0)
        return ESRCH;
    return setpriority(PRIO_PROCESS, static_cast<id_t>(kernelId), nice) == 0 ? 0 : errno;
}

void exitCallingNativeThread()
{
    pthread_exit(nullptr);
}

} // namespace Halvo::Common::os
