#pragma once

namespace Halvo::Common {

class Consumer;

// Hands work items from any number of threads to one Consumer thread. The owner starts the consumer,
// attaches it, produces from any threads, then calls finish once every produce has returned.
class Producer
{
public:
    // A work item; users derive their items from it.
    class Product
    {
    public:
        virtual ~Product() = default;
    };

    Producer() = default;
    Producer(const Producer&) = delete;
    Producer& operator=(const Producer&) = delete;
    virtual ~Producer() = default;

    // Attaches the consumer (null detaches it). The producer does not own it.
    void setConsumer(Consumer* attached) { consumer = attached; }

    // Queues a product for the consumer. Raises ExceptionCore "Consumer is not set !" without one.
    void produce(Product* product);

    // Queues the end marker and joins the consumer's thread; then rethrows the first exception that
    // the consumer's begin or consume raised, if any. Raises "Consumer is not set !" without one.
    void finish();

private:
    Consumer* consumer = nullptr;
};

} // namespace Halvo::Common
