// The add and remove methods of every event kind: ids, user data, the session they register in,
// firing, refused removals and registrations, and the event streams of a remote session.

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "HalvoCore/interface/CoreInterface.h"
#include "core/events/CoreEventManager.h"
#include "interface/InterfaceTestSupport.h"
#include "support/EventRecorder.h"
#include "support/InterfaceText.h"
#include "support/RemoteEvents.h"

namespace Halvo::Testing {
namespace {

using CoreI::CoreInterface;

// Every call of the recording functions below, as "Kind(values) userData".
std::vector<std::string>& heard()
{
    static std::vector<std::string> calls;
    return calls;
}

std::string userDataText(void* userData)
{
    return userData ? std::to_string(*static_cast<int*>(userData)) : "null";
}

template <typename T>
T sampleEventValue();
template <>
unsigned sampleEventValue<unsigned>()
{
    return 7;
}
template <>
int sampleEventValue<int>()
{
    return -3;
}
template <>
CoreI::String sampleEventValue<CoreI::String>()
{
    return CoreI::String("text");
}
template <>
CoreI::Verbose sampleEventValue<CoreI::Verbose>()
{
    return CoreI::Verbose(CoreI::Verbose::WARNING);
}

#define HVO_TEST_VALUE_TEXT(Type, name) eventValueText(name)
#define HVO_TEST_EVENT_SAMPLE(Type, name) sampleEventValue<Type>()
#define HVO_TEST_SAMPLE_TEXT(Type, name) eventValueText(sampleEventValue<Type>())
#define HVO_EVENT(Kind, count, arguments)                                                                          \
    void heard##Kind(void* userData HVO_EVENT_EACH(HVO_EVENT_COMMA_PARAMETER, count, arguments))                    \
    {                                                                                                               \
        RecordedEvent event{#Kind, std::vector<std::string>{HVO_EVENT_LIST(HVO_TEST_VALUE_TEXT, count, arguments)}, \
                            userData, {}};                                                                          \
        heard().push_back(event.text() + " " + userDataText(userData));                                             \
    }
#include "HalvoCore/interface/Events.def"

// One event kind as a host meets it: its add and remove methods with a function that records its
// calls, and the firing of the event in the calling thread's session with sample values.
struct Kind
{
    std::string name;
    unsigned (*add)(CoreInterface& object, void* userData);
    void* (*remove)(CoreInterface& object, unsigned id);
    void (*fire)();
    // "Kind(values)" of a fired event.
    std::string fired;
};

const std::vector<Kind>& kinds()
{
    static const std::vector<Kind> all = {
#define HVO_EVENT(Kind, count, arguments)                                                                     \
    {#Kind,                                                                                                    \
     [](CoreInterface& object, void* userData) { return object.add##Kind##Callback(&heard##Kind, userData); }, \
     [](CoreInterface& object, unsigned id) { return object.remove##Kind##Callback(id); },                    \
     [] { Core::CoreEventManager::get()->emit##Kind(HVO_EVENT_LIST(HVO_TEST_EVENT_SAMPLE, count, arguments)); },    \
     RecordedEvent{#Kind, std::vector<std::string>{HVO_EVENT_LIST(HVO_TEST_SAMPLE_TEXT, count, arguments)}, nullptr, {}} \
         .text()},
#include "HalvoCore/interface/Events.def"
    };
    return all;
}

TEST(CallbackRegistrationTest, IdsStartAtOneAndTheMostRecentlyFreedComesBackFirst)
{
    InterfaceSession session;
    int data = 0;
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        CoreInterface& object = session.object;
        EXPECT_EQ(kind.add(object, &data), 1u);
        EXPECT_EQ(kind.add(object, &data), 2u);
        kind.remove(object, 1);
        EXPECT_EQ(kind.add(object, &data), 1u);
        kind.remove(object, 2);
        kind.remove(object, 1);
        EXPECT_EQ(kind.add(object, &data), 1u);
        EXPECT_EQ(kind.add(object, &data), 2u);
        EXPECT_EQ(kind.add(object, &data), 3u);
        for (unsigned id : {1u, 2u, 3u})
            kind.remove(object, id);
    }
}

TEST(CallbackRegistrationTest, FiringCallsEveryRegistrationWithItsUserDataFirst)
{
    InterfaceSession session;
    int first = 1;
    int second = 2;
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        heard().clear();
        // The same function twice, then with other and with null user data.
        const unsigned a = kind.add(session.object, &first);
        const unsigned b = kind.add(session.object, &first);
        const unsigned c = kind.add(session.object, &second);
        const unsigned d = kind.add(session.object, nullptr);
        kind.fire();
        EXPECT_EQ(heard(), (std::vector<std::string>{kind.fired + " 1", kind.fired + " 1", kind.fired + " 2",
                                                     kind.fired + " null"}));
        EXPECT_EQ(kind.remove(session.object, d), nullptr);
        EXPECT_EQ(kind.remove(session.object, b), &first);
        EXPECT_EQ(kind.remove(session.object, c), &second);
        EXPECT_EQ(kind.remove(session.object, a), &first);
        heard().clear();
        kind.fire();
        EXPECT_EQ(heard(), std::vector<std::string>{});
    }
}

// Registrations belong to the session of the object, whatever the thread served before; any object
// of that session removes them.
TEST(CallbackRegistrationTest, RegistrationsBelongToTheObjectsSession)
{
    InterfaceSession session;
    int data = 5;
    runOnNewThread([&] {
        const CoreInterface mine = CoreI::createCoreInterface();
        const Kind& kind = kinds().front();
        heard().clear();
        const unsigned id = kind.add(session.object, &data);
        // The thread's own session hears nothing.
        Common::bindSession(mine.session());
        kind.fire();
        EXPECT_EQ(heard(), std::vector<std::string>{});
        CoreInterface other = CoreI::detail::CoreInterfaceAccess::bind(session.object.session());
        Common::bindSession(session.object.session());
        kind.fire();
        EXPECT_EQ(heard(), std::vector<std::string>{kind.fired + " 5"});
        Common::bindSession(mine.session());
        EXPECT_EQ(kind.remove(other, id), &data);
    });
}

// A removal of an id that holds no registration is an error and frees no id.
TEST(CallbackRegistrationTest, RemovingAnIdWithoutRegistrationFailsAndChangesNothing)
{
    InterfaceSession session;
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        EXPECT_EQ(kind.add(session.object, nullptr), 1u);
        kind.remove(session.object, 1);
        for (unsigned id : {0u, 1u, 2u, 4000000000u}) {
            SCOPED_TRACE(id);
            const std::size_t before = session.prints().size();
            const std::string message = "invalid identifier " + std::to_string(id);
            EXPECT_EQ(interfaceMessageOf([&] { kind.remove(session.object, id); }), message);
            EXPECT_EQ(session.printsFrom(before), std::vector<std::string>{"6 " + message});
        }
        // 1 is free once, not several times.
        EXPECT_EQ(kind.add(session.object, nullptr), 1u);
        EXPECT_EQ(kind.add(session.object, nullptr), 2u);
        kind.remove(session.object, 2);
        kind.remove(session.object, 1);
    }
}

// A null function would be called when its event fires: it is refused, and nothing is registered.
TEST(CallbackRegistrationTest, ANullFunctionIsRefused)
{
    InterfaceSession session;
    int data = 0;
    EXPECT_EQ(interfaceMessageOf([&] { session.object.addProgressChangedCallback(nullptr, &data); }),
              "the callback function is null");
    EXPECT_EQ(interfaceMessageOf([&] { session.object.addAtExitCallback(nullptr, &data); }),
              "the callback function is null");
    EXPECT_EQ(session.object.addProgressChangedCallback(&heardProgressChanged, &data), 1u);
    EXPECT_EQ(session.object.removeProgressChangedCallback(1), &data);
}

// In remote mode the kind's stream is open exactly while a registration of the kind lives.
TEST(CallbackRegistrationTest, RemoteSessionOpensAStreamWhileTheKindHasRegistrations)
{
    FakeEventStreams streams;
    runOnNewThread([&streams] {
        InterfaceSession session;
        Core::RemoteConnectionSeam::install(session.core, std::make_shared<Core::RemoteConnection>());
        for (const Kind& kind : kinds()) {
            SCOPED_TRACE(kind.name);
            const unsigned first = kind.add(session.object, nullptr);
            EXPECT_EQ(streams.opened(kind.name), 1);
            const unsigned second = kind.add(session.object, nullptr);
            EXPECT_EQ(streams.opened(kind.name), 1);
            kind.remove(session.object, first);
            EXPECT_EQ(streams.closed(kind.name), 0);
            kind.remove(session.object, second);
            EXPECT_EQ(streams.closed(kind.name), 1);
            kind.remove(session.object, kind.add(session.object, nullptr));
            EXPECT_EQ(streams.opened(kind.name), 2);
            EXPECT_EQ(streams.closed(kind.name), 2);
        }
    });
}

// A remote session whose connection has no channel can open no stream, so it registers nothing.
TEST(CallbackRegistrationTest, RemoteSessionRegistersNothingWithoutItsStreams)
{
    runOnNewThread([] {
        InterfaceSession session;
        Core::RemoteConnectionSeam::install(session.core, std::make_shared<Core::RemoteConnection>());
        for (const Kind& kind : kinds()) {
            SCOPED_TRACE(kind.name);
            const std::string message = "Error : no channel to the remote core";
            const std::size_t before = session.prints().size();
            EXPECT_EQ(interfaceMessageOf([&] { kind.add(session.object, nullptr); }), message);
            EXPECT_EQ(session.printsFrom(before), std::vector<std::string>{"6 " + message});
        }
        Core::RemoteConnectionSeam::install(session.core, nullptr);
        for (const Kind& kind : kinds())
            EXPECT_EQ(kind.add(session.object, nullptr), 1u) << kind.name;
    });
}

// A stream that cannot be opened or closed fails the call with the interface's exception.
TEST(CallbackRegistrationTest, StreamFailuresReachTheHostTranslated)
{
    FakeEventStreams streams;
    runOnNewThread([&streams] {
        InterfaceSession session;
        Core::RemoteConnectionSeam::install(session.core, std::make_shared<Core::RemoteConnection>());
        streams.failOpening("AtExit", "stream refused");
        std::size_t before = session.prints().size();
        EXPECT_EQ(interfaceMessageOf([&] { session.object.addAtExitCallback(&heardAtExit, nullptr); }),
                  "stream refused");
        EXPECT_EQ(session.printsFrom(before), std::vector<std::string>{"6 stream refused"});
        streams.failOpening("AtExit", "");
        EXPECT_EQ(session.object.addAtExitCallback(&heardAtExit, nullptr), 1u);

        streams.failClosing("AtExit", "stream stuck");
        before = session.prints().size();
        EXPECT_THROW(session.object.removeAtExitCallback(1), CoreI::Exception);
        EXPECT_EQ(session.printsFrom(before), std::vector<std::string>{"6 stream stuck"});
    });
}

// Without a remote connection nothing is opened.
TEST(CallbackRegistrationTest, InProcessSessionOpensNoStream)
{
    FakeEventStreams streams;
    InterfaceSession session;
    for (const Kind& kind : kinds())
        kind.remove(session.object, kind.add(session.object, nullptr));
    EXPECT_EQ(streams.calls(), std::vector<std::string>{});
}

} // namespace
} // namespace Halvo::Testing
