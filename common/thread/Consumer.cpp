#include "common/thread/Consumer.h"

#include <utility>

#include "common/Exception.h"
#include "common/LogText.h"

namespace Halvo::Common {

namespace {

// Destroys an owned product on every way out of consume, including the unwinding of Thread::exit.
class ProductGuard
{
public:
    ProductGuard(Producer::Product* product, bool owned) : product(owned ? product : nullptr) {}
    ProductGuard(const ProductGuard&) = delete;
    ProductGuard& operator=(const ProductGuard&) = delete;
    ~ProductGuard() { delete product; }

private:
    Producer::Product* product;
};

} // namespace

Consumer::Consumer(std::string name) : Thread(std::move(name))
{
    // Its producer waits for it: what it does, it does for the producer.
    worksForStarter = true;
}

Consumer::~Consumer()
{
    if (isJoinable()) {
        // Finish was not called. The subclass part is gone, so nothing more may be consumed: the
        // thread ends when it next wakes, taking nothing more. A flag and a count rather than the end
        // marker, which could find no memory to be queued in and leave the thread waiting forever.
        abandoned.store(true, std::memory_order_release);
        try {
            items.post();
        } catch (...) {
            // Refused only when the count is at its largest already: the thread wakes anyway.
            logCurrentException();
        }
        try {
            join();
        } catch (...) {
            logCurrentException();
        }
    }
    try {
        dropQueued();
    } catch (...) {
        logCurrentException();
    }
    // Nobody called finish to receive a failure of the consumer: log it rather than lose it.
    if (std::exception_ptr unreported = takeFailure()) {
        try {
            std::rethrow_exception(unreported);
        } catch (...) {
            logCurrentException();
        }
    }
}

void Consumer::push(Producer::Product* product)
{
    {
        ThreadLock lock(queueMutex);
        queue.push_back(product);
    }
    items.post();
}

Producer::Product* Consumer::takeNext()
{
    for (;;) {
        items.wait(true);
        ThreadLock lock(queueMutex);
        if (abandoned.load(std::memory_order_acquire))
            return nullptr;
        if (queue.empty())
            continue;
        Producer::Product* product = queue.front();
        queue.pop_front();
        return product;
    }
}

void Consumer::run()
{
    // Thread::exit unwinds the thread with a forced unwinding, which catch (...) meets too and must
    // let through. It is no C++ exception, so current_exception holds nothing for it. (Catching it
    // by its own type would bind a reference to the object it lacks.)
    try {
        begin();
    } catch (...) {
        failure = std::current_exception();
        if (!failure)
            throw;
    }
    for (;;) {
        Producer::Product* product = takeNext();
        if (!product)
            return;
        ProductGuard guard(product, deleteAfterConsume);
        if (failure)
            continue;
        try {
            consume(product);
        } catch (...) {
            failure = std::current_exception();
            if (!failure)
                throw;
        }
    }
}

void Consumer::dropQueued()
{
    ThreadLock lock(queueMutex);
    if (deleteAfterConsume) {
        for (Producer::Product* product : queue)
            delete product;
    }
    queue.clear();
}

std::exception_ptr Consumer::takeFailure()
{
    return std::exchange(failure, nullptr);
}

} // namespace Halvo::Common
