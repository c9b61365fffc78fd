/*
 * Checks on a single thread how an emitter delivers messages, how their references are counted and
 * how receivers are detached. The fixture's receivers write to one common journal, so the order of
 * its entries shows who was called when, and a message sets a flag as it is destroyed. Through a
 * receiver's callback a test can look at the state, attach, emit again or throw from inside a
 * delivery.
 */
#include "common/Emitter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/Exception.h"

namespace Halvo::Core {
namespace {

// Records its destruction, so a test sees when the last reference went.
class Message : public IEmitter::IMessage
{
public:
    explicit Message(bool* destroyed) : destroyed(destroyed) {}
    ~Message() override { *destroyed = true; }

private:
    // Not owned: the flag has to outlive the message, whose destructor writes to it.
    bool* destroyed;
};

// Records what it was given, with the message's count at that moment, and the detach calls.
class Recorder : public SynchronousReceiver
{
public:
    explicit Recorder(std::vector<std::string>* journal, std::string name) : journal(journal), name(std::move(name)) {}

    void handle(IEmitter* emitter, IEmitter::IMessage* message) override
    {
        lastEmitter = emitter;
        // Read during the call, since the message may be gone once the delivery is over; -1 stands
        // for a null message.
        counts.push_back(message ? message->getRefCount() : -1);
        emittingDuringHandle = Emitter::isEmitting();
        journal->push_back(name + " handled");
        // Runs last, so the count and the journal entry are already recorded when the callback
        // throws or emits again.
        if (onHandle)
            onHandle();
    }
    void detachedFrom(IEmitter* emitter) override
    {
        lastEmitter = emitter;
        journal->push_back(name + " detached");
    }

    std::vector<std::string>* journal;
    std::string name;
    IEmitter* lastEmitter = nullptr;
    std::vector<int> counts;
    bool emittingDuringHandle = false;
    std::function<void()> onHandle;
};

class EmitterTest : public ::testing::Test
{
protected:
    // The order of these members matters: they are destroyed from the last to the first, so the
    // emitter goes before the receivers it detaches, and the receivers before the journal they
    // write to.
    std::vector<std::string> journal;
    Recorder first{&journal, "first"};
    Recorder second{&journal, "second"};
    Recorder third{&journal, "third"};
    Emitter emitter;
    bool destroyed = false;
};

TEST_F(EmitterTest, WithoutReceiversAnUntakenMessageIsDestroyed)
{
    emitter.emit(new Message(&destroyed));
    EXPECT_TRUE(destroyed);
    emitter.emit(nullptr);
}

TEST_F(EmitterTest, WithoutReceiversTheFactoryIsNeverCalled)
{
    bool called = false;
    emitter.emitFromFactory([&]() -> IEmitter::IMessage* {
        called = true;
        return new Message(&destroyed);
    });
    EXPECT_FALSE(called);
    // Not even an empty factory is touched.
    emitter.emitFromFactory(nullptr);
}

TEST_F(EmitterTest, MutedEmitterDestroysTheMessageAndDeliversNothing)
{
    emitter.attach(&first);
    emitter.setMuted(true);
    emitter.emit(new Message(&destroyed));
    EXPECT_TRUE(destroyed);
    bool called = false;
    emitter.emitFromFactory([&]() -> IEmitter::IMessage* {
        called = true;
        return nullptr;
    });
    EXPECT_FALSE(called);
    EXPECT_TRUE(journal.empty());
    emitter.setMuted(false);
    // A null message is still delivered. The single journal entry also shows that nothing emitted
    // while muted was kept for later.
    emitter.emit(nullptr);
    EXPECT_EQ(journal, (std::vector<std::string>{"first handled"}));
}

TEST_F(EmitterTest, TwoReceiversShareTheMessageAndTheSecondDestroysIt)
{
    emitter.attach(&first);
    emitter.attach(&second);
    // Starts as true, so that the test fails if the callback never runs.
    bool destroyedAfterFirst = true;
    first.onHandle = [&] { destroyedAfterFirst = destroyed; };
    emitter.emit(new Message(&destroyed));
    // Both references are counted before the first receiver is called: it sees 2, the second sees
    // 1, and the message is destroyed when that last one is dropped.
    EXPECT_EQ(first.counts, (std::vector<int>{2}));
    EXPECT_EQ(second.counts, (std::vector<int>{1}));
    EXPECT_FALSE(destroyedAfterFirst);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(first.lastEmitter, &emitter);
    EXPECT_TRUE(first.emittingDuringHandle);
    EXPECT_FALSE(Emitter::isEmitting());
}

TEST_F(EmitterTest, FactoryMessageIsDeliveredInAttachmentOrder)
{
    // Attached against the order of declaration, so the journal can only match if attachment
    // decides the order.
    emitter.attach(&second);
    emitter.attach(&first);
    int built = 0;
    emitter.emitFromFactory([&]() -> IEmitter::IMessage* {
        ++built;
        return new Message(&destroyed);
    });
    EXPECT_EQ(built, 1);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(journal, (std::vector<std::string>{"second handled", "first handled"}));
}

TEST_F(EmitterTest, EmptyFactoryRaisesTheStandardBadCall)
{
    emitter.attach(&first);
    // With a receiver attached the factory is really called, unlike in the test without receivers,
    // where an empty one goes unnoticed.
    EXPECT_THROW(emitter.emitFromFactory(nullptr), std::bad_function_call);
    EXPECT_FALSE(Emitter::isEmitting());
}

TEST_F(EmitterTest, ReceiversAttachedDuringDeliveryHearOnlyLaterEmissions)
{
    emitter.attach(&first);
    first.onHandle = [&] {
        first.onHandle = nullptr;
        emitter.attach(&second);
        emitter.emit(nullptr); // nested: first and second hear it
    };
    emitter.emit(nullptr);
    // The first entry is from the outer delivery, the other two from the nested one. The outer
    // delivery does not go on to the second receiver, although it is attached by then.
    EXPECT_EQ(journal, (std::vector<std::string>{"first handled", "first handled", "second handled"}));
    EXPECT_FALSE(Emitter::isEmitting()) << "the outermost delivery clears the flag";
}

TEST_F(EmitterTest, ARaisingReceiverStopsTheDeliveryAndClearsTheFlag)
{
    emitter.attach(&first);
    emitter.attach(&second);
    first.onHandle = [] { throw ExceptionCore("receiver failed", "", "", 0); };
    auto* message = new Message(&destroyed);
    EXPECT_THROW(emitter.emit(message), ExceptionCore);
    EXPECT_FALSE(Emitter::isEmitting());
    EXPECT_TRUE(second.counts.empty());
    EXPECT_FALSE(destroyed);
    // Two references were counted before the first receiver threw, and neither was dropped. The
    // test has to drop both itself, or the message would leak.
    EXPECT_EQ(message->getRefCount(), 2) << "the references stay counted";
    message->decRef();
    message->decRef();
    EXPECT_TRUE(destroyed);
}

TEST_F(EmitterTest, DecRefOnAnUncountedMessageRaises)
{
    Message message(&destroyed);
    try {
        message.decRef();
        FAIL() << "no exception";
    } catch (const ExceptionCore& error) {
        EXPECT_EQ(error.getMessage(), "invalid call to decRef");
    }
    // The failed call leaves the message alone, which matters here because it lives on the stack
    // and must not be deleted.
    EXPECT_FALSE(destroyed);
}

// Remembers the receivers its emitter side was told about.
class WatchingEmitter : public Emitter
{
public:
    // Detaching has to happen here: once the base destructor runs, the override below and its
    // vector no longer exist, and the calls would go to the base version.
    ~WatchingEmitter() override { detachAll(); }
    void receiverDetached(Receiver* receiver) override { detached.push_back(receiver); }
    std::vector<Receiver*> detached;
};

TEST_F(EmitterTest, DetachAllTellsBothSidesInAttachmentOrder)
{
    WatchingEmitter watching;
    watching.attach(&first);
    watching.attach(&second);
    watching.attach(&third);
    watching.detachAll();
    EXPECT_EQ(journal, (std::vector<std::string>{"first detached", "second detached", "third detached"}));
    EXPECT_EQ(watching.detached, (std::vector<Receiver*>{&first, &second, &third}));
    EXPECT_EQ(third.lastEmitter, &watching);
    watching.emit(new Message(&destroyed));
    EXPECT_TRUE(destroyed) << "nobody is attached any more";
    // With no receiver left, a second call adds nothing to the three entries.
    watching.detachAll();
    EXPECT_EQ(journal.size(), 3u);
}

TEST_F(EmitterTest, DestructionDetachesTheReceivers)
{
    {
        Emitter local;
        local.attach(&first);
        local.attach(&second);
    }
    EXPECT_EQ(journal, (std::vector<std::string>{"first detached", "second detached"}));
}

} // namespace
} // namespace Halvo::Core
