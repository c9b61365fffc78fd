/*
 * Wraps a native counting semaphore kept on the heap, so a move hands over the pointer while the
 * semaphore keeps its address. A moved-from object holds null and may only be destroyed or
 * assigned to, since wait and post dereference the pointer. Failed system calls throw, except on
 * destruction.
 */
#include "common/thread/Semaphore.h"

#include <cerrno>

#include "common/Exception.h"
#include "common/os/NativeSemaphore.h"

namespace Halvo::Common {

Semaphore::Semaphore(int initialCount) : native(std::make_unique<os::NativeSemaphore>())
{
    // A negative count becomes a value above the largest count, which the system refuses.
    const int error = os::initSemaphore(*native, static_cast<unsigned>(initialCount));
    if (error != 0)
        throw ExceptionSystem("error while initializing semaphore (errno=%d)", "", "", 0, error);
}

namespace {

void destroy(std::unique_ptr<os::NativeSemaphore>& native)
{
    // Logged, not thrown: the callers are the destructor and the noexcept move assignment, where
    // an exception would end the process.
    if (native && os::destroySemaphore(*native) != 0)
        logExceptionMessage(ExceptionSystem("error while destroying semaphore", "", "", 0));
    native.reset();
}

} // namespace

Semaphore::Semaphore(Semaphore&&) noexcept = default;

Semaphore& Semaphore::operator=(Semaphore&& other) noexcept
{
    if (this != &other) {
        // Replacing the pointer alone would free the old semaphore's memory without destroying it
        // first.
        destroy(native);
        native = std::move(other.native);
    }
    return *this;
}

Semaphore::~Semaphore()
{
    destroy(native);
}

bool Semaphore::wait(bool block)
{
    if (block) {
        if (os::waitSemaphore(*native) != 0)
            throw ExceptionSystem("semaphore wait error", "", "", 0);
        return true;
    }
    const int error = os::tryWaitSemaphore(*native);
    if (error == 0)
        return true;
    // The count was zero: an ordinary outcome, unlike other errors.
    if (error == EAGAIN)
        return false;
    throw ExceptionSystem("semaphore trywait error (errno=%d)", "", "", 0, error);
}

void Semaphore::post()
{
    if (os::postSemaphore(*native) != 0)
        throw ExceptionSystem("semaphore post error", "", "", 0);
}

} // namespace Halvo::Common
