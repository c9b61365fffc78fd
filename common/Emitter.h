#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>

#include "common/thread/Mutex.h"

namespace Halvo::Core {

class Receiver;

// An object that announces changes to attached receivers. Delivery is synchronous, on the emitting
// thread, to a snapshot of the receivers taken when the emission starts.
class IEmitter
{
public:
    // A notification. Reference-counted without atomics: it is handed to receivers running on the
    // emitting thread and must not be shared with other threads while counted.
    class IMessage
    {
    public:
        IMessage() = default;
        IMessage(const IMessage&) = delete;
        IMessage& operator=(const IMessage&) = delete;
        virtual ~IMessage() = default;

        // Drops one reference and destroys the message at 0; raises "invalid call to decRef" when
        // the count is already 0.
        void decRef();
        std::int32_t getRefCount() const { return refcount; }

    private:
        friend class Emitter;
        std::int32_t refcount = 0;
    };

    IEmitter() = default;
    IEmitter(const IEmitter&) = delete;
    IEmitter& operator=(const IEmitter&) = delete;
    virtual ~IEmitter() = default;

    // The mutex that guards the receiver list.
    virtual Common::Mutex& lock() = 0;
    // Told after a receiver was removed.
    virtual void receiverDetached(Receiver* /*receiver*/) {}

    // While muted, emissions deliver nothing and destroy their message.
    void setMuted(bool on) { muted.store(on, std::memory_order_release); }
    bool isMuted() const { return muted.load(std::memory_order_acquire); }

protected:
    // Under lock().
    std::list<Receiver*> receivers;
    // Receivers that the delivery under way passes over; under skippedLock.
    std::list<Receiver*> skipped;
    std::atomic<bool> muted{false};
    Common::Mutex skippedLock;
    // Mirrors receivers.size() so that an emission can see "nobody listens" without a lock.
    std::atomic<std::size_t> receiverCount{0};
};

class Emitter : public IEmitter
{
public:
    Emitter() = default;
    // Detaches every receiver; an Exception raised meanwhile is logged and the destruction goes on.
    ~Emitter() override;

    Common::Mutex& lock() override { return emitterLock; }

    // Delivers the message (may be null) to every attached receiver, each taking one reference; a
    // message that nobody takes is destroyed here.
    void emit(IMessage* message);
    // Like emit, but builds the message only when a receiver is attached.
    void emitFromFactory(const std::function<IMessage*()>& factory);
    // Removes every receiver, telling both sides, in attachment order.
    void detachAll();
    // Appends a receiver; it hears the emissions that start from now on.
    void attach(Receiver* receiver);

    // Whether a delivery is under way anywhere in the process.
    static bool isEmitting();

private:
    void deliver(IMessage* message, const std::list<Receiver*>& snapshot);

    Common::Mutex emitterLock;
};

// An object that hears emitters.
class Receiver
{
public:
    Receiver() = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    // The receiver's own lock, or null when it has none.
    virtual Common::Mutex* lock() = 0;
    // Takes one delivery; the message may be null and carries one reference for this receiver.
    virtual void receive(IEmitter* emitter, IEmitter::IMessage* message) = 0;
    // Told when the emitter drops this receiver.
    virtual void detachedFrom(IEmitter* /*emitter*/) {}
    virtual ~Receiver() = default;
    // Reacts to one message.
    virtual void handle(IEmitter* emitter, IEmitter::IMessage* message) = 0;
};

// Handles each message at once on the emitting thread, then gives its reference back.
class SynchronousReceiver : public Receiver
{
public:
    Common::Mutex* lock() override { return nullptr; }
    void receive(IEmitter* emitter, IEmitter::IMessage* message) override;
};

} // namespace Halvo::Core
