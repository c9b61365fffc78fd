#pragma once

#include <atomic>
#include <deque>
#include <exception>
#include <string>

#include "common/thread/Mutex.h"
#include "common/thread/Producer.h"
#include "common/thread/Semaphore.h"
#include "common/thread/Thread.h"

namespace Halvo::Common {

// The thread that takes products from an unbounded first-in, first-out queue and consumes them in
// the order in which their pushes took the queue's lock, until it meets the end marker (null).
//
// The first exception raised by begin or consume is kept for Producer::finish, which rethrows it
// after the join; the products that follow are then destroyed unconsumed (when deleteAfterConsume is
// set) until the end marker.
//
// Thread::exit in begin or consume ends the thread without a failure; the products left queued are
// destroyed with the consumer.
//
// Producer::finish is called before the subclass is destroyed: once its destructor has begun, the
// thread must make no more calls of begin or consume. As a last resort for a path that skipped
// finish, the destructor of this class drops what is queued and ends a thread that waits for
// products; it needs no memory for that, so it cannot fail for want of it.
class Consumer : public Thread
{
public:
    explicit Consumer(std::string name);
    ~Consumer() override;

    // Appends a product; null is the end marker.
    void push(Producer::Product* product);

protected:
    void run() override;
    virtual void consume(Producer::Product* product) = 0;
    // Runs once on the consumer thread before the first product.
    virtual void begin() {}

    // When set (the default) the consumer owns the products pushed to it and destroys each after
    // consuming it.
    bool deleteAfterConsume = true;

private:
    friend class Producer;

    Producer::Product* takeNext();
    void dropQueued();
    std::exception_ptr takeFailure();

    Semaphore items{0}; // one count per queued entry, and one for abandoning
    Mutex queueMutex;
    std::deque<Producer::Product*> queue;
    std::atomic<bool> abandoned{false}; // set by the destructor: end without taking anything more
    std::exception_ptr failure; // written by the consumer thread, read after the join
};

} // namespace Halvo::Common
