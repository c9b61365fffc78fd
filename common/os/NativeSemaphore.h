#pragma once

#include <semaphore.h>

namespace Halvo::Common::os {

// An unnamed process-private counting semaphore. It must stay at one address from init to destroy,
// so owners keep it on the heap. Every function returns 0 or the system error number.
struct NativeSemaphore
{
    sem_t handle;
};

int initSemaphore(NativeSemaphore& semaphore, unsigned initialCount);
// Blocks until a count is taken; an interrupting signal does not end the wait.
int waitSemaphore(NativeSemaphore& semaphore);
// Takes a count only when one is there at once; EAGAIN when there is none.
int tryWaitSemaphore(NativeSemaphore& semaphore);
int postSemaphore(NativeSemaphore& semaphore);
int destroySemaphore(NativeSemaphore& semaphore);

} // namespace Halvo::Common::os
