/*
 * Runs producers and a consumer thread against each other and checks order, ownership, failures
 * and shutdown. Products pushed by any thread are queued, consumed on the consumer's own thread
 * and, if it owns them, destroyed there. Finishing ends that thread and hands its first failure to
 * the caller. Each product counts its own destruction, which shows leaks and double releases, and
 * a replaced global allocator lets one thread run out of memory on demand.
 */
#include "common/thread/Consumer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/Exception.h"
#include "common/ThreadTestSupport.h"

namespace {

// While set, every allocation of the thread fails: the only way to reach the out-of-memory paths.
thread_local bool allocationsFail = false;

// malloc may return null for a size of 0, which would look like a failure, so at least one byte is
// requested. The flag is per thread, so other threads go on allocating while one of them fails.
void* allocate(std::size_t size) noexcept
{
    return allocationsFail ? nullptr : std::malloc(size == 0 ? 1 : size);
}

// Kept out of line: inlined into a caller of operator new, free looks mismatched to the compiler.
[[gnu::noinline]] void release(void* memory) noexcept
{
    std::free(memory);
}

} // namespace

// The program's allocator is replaced so that a test can make one thread's allocations fail. The
// array forms and the aligned forms stay the runtime's own, which pairs them with its own releases.
void* operator new(std::size_t size)
{
    if (void* memory = allocate(size))
        return memory;
    // Throws at once without calling a new-handler, so a failing allocation is not retried.
    throw std::bad_alloc();
}

// Reports failure as null, as callers of the nothrow form expect; it must not throw.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}

void operator delete(void* memory) noexcept
{
    release(memory);
}

// The sized and nothrow forms are replaced as well, so that memory from malloc goes back to free
// whichever form is called.
void operator delete(void* memory, std::size_t) noexcept
{
    release(memory);
}

void operator delete(void* memory, const std::nothrow_t&) noexcept
{
    release(memory);
}

namespace Halvo::Common {
namespace {

using Testing::eventually;

// Makes the allocations of the calling thread fail for its lifetime.
class AllocationsFail
{
public:
    AllocationsFail() { allocationsFail = true; }
    AllocationsFail(const AllocationsFail&) = delete;
    AllocationsFail& operator=(const AllocationsFail&) = delete;
    // Clears the flag instead of restoring an earlier value, so two of these must not overlap on
    // one thread: the end of the inner one would let allocations succeed again.
    ~AllocationsFail() { allocationsFail = false; }
};

// Counts its destruction in a counter it only refers to, so the counter must outlive the item. The
// counter is atomic because items may be destroyed on the consumer's thread while the test reads
// it.
struct Item : Producer::Product
{
    Item(int value, std::atomic<int>& destroyed) : value(value), destroyed(destroyed) {}
    ~Item() override { ++destroyed; }

    int value;
    std::atomic<int>& destroyed;
};

// Records what it consumes; fails on request.
class RecordingConsumer : public Consumer
{
public:
    explicit RecordingConsumer(std::function<void(int)> onConsume = nullptr, bool owning = true)
        : Consumer("Consumer thread"), onConsume(std::move(onConsume))
    {
        // Decides whether the consumer destroys a product after consuming it. It is set in the
        // constructor, before the thread can start.
        deleteAfterConsume = owning;
    }

    // Returns a copy made under the lock, since the consumer's thread may be appending at the same
    // time.
    std::vector<int> consumed() const
    {
        std::lock_guard<std::mutex> lock(recordMutex);
        return values;
    }

    // This and the next two members have no lock. The test sets onBegin before start and reads the
    // others after finish, when the thread has ended.
    std::thread::id beginThread;
    // Stays -1 if begin never ran; 0 means that it ran before any product was consumed.
    int beginsBeforeFirstItem = -1;
    std::function<void()> onBegin;

protected:
    void begin() override
    {
        beginThread = std::this_thread::get_id();
        beginsBeforeFirstItem = static_cast<int>(consumed().size());
        if (onBegin)
            onBegin();
    }

    // Records the value before calling the callback, so a product whose callback throws or exits
    // still counts as consumed. The lock is released first, so the callback runs without it.
    void consume(Producer::Product* product) override
    {
        const int value = static_cast<Item*>(product)->value;
        {
            std::lock_guard<std::mutex> lock(recordMutex);
            values.push_back(value);
        }
        if (onConsume)
            onConsume(value);
    }

private:
    std::function<void(int)> onConsume;
    mutable std::mutex recordMutex;
    std::vector<int> values;
};

TEST(ConsumerConcurrencyTest, ConsumesInOrderAfterBeginThenEndsAtTheMarker)
{
    std::atomic<int> destroyed{0};
    RecordingConsumer consumer;
    Producer producer;
    consumer.start();
    // The thread is already running here, while the other tests attach the consumer before
    // starting it or start it afterwards; a product needs both only by the time finish is called.
    producer.setConsumer(&consumer);
    for (int value = 1; value <= 3; ++value)
        producer.produce(new Item(value, destroyed));
    producer.finish();

    EXPECT_FALSE(consumer.isRunning());
    EXPECT_EQ(consumer.consumed(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(destroyed.load(), 3) << "the consumer destroys what it consumed";
    // begin must have run on the consumer's thread, not on the one that called start.
    EXPECT_NE(consumer.beginThread, std::this_thread::get_id());
    EXPECT_EQ(consumer.beginsBeforeFirstItem, 0);
}

TEST(ConsumerConcurrencyTest, ConsumerThatDoesNotOwnItsProductsLeavesThemAlone)
{
    std::atomic<int> destroyed{0};
    RecordingConsumer consumer(nullptr, false);
    Producer producer;
    producer.setConsumer(&consumer);
    consumer.start();
    // These items live on the stack, so a consumer that deleted them would corrupt memory. The
    // count is read while they are still alive and must therefore be 0.
    Item first(1, destroyed), second(2, destroyed);
    producer.produce(&first);
    producer.produce(&second);
    producer.finish();
    EXPECT_EQ(consumer.consumed(), (std::vector<int>{1, 2}));
    EXPECT_EQ(destroyed.load(), 0);
}

TEST(ConsumerConcurrencyTest, FirstFailureReachesFinishAndLaterProductsAreDestroyedUnconsumed)
{
    struct Case
    {
        const char* label;
        bool failInBegin;
        std::function<void()> raise;
        std::vector<int> consumed;
        std::string message;
    };
    // The list holds what is consumed up to the failure. Value 1 passes and value 2 is recorded
    // before it raises, which gives {1, 2}; a failure in begin leaves nothing consumed. The
    // trailing 2 fills the %d of the first message.
    const Case cases[] = {
        {"internal error in consume", false, [] { throw ExceptionCore("cannot write record %d", "", "", 0, 2); },
         {1, 2}, "cannot write record 2"},
        {"standard error in consume", false, [] { throw std::runtime_error("disk full"); }, {1, 2}, "disk full"},
        {"error in begin", true, [] { throw ExceptionCore("cannot open", "", "", 0); }, {}, "cannot open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::atomic<int> destroyed{0};
        int calls = 0;
        RecordingConsumer consumer([&](int value) {
            ++calls;
            if (value >= 2)
                c.raise(); // only the first failure may reach finish
        });
        // Must be set before start, because begin may run as soon as the thread exists.
        if (c.failInBegin)
            consumer.onBegin = c.raise;
        Producer producer;
        producer.setConsumer(&consumer);
        consumer.start();
        // With a failure at value 2, products 3 to 5 are never consumed but must still be
        // destroyed. Producing goes on after the failure without an error, which only finish
        // reports.
        for (int value = 1; value <= 5; ++value)
            producer.produce(new Item(value, destroyed));

        std::string message;
        try {
            producer.finish();
            ADD_FAILURE() << "finish hid the failure";
        } catch (const Exception& error) {
            message = error.getMessage();
        } catch (const std::exception& error) {
            message = error.what();
        }
        EXPECT_EQ(message, c.message);
        EXPECT_FALSE(consumer.isRunning());
        EXPECT_EQ(consumer.consumed(), c.consumed);
        EXPECT_EQ(destroyed.load(), 5) << "every product is destroyed, consumed or not";
        EXPECT_NO_THROW(producer.finish()) << "the failure is reported once";
    }
}

TEST(ConsumerConcurrencyTest, ProductsOfEachProducingThreadKeepTheirOrder)
{
    constexpr int kProducers = 4;
    constexpr int kItemsEach = 500;
    std::atomic<int> destroyed{0};
    RecordingConsumer consumer;
    Producer producer;
    producer.setConsumer(&consumer);
    consumer.start();
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kItemsEach; ++i)
                producer.produce(new Item(p * kItemsEach + i, destroyed));
        });
    }
    for (std::thread& thread : producers)
        thread.join();
    // The producing threads are joined first, so every product is queued ahead of the end.
    producer.finish();

    const std::vector<int> consumed = consumer.consumed();
    ASSERT_EQ(consumed.size(), static_cast<std::size_t>(kProducers * kItemsEach));
    // Starts below the smallest value, 0, so that the first item of thread 0 passes the check.
    std::vector<int> last(kProducers, -1);
    for (int value : consumed) {
        // Each value carries its thread: 1203 / 500 = 2, so it is item 203 of thread 2. Items of
        // different threads may mix freely, but those of one thread must rise.
        const int p = value / kItemsEach;
        EXPECT_GT(value, last[p]);
        last[p] = value;
    }
    EXPECT_EQ(destroyed.load(), kProducers * kItemsEach);
}

TEST(ConsumerConcurrencyTest, ConsumerDestroyedWithoutFinishEndsItsThreadAndFreesWhatIsQueued)
{
    std::atomic<int> destroyed{0};
    {
        // Once past begin the thread makes no virtual call until a product comes, so the base part
        // may end it; before that only the subclass's own destructor could.
        Testing::Gate waiting;
        // Declared after the gate, so it is destroyed first and its thread cannot open a gate that
        // is already gone.
        RecordingConsumer idle;
        idle.onBegin = [&] { waiting.open(); };
        idle.start();
        HVO_REQUIRE(waiting.wait());
    }
    {
        // No thread ever takes these two products, so only the destructor can free them.
        RecordingConsumer neverStarted;
        neverStarted.push(new Item(1, destroyed));
        neverStarted.push(new Item(2, destroyed));
    }
    EXPECT_EQ(destroyed.load(), 2);
}

TEST(ConsumerConcurrencyTest, ExitInBeginOrConsumeEndsTheThreadWithoutAFailure)
{
    struct Case
    {
        const char* label;
        bool inBegin;
        std::vector<int> consumed;
        int destroyedByTheThread; // consumed, or being consumed when it exited
    };
    const Case cases[] = {
        {"exit in begin", true, {}, 0},
        {"exit in consume", false, {1, 2}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::atomic<int> destroyed{0};
        {
            // The callback needs the consumer that is being constructed with it, so it goes
            // through a pointer, which is set before the thread starts and can use it.
            RecordingConsumer* self = nullptr;
            RecordingConsumer consumer([&](int value) {
                if (value == 2)
                    self->exit();
            });
            self = &consumer;
            if (c.inBegin)
                consumer.onBegin = [&] { self->exit(); };
            Producer producer;
            producer.setConsumer(&consumer);
            consumer.start();
            for (int value = 1; value <= 4; ++value)
                producer.produce(new Item(value, destroyed));
            EXPECT_NO_THROW(producer.finish()) << "ending the thread is no failure";
            EXPECT_FALSE(consumer.isRunning());
            EXPECT_EQ(consumer.consumed(), c.consumed);
            // Exiting while consuming still destroys the product at hand, so values 1 and 2 are
            // gone here. After an exit in begin the count is 0 and all four are still queued.
            EXPECT_EQ(destroyed.load(), c.destroyedByTheThread);
        }
        EXPECT_EQ(destroyed.load(), 4) << "the destructor frees what the ended thread left queued";
    }
}

TEST(ConsumerConcurrencyTest, DestructorEndsAWaitingThreadEvenWhenNothingCanBeAllocated)
{
    // The queue grows by blocks: after one of these counts of products, one more entry needs a block.
    for (int count = 1; count <= 64; ++count) {
        SCOPED_TRACE(count);
        std::atomic<int> destroyed{0};
        // Held by pointer so that the destructor runs exactly at the reset below, while
        // allocations fail.
        auto consumer = std::make_unique<RecordingConsumer>();
        consumer->start();
        for (int value = 0; value < count; ++value)
            consumer->push(new Item(value, destroyed));
        // A product is destroyed once consume has returned: the thread then waits for the next one.
        HVO_REQUIRE(eventually([&] { return destroyed.load() == count; }));
        // Only this thread's allocations fail, and only from here on: the products had to be
        // allocated before. The flag is cleared at the end of each round, so the next one can
        // allocate again.
        AllocationsFail failing;
        consumer.reset(); // an exception leaving it would end the program
    }
}

} // namespace
} // namespace Halvo::Common
