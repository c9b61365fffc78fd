#include "common/thread/Thread.h"

#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

#include "common/Exception.h"
#include "common/os/NativeThread.h"
#include "common/thread/Behalf.h"
#include "common/thread/Semaphore.h"

namespace Halvo::Common {

namespace {

constexpr std::size_t kKernelNameLength = 15;

// The Thread whose body runs on this thread; cleared when that object is destroyed by its own body,
// so that entry no longer touches it.
thread_local Thread* currentThread = nullptr;

bool isAsciiAlphanumeric(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isNumber(const std::string& word)
{
    for (char c : word) {
        if (c < '0' || c > '9')
            return false;
    }
    return !word.empty();
}

// What start hands to the new thread. It lives in start's frame, not in the Thread, because the body
// may destroy its Thread before start has returned; the thread posts once and never touches it again.
struct Launch
{
    Launch(Thread* thread, HandedOn handed) : thread(thread), handed(std::move(handed)) {}

    Thread* thread;
    // The thread works on behalf of the one that starts it.
    HandedOn handed;
    Semaphore started{0};
};

void cutTo(std::string& text, std::size_t length)
{
    text.resize(length);
    while (!text.empty() && text.back() == '-')
        text.pop_back();
}

} // namespace

Thread::Thread(std::string name) : name(std::move(name)) {}

Thread::~Thread()
{
    if (native) {
        if (os::isCallingNativeThread(*native)) {
            // Joining itself would never return; nobody else can join it once this object is gone.
            os::detachNativeThread(*native);
            if (currentThread == this)
                currentThread = nullptr;
            native.reset();
        } else {
            try {
                join();
            } catch (const Exception& exception) {
                logExceptionMessage(exception);
            }
        }
    }
    running.store(false, std::memory_order_release);
}

std::string Thread::kernelName(const std::string& name)
{
    if (name.empty())
        return std::string();
    const std::size_t scope = name.rfind("::");
    const std::string tail = scope == std::string::npos ? name : name.substr(scope + 2);

    std::vector<std::string> words;
    std::string word;
    for (char c : tail + ' ') {
        if (isAsciiAlphanumeric(c)) {
            word += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        } else if (!word.empty()) {
            if (word != "thread")
                words.push_back(word);
            word.clear();
        }
    }

    std::string result = "hvo";
    for (const std::string& part : words)
        result += '-' + part;
    if (result.size() <= kKernelNameLength)
        return result;
    if (isNumber(words.back()) && words.back().size() + 4 <= kKernelNameLength) {
        const std::string number = '-' + words.back();
        std::string head = result.substr(0, result.size() - number.size());
        cutTo(head, kKernelNameLength - number.size());
        return head + number;
    }
    cutTo(result, kKernelNameLength);
    return result;
}

bool Thread::start()
{
    if (native)
        throw ExceptionSystem("error while creating a new thread", "", "", 0);
    Launch launch(this, worksForStarter ? handOn() : HandedOn());
    const std::string shortName = kernelName(name);
    // The record exists before the thread does, so the thread may read it from its first step.
    native = std::make_unique<os::NativeThread>();
    running.store(true, std::memory_order_release);
    if (os::startNativeThread(*native, &Thread::entry, &launch, shortName) != 0) {
        native.reset();
        running.store(false, std::memory_order_release);
        throw ExceptionSystem("error while creating a new thread", "", "", 0);
    }
    // From here the body may run and destroy this object. Thread objects carry no access list on
    // this system: nothing to narrow.
    launch.started.wait(true);
    return true;
}

void Thread::entry(void* argument)
{
    Launch& launch = *static_cast<Launch*>(argument);
    Thread* self = launch.thread;
    currentThread = self;
    const HandedStandingScope handed(std::move(launch.handed));
    launch.started.post(); // start may return and free the launch from here on
    try {
        self->run();
    } catch (const Exception& exception) {
        logExceptionMessage(exception);
    } catch (const std::exception& exception) {
        std::printf("exception received in thread: %s\n", exception.what());
        std::fflush(stdout);
    }
    if (currentThread != self)
        return; // the body destroyed its own Thread object
    currentThread = nullptr;
    self->running.store(false, std::memory_order_release);
}

void Thread::join()
{
    if (!native)
        return;
    if (os::joinNativeThread(*native) != 0)
        throw ExceptionSystem("unable to join a thread", "", "", 0);
    native.reset();
    running.store(false, std::memory_order_release);
}

void Thread::terminate()
{
    if (!isRunning())
        return;
    throw ExceptionSystem("error while terminating thread", "", "", 0);
}

void Thread::exit()
{
    if (!isRunning())
        return;
    if (!native || !os::isCallingNativeThread(*native))
        throw ExceptionShouldNotHappen("Should not happen", "", "", 0);
    currentThread = nullptr;
    running.store(false, std::memory_order_release);
    os::exitCallingNativeThread();
}

void Thread::setPriority(int code)
{
    int nice = 0;
    switch (code) {
    case 0:
        nice = 0;
        break;
    case 1:
        nice = -20;
        break;
    case 2:
        nice = 19;
        break;
    default:
        return;
    }
    // An ended thread's kernel id may already belong to another task: leave it alone.
    if (!native || !isRunning())
        return;
    os::setNativeThreadNice(*native, nice);
}

} // namespace Halvo::Common
