#include "common/Consumer.h"

#include <cxxabi.h>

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

Consumer::Consumer(std::string name) : Thread(std::move(name)) {}

Consumer::~Consumer()
{
    if (isJoinable()) {
        // Finish was not called. The subclass part is gone, so nothing more may be consumed: drop
        // the queue and let the thread meet the end marker.
        try {
            dropQueued();
            push(nullptr);
            join();
        } catch (const Exception& exception) {
            logExceptionMessage(exception);
        }
    }
    dropQueued();
    // Nobody called finish to receive a failure of the consumer: log it rather than lose it.
    if (std::exception_ptr unreported = takeFailure()) {
        try {
            std::rethrow_exception(unreported);
        } catch (const Exception& exception) {
            logExceptionMessage(exception);
        } catch (const std::exception& exception) {
            logText(kLevelException, exception.what());
        } catch (...) {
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
        if (queue.empty())
            continue;
        Producer::Product* product = queue.front();
        queue.pop_front();
        return product;
    }
}

void Consumer::run()
{
    try {
        begin();
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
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
        } catch (const abi::__forced_unwind&) {
            throw;
        } catch (...) {
            failure = std::current_exception();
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
