/*
 * Turns the POSIX semaphore calls, which return -1 and set errno, into functions that return the
 * error number itself, repeating both kinds of wait when a signal interrupts them.
 */
#include "common/os/NativeSemaphore.h"

#include <cerrno>

namespace Halvo::Common::os {

int initSemaphore(NativeSemaphore& semaphore, unsigned initialCount)
{
    return sem_init(&semaphore.handle, 0, initialCount) == 0 ? 0 : errno;
}

int waitSemaphore(NativeSemaphore& semaphore)
{
    while (sem_wait(&semaphore.handle) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

int tryWaitSemaphore(NativeSemaphore& semaphore)
{
    while (sem_trywait(&semaphore.handle) != 0) {
        // EAGAIN leaves the loop at once, so a semaphore without a count is never polled.
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

int postSemaphore(NativeSemaphore& semaphore)
{
    return sem_post(&semaphore.handle) == 0 ? 0 : errno;
}

int destroySemaphore(NativeSemaphore& semaphore)
{
    return sem_destroy(&semaphore.handle) == 0 ? 0 : errno;
}

} // namespace Halvo::Common::os
