#pragma once

#include <memory>

namespace Halvo::Common {

namespace os {
struct NativeSemaphore;
}

// Counting semaphore (largest count 2147483647). Held by pointer so that owners stay movable.
class Semaphore
{
public:
    // Raises ExceptionSystem when the count is negative or the system refuses the semaphore.
    explicit Semaphore(int initialCount);
    Semaphore(Semaphore&&) noexcept;
    Semaphore& operator=(Semaphore&&) noexcept;
    ~Semaphore();

    // block true: waits without limit for a count and returns true. block false: takes a count only
    // when one is there at once and returns whether it did.
    bool wait(bool block);
    void post();

private:
    std::unique_ptr<os::NativeSemaphore> native;
};

} // namespace Halvo::Common
