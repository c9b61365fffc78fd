#include "common/Emitter.h"

#include <algorithm>

#include "common/Exception.h"

namespace Halvo::Core {

using Common::ThreadLock;

namespace {
// Deliveries under way in the whole process; "emitting" means above 0. A count rather than a flag
// that each delivery remembers and restores: with two threads delivering at once, restoring would
// leave the flag set for ever once the first one to start ended first.
std::atomic<int> deliveriesUnderWay{0};

bool emitting()
{
    return deliveriesUnderWay.load() > 0;
}

// Counts one delivery on every way out, also when a receiver raises.
class EmittingScope
{
public:
    EmittingScope() { deliveriesUnderWay.fetch_add(1); }
    EmittingScope(const EmittingScope&) = delete;
    EmittingScope& operator=(const EmittingScope&) = delete;
    ~EmittingScope() { deliveriesUnderWay.fetch_sub(1); }
};
} // namespace

void IEmitter::IMessage::decRef()
{
    if (refcount == 0)
        throw ExceptionCore("invalid call to decRef", "", "", 0);
    if (--refcount == 0)
        delete this;
}

Emitter::~Emitter()
{
    try {
        detachAll();
    } catch (const Exception& error) {
        logExceptionMessage(error);
    }
}

void Emitter::emit(IMessage* message)
{
    if (isMuted()) {
        delete message;
        return;
    }
    std::list<Receiver*> snapshot;
    {
        ThreadLock receiversLock(lock());
        ThreadLock skippedListLock(skippedLock);
        if (!emitting())
            skipped.clear();
        snapshot = receivers;
    }
    deliver(message, snapshot);
}

void Emitter::emitFromFactory(const std::function<IMessage*()>& factory)
{
    if (isMuted() || receiverCount.load(std::memory_order_acquire) == 0)
        return;
    std::list<Receiver*> snapshot;
    {
        ThreadLock receiversLock(lock());
        if (receivers.empty())
            return;
        ThreadLock skippedListLock(skippedLock);
        if (!emitting())
            skipped.clear();
        snapshot = receivers;
    }
    deliver(factory(), snapshot);
}

void Emitter::deliver(IMessage* message, const std::list<Receiver*>& snapshot)
{
    const std::size_t count = snapshot.size();
    if (message)
        message->refcount += static_cast<std::int32_t>(count);
    {
        EmittingScope scope;
        for (Receiver* receiver : snapshot) {
            {
                ThreadLock skippedListLock(skippedLock);
                auto found = std::find(skipped.begin(), skipped.end(), receiver);
                if (found != skipped.end()) {
                    skipped.erase(found);
                    continue;
                }
            }
            receiver->receive(this, message);
        }
    }
    // With receivers, each owns a reference and the message may be gone already: touch it only
    // when nobody took it.
    if (message && count == 0 && message->refcount == 0)
        delete message;
}

void Emitter::detachAll()
{
    while (receiverCount.load(std::memory_order_acquire) != 0) {
        Receiver* first;
        {
            ThreadLock receiversLock(lock());
            if (receivers.empty())
                return;
            first = receivers.front();
        }
        ThreadLock receiversLock(lock());
        auto found = std::find(receivers.begin(), receivers.end(), first);
        if (found == receivers.end())
            throw ExceptionCore("receiver not attached", "", "", 0);
        receivers.erase(found);
        receiverCount.store(receivers.size(), std::memory_order_release);
        receiverDetached(first);
        first->detachedFrom(this);
    }
}

void Emitter::attach(Receiver* receiver)
{
    ThreadLock receiversLock(lock());
    receivers.push_back(receiver);
    receiverCount.store(receivers.size(), std::memory_order_release);
}

bool Emitter::isEmitting()
{
    return emitting();
}

void SynchronousReceiver::receive(IEmitter* emitter, IEmitter::IMessage* message)
{
    handle(emitter, message);
    if (message)
        message->decRef();
}

} // namespace Halvo::Core
