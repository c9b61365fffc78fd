/*
 * Checks the registration rules of the event manager on one thread: how ids are drawn and reused,
 * who deletes a callback and when, in which order a pass calls, and what a callback may change
 * while it runs. Probes write their calls and deletions into a shared journal, so comparing one
 * vector checks order and lifetime together; the journal has to outlive the manager. The remote
 * tests repeat the lifecycle against fake streams, partly over a table generated from the event
 * list. There a kind's first live registration opens its stream and its last removal closes it.
 */
#include "core/events/CoreEventManager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "HalvoCore/interface/Callbacks.h"
#include "HalvoCore/interface/String.h"
#include "core/session/HalvoCore.h"
#include "remote/RemoteConnection.h"
#include "support/ErrorText.h"
#include "support/EventRecorder.h"
#include "support/RemoteEvents.h"

namespace Halvo::Core {
namespace {

using Halvo::Testing::classAndMessageOf;
using Halvo::Testing::EventRecorder;
using Halvo::Testing::FakeEventStreams;
using Halvo::Testing::runInRemoteSession;
using Halvo::Testing::runInFreshSession;

// A ProgressChanged callback that runs a function and writes its own deletion into a journal.
class ProgressProbe : public ProgressChangedCallback
{
public:
    ProgressProbe(std::string name, std::vector<std::string>& journal, std::function<void()> body = {})
        : name(std::move(name)), journal(journal), body(std::move(body))
    {
    }
    // Runs when the manager lets go of the probe, possibly in the middle of a pass, so the entry's
    // place in the journal shows the moment of deletion.
    ~ProgressProbe() override { journal.push_back("deleted " + name); }

    void invoke(const int& progress, void*) override
    {
        // Written before the body runs, so whatever the body causes follows the call's own entry:
        // a removal made by B at progress 1 gives \"B 1\" and then \"deleted A\".
        journal.push_back(name + " " + std::to_string(progress));
        if (body)
            body();
    }

private:
    const std::string name;
    std::vector<std::string>& journal;
    const std::function<void()> body;
};

// Stand for callbacks whose calls do not matter, in tests that look only at ids and registrations.
void ignoreAtExit(void*) {}
void ignoreProgress(void*, const int&) {}

std::unique_ptr<AtExitCallback> atExitCallback()
{
    return std::make_unique<CPPAtExitCallback>(&ignoreAtExit);
}

std::unique_ptr<ProgressChangedCallback> progressCallback()
{
    return std::make_unique<CPPProgressChangedCallback>(&ignoreProgress);
}

TEST(CoreEventManagerTest, IdsAreCountedPerKindAndTheMostRecentlyFreedComesBackFirst)
{
    CoreEventManager manager;
    enum Operation
    {
        kAdd,
        kRemove,
    };
    struct Step
    {
        Operation operation;
        const char* kind;
        unsigned id; // the id removed, or the id the add must return
    };
    // The freed ids behave like a stack. Once 2 and then 1 are removed, the adds return 1 and 2,
    // and then 4, because 3 is still live. ProgressChanged steps in between must neither take nor
    // free an AtExit id.
    const Step steps[] = {
        {kAdd, "AtExit", 1},
        {kAdd, "AtExit", 2},
        {kAdd, "ProgressChanged", 1}, // ids of its own
        {kRemove, "AtExit", 1},
        {kAdd, "AtExit", 1},
        {kAdd, "AtExit", 3},
        {kRemove, "AtExit", 2},
        {kRemove, "AtExit", 1},
        {kAdd, "AtExit", 1}, // the most recently freed first
        {kAdd, "AtExit", 2},
        {kAdd, "AtExit", 4},
        {kAdd, "ProgressChanged", 2},
        {kRemove, "ProgressChanged", 1},
        {kAdd, "ProgressChanged", 1},
    };
    // Nothing registered yet: firing draws no id.
    manager.emitAtExit();
    manager.emitProgressChanged(5);
    int index = 0;
    for (const Step& step : steps) {
        // Names the failing step by its position in the table, since many steps look alike.
        SCOPED_TRACE(index++);
        const bool atExit = std::string(step.kind) == "AtExit";
        if (step.operation == kAdd) {
            EXPECT_EQ(atExit ? manager.addAtExitCallback(atExitCallback(), nullptr)
                             : manager.addProgressChangedCallback(progressCallback(), nullptr),
                      step.id);
        } else {
            // Both removals return the user data pointer, which gives the conditional one type;
            // the value is dropped, because only the absence of an exception counts here.
            EXPECT_NO_THROW(atExit ? manager.removeAtExitCallback(step.id)
                                   : manager.removeProgressChangedCallback(step.id));
        }
    }
}

TEST(CoreEventManagerTest, EveryKindCallsWithItsValuesAndUserData)
{
    struct Case
    {
        std::function<void(CoreEventManager&)> emit;
        std::string text;
    };
    // Two of the lambdas capture this by reference and run only in the loop below, so it has to
    // live as long as the table.
    const CoreI::String name("Count");
    // The values sit at edges where a wrong type would show: 4294967295 would turn into -1 in a
    // signed id, -1 must stay negative as a progress, and the percent sign in the console message
    // must come through unformatted.
    const Case cases[] = {
        {[&](CoreEventManager& m) { m.emitAfterEntityPropertyChanged(7u, name, 12000); },
         "AfterEntityPropertyChanged(7, Count, 12000)"},
        {[](CoreEventManager& m) {
             m.emitAfterModulePropertyChanged(CoreI::String("Core"), CoreI::String("ThreadCount"));
         },
         "AfterModulePropertyChanged(Core, ThreadCount)"},
        {[](CoreEventManager& m) { m.emitAfterUndoRedo(); }, "AfterUndoRedo()"},
        {[](CoreEventManager& m) { m.emitAtExit(); }, "AtExit()"},
        {[&](CoreEventManager& m) { m.emitBeforeEntityPropertyChanged(4294967295u, name); },
         "BeforeEntityPropertyChanged(4294967295, Count)"},
        {[](CoreEventManager& m) {
             m.emitBeforeModulePropertyChanged(CoreI::String("Scene"), CoreI::String("Level"));
         },
         "BeforeModulePropertyChanged(Scene, Level)"},
        {[](CoreEventManager& m) { m.emitBeforeSessionReset(); }, "BeforeSessionReset()"},
        {[](CoreEventManager& m) { m.emitBeforeUndoRedo(); }, "BeforeUndoRedo()"},
        {[](CoreEventManager& m) { m.emitCurrentFileChanged(); }, "CurrentFileChanged()"},
        {[](CoreEventManager& m) { m.emitEnteringUnsafeMode(); }, "EnteringUnsafeMode()"},
        {[](CoreEventManager& m) { m.emitLeavingUnsafeMode(); }, "LeavingUnsafeMode()"},
        {[](CoreEventManager& m) { m.emitOnConsoleMessage(CoreI::String("100% done\n"), CoreI::Verbose(5)); },
         "OnConsoleMessage(100% done\n, 5)"},
        {[](CoreEventManager& m) { m.emitOnSessionReset(); }, "OnSessionReset()"},
        {[](CoreEventManager& m) { m.emitProgressChanged(-1); }, "ProgressChanged(-1)"},
        {[](CoreEventManager& m) { m.emitProgressStepFinished(); }, "ProgressStepFinished()"},
        {[](CoreEventManager& m) { m.emitProgressStepStart(CoreI::String("Saving project ...")); },
         "ProgressStepStart(Saving project ...)"},
        {[](CoreEventManager& m) { m.emitDebugEvent(3); }, "DebugEvent(3)"},
        {[](CoreEventManager& m) { m.emitAfterCustomPropertyAdded(7u, CoreI::String("Custom:Count"), 50); },
         "AfterCustomPropertyAdded(7, Custom:Count, 50)"},
        {[](CoreEventManager& m) { m.emitUndoRedoStackChanged(); }, "UndoRedoStackChanged()"},
    };
    runInFreshSession([&] {
        int marker = 0;
        EventRecorder recorder(&marker);
        // The session's own manager is fired, not a local one, because the recorder is created
        // without being given a manager.
        CoreEventManager& manager = *CoreEventManager::get();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text);
            // Drops the event of the case before, so that the count below covers a single emit.
            recorder.clear();
            c.emit(manager);
            const auto events = recorder.events();
            // Exactly one event also proves that no other kind was called along. It is an assert
            // because the next lines read element 0.
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].text(), c.text);
            EXPECT_EQ(events[0].userData, &marker);
            // The call has to happen on the emitting thread, before emit returns; nothing here
            // waits for another thread.
            EXPECT_EQ(events[0].thread, std::this_thread::get_id());
        }
    });
}

TEST(CoreEventManagerTest, CallbacksRunInIdOrderNotRegistrationOrder)
{
    std::vector<std::string> journal; // outlives the manager, which deletes the probes
    CoreEventManager manager;
    EXPECT_EQ(manager.addProgressChangedCallback(std::make_unique<ProgressProbe>("A", journal), nullptr), 1u);
    EXPECT_EQ(manager.addProgressChangedCallback(std::make_unique<ProgressProbe>("B", journal), nullptr), 2u);
    EXPECT_EQ(manager.addProgressChangedCallback(std::make_unique<ProgressProbe>("C", journal), nullptr), 3u);
    manager.removeProgressChangedCallback(1);
    EXPECT_EQ(manager.addProgressChangedCallback(std::make_unique<ProgressProbe>("D", journal), nullptr), 1u);
    // Removes the \"deleted A\" entry, which belongs to the setup and not to the pass under test.
    journal.clear();

    manager.emitProgressChanged(42);

    // D took over id 1 from A, so it runs ahead of B with id 2 and C with id 3, although it was
    // registered last.
    EXPECT_EQ(journal, (std::vector<std::string>{"D 42", "B 42", "C 42"}));
}

TEST(CoreEventManagerTest, RemovalReturnsTheUserDataOfItsRegistration)
{
    int first = 0;
    int second = 0;
    // The pointers are compared and never dereferenced, so even the highest address can be used to
    // show that the value comes back unaltered, and null is a value like the others.
    void* const cases[] = {nullptr, &first, &second, reinterpret_cast<void*>(UINTPTR_MAX)};
    CoreEventManager manager;
    std::vector<unsigned> ids;
    // Two registrations per user data, so that each removal must find its own record.
    for (int round = 0; round < 2; ++round) {
        for (void* userData : cases)
            ids.push_back(manager.addOnSessionResetCallback(std::make_unique<CPPOnSessionResetCallback>(
                                                                [](void*) {}),
                                                            userData));
    }
    // Counts down without letting the unsigned index wrap: the test against 0 sees the value
    // before the decrement. Removing from the back makes the order differ from that of
    // registration.
    for (std::size_t index = ids.size(); index-- > 0;) {
        SCOPED_TRACE(index);
        // Eight ids cycle through four pointers: index 7 was registered with cases[3], index 4
        // with cases[0].
        EXPECT_EQ(manager.removeOnSessionResetCallback(ids[index]), cases[index % 4]);
    }
}

TEST(CoreEventManagerTest, RemovingAnIdWithoutRegistrationRaisesAndChangesNothing)
{
    struct Case
    {
        const char* name;
        unsigned id;
        const char* error;
    };
    // The ids are chosen for the state set up in the loop, where 1 is live, 2 has been given and
    // freed, and 3 is the next one not yet drawn.
    const Case cases[] = {
        {"zero", 0, "ExceptionCore: invalid identifier 0"},
        {"removed already", 2, "ExceptionCore: invalid identifier 2"},
        {"never given", 3, "ExceptionCore: invalid identifier 3"},
        {"beyond every page", 0x80000000u, "ExceptionCore: invalid identifier 2147483648"},
        {"the highest id", 0xFFFFFFFFu, "ExceptionCore: invalid identifier 4294967295"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> journal; // outlives the manager, which deletes the probes
        // A new manager per case, so that an id wrongly put back by one refused removal cannot
        // affect the next case.
        CoreEventManager manager;
        manager.addProgressChangedCallback(std::make_unique<ProgressProbe>("A", journal), nullptr);
        manager.addProgressChangedCallback(std::make_unique<ProgressProbe>("B", journal), nullptr);
        manager.removeProgressChangedCallback(2);
        journal.clear();

        EXPECT_EQ(classAndMessageOf([&] { manager.removeProgressChangedCallback(c.id); }), c.error);

        // The registration that was live before the refused removal must still be called, and
        // called once.
        manager.emitProgressChanged(1);
        EXPECT_EQ(journal, std::vector<std::string>{"A 1"});
        // The free ids are as they were: 2 comes back, then 3.
        EXPECT_EQ(manager.addProgressChangedCallback(progressCallback(), nullptr), 2u);
        // Had the refused removal pushed its id onto the free ones, that id would appear here or
        // in the line before instead of 2 and 3.
        EXPECT_EQ(manager.addProgressChangedCallback(progressCallback(), nullptr), 3u);
    }
}

TEST(CoreEventManagerTest, TheManagerDeletesTheCallbacksItWasGiven)
{
    std::vector<std::string> journal;
    {
        CoreEventManager manager;
        const unsigned a = manager.addProgressChangedCallback(std::make_unique<ProgressProbe>("A", journal), nullptr);
        manager.addProgressChangedCallback(std::make_unique<ProgressProbe>("B", journal), nullptr);
        manager.removeProgressChangedCallback(a);
        // No pass is running, so the removal deletes the callback before it returns.
        EXPECT_EQ(journal, std::vector<std::string>{"deleted A"});
    }
    // B was never removed by hand; the manager's destructor at the end of the inner scope has to
    // delete it, and must not delete A again.
    EXPECT_EQ(journal, (std::vector<std::string>{"deleted A", "deleted B"}));
}

TEST(CoreEventManagerTest, ANullCallbackIsRefusedWithoutDrawingAnId)
{
    CoreEventManager manager;
    EXPECT_EQ(classAndMessageOf([&] { manager.addAtExitCallback(nullptr, nullptr); }),
              "ExceptionShouldNotHappen: Should not happen");
    // The refused add must leave the counter alone, so the first accepted callback still gets id
    // 1.
    EXPECT_EQ(manager.addAtExitCallback(atExitCallback(), nullptr), 1u);
}

TEST(CoreEventManagerTest, CallbacksMayChangeTheRegistrationsOfTheirOwnKind)
{
    struct Case
    {
        const char* name;
        // What B does when it is called first, given the manager and the ids of A, B and C.
        std::function<void(CoreEventManager&, unsigned, unsigned, unsigned, std::vector<std::string>&)> change;
        std::vector<std::string> firstPass;
        std::vector<std::string> secondPass;
    };
    const Case cases[] = {
        {"B removes C, a higher id: C is not called once removed, and deleted when the pass is over",
         [](CoreEventManager& m, unsigned, unsigned, unsigned c, std::vector<std::string>&) {
             // C comes after B in id order, so the running pass has not reached it yet. It has to
             // be skipped, yet its deletion waits until the pass ends, which puts the entry last.
             m.removeProgressChangedCallback(c);
         },
         {"A 1", "B 1", "deleted C"},
         {"A 2", "B 2"}},
        {"B removes A, a lower id: the pass is done with A, which is deleted at once",
         [](CoreEventManager& m, unsigned a, unsigned, unsigned, std::vector<std::string>&) {
             // A has already been called in this pass and will not be needed again, so its
             // deletion shows up before C is called.
             m.removeProgressChangedCallback(a);
         },
         {"A 1", "B 1", "deleted A", "C 1"},
         {"B 2", "C 2"}},
        {"B removes itself: it is deleted once its call is over",
         [](CoreEventManager& m, unsigned, unsigned b, unsigned, std::vector<std::string>&) {
             // B's invoke is still running and executes a function stored in B itself, so deleting
             // it right here would destroy the code's own object. The deletion comes after the
             // call returns and before C is called.
             m.removeProgressChangedCallback(b);
         },
         {"A 1", "B 1", "deleted B", "C 1"},
         {"A 2", "C 2"}},
        {"B adds D: D is called from the next pass on",
         [](CoreEventManager& m, unsigned, unsigned, unsigned, std::vector<std::string>& journal) {
             // Ids 1 to 3 are taken, so D gets 4 and runs last in the second pass. The first pass
             // leaves it out although its id lies ahead of B's.
             m.addProgressChangedCallback(std::make_unique<ProgressProbe>("D", journal), nullptr);
         },
         {"A 1", "B 1", "C 1"},
         {"A 2", "B 2", "C 2", "D 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the inner block because the manager deletes the remaining probes when
        // that block ends, and their destructors still write here.
        std::vector<std::string> journal;
        {
            CoreEventManager manager;
            unsigned a = 0;
            unsigned b = 0;
            unsigned cId = 0;
            // B is called in both passes. Without this flag the second one would try to remove an
            // id already gone, or add another D.
            bool changed = false;
            // Captures the ids by reference, because they are assigned only afterwards, when the
            // probes are registered; the first pass reads the final values.
            const auto changeOnce = [&] {
                if (!changed) {
                    changed = true;
                    c.change(manager, a, b, cId, journal);
                }
            };
            a = manager.addProgressChangedCallback(std::make_unique<ProgressProbe>("A", journal), nullptr);
            b = manager.addProgressChangedCallback(std::make_unique<ProgressProbe>("B", journal, changeOnce), nullptr);
            cId = manager.addProgressChangedCallback(std::make_unique<ProgressProbe>("C", journal), nullptr);

            manager.emitProgressChanged(1);
            EXPECT_EQ(journal, c.firstPass);
            journal.clear();
            manager.emitProgressChanged(2);
            EXPECT_EQ(journal, c.secondPass);
        }
    }
}

TEST(CoreEventManagerTest, ACallbackThatRaisesEndsThePass)
{
    std::vector<std::string> journal; // outlives the manager, which deletes the probes
    CoreEventManager manager;
    manager.addProgressChangedCallback(std::make_unique<ProgressProbe>("A", journal), nullptr);
    // C has the higher id and must not be called once B has thrown, and the exception has to reach
    // the caller of emit.
    manager.addProgressChangedCallback(
        std::make_unique<ProgressProbe>("B", journal, [] { throw ExceptionCore("callback failed", "", "", 0); }),
        nullptr);
    manager.addProgressChangedCallback(std::make_unique<ProgressProbe>("C", journal), nullptr);

    // The second round shows that an aborted pass leaves the manager usable: the registrations are
    // intact and the next pass starts again at A.
    for (const int progress : {1, 2}) {
        SCOPED_TRACE(progress);
        journal.clear();
        EXPECT_EQ(classAndMessageOf([&] { manager.emitProgressChanged(progress); }),
                  "ExceptionCore: callback failed");
        const std::string p = std::to_string(progress);
        EXPECT_EQ(journal, (std::vector<std::string>{"A " + p, "B " + p}));
    }
}

// Per kind: a registration made in process, then the stream calls of a remote core.
struct KindCase
{
    const char* kind;
    // Returns the id that the matching remove takes. The registered callback does nothing, as only
    // the registrations and the stream calls are observed.
    std::function<unsigned(CoreEventManager&)> add;
    std::function<void*(CoreEventManager&, unsigned)> remove;
};

// Carries the comma in front, so that a kind without values gives a lambda taking just void*,
// while one int value gives (void*, const int&).
#define HVO_UNNAMED_PARAMETER(Type, name) , const Type&
// Turns one entry of the event list into an initializer, ending in a comma for the array. For
// ProgressChanged the pasted names are addProgressChangedCallback, CPPProgressChangedCallback and
// removeProgressChangedCallback, so an event added to the list is covered without a change here.
#define HVO_EVENT(Kind, count, arguments)                                                                   \
    KindCase{#Kind,                                                                                         \
             [](CoreEventManager& m) {                                                                      \
                 return m.add##Kind##Callback(                                                              \
                     std::make_unique<CPP##Kind##Callback>(                                                 \
                         [](void* HVO_EVENT_EACH(HVO_UNNAMED_PARAMETER, count, arguments)) {}),             \
                     nullptr);                                                                              \
             },                                                                                             \
             [](CoreEventManager& m, unsigned id) { return m.remove##Kind##Callback(id); }},
const KindCase kKinds[] = {
#include "HalvoCore/interface/Events.def"
#include "support/FreshSession.h"
};
#undef HVO_UNNAMED_PARAMETER

TEST(CoreEventManagerRemoteTest, TheStreamOfAKindIsOpenWhileOneOfItsRegistrationsIsLive)
{
    FakeEventStreams streams;
    runInRemoteSession([&] {
        for (const KindCase& k : kKinds) {
            SCOPED_TRACE(k.kind);
            const std::string open = std::string("open ") + k.kind;
            const std::string close = std::string("close ") + k.kind;
            // A new manager per kind starts without registrations, while the fake streams are
            // shared by the kinds, so that the complete call sequence can be compared at the end.
            CoreEventManager manager;
            const unsigned first = k.add(manager);
            const unsigned second = k.add(manager);
            EXPECT_EQ(streams.opened(k.kind), 1);
            k.remove(manager, first);
            // The second registration is still live, so removing the first one must leave the
            // stream alone.
            EXPECT_EQ(streams.closed(k.kind), 0);
            k.remove(manager, second);
            EXPECT_EQ(streams.closed(k.kind), 1);
            // The ids were freed in the order first, second, so the second one is returned. With
            // no registration left before this add, it has to open the stream a second time.
            EXPECT_EQ(k.add(manager), second) << "most recently freed";
            EXPECT_EQ(streams.opened(k.kind), 2);
            k.remove(manager, second);
        }
        // One kind's registrations never open or close another kind's stream.
        std::vector<std::string> expected;
        // A kind contributes two open and close pairs, one for the two overlapping registrations
        // and one for the later single one, in the order of the table.
        for (const KindCase& k : kKinds) {
            for (const char* call : {"open ", "close ", "open ", "close "})
                expected.push_back(call + std::string(k.kind));
        }
        EXPECT_EQ(streams.calls(), expected);
    });
}

TEST(CoreEventManagerRemoteTest, AFailedOpeningRegistersNothing)
{
    FakeEventStreams streams;
    runInRemoteSession([&] {
        std::vector<std::string> journal; // outlives the manager, which deletes the probes
        CoreEventManager manager;
        streams.failOpening("ProgressChanged", "Error : connection refused");

        EXPECT_EQ(classAndMessageOf([&] {
                      manager.addProgressChangedCallback(std::make_unique<ProgressProbe>("A", journal), nullptr);
                  }),
                  "Exception: Error : connection refused");
        // The manager already owned the callback when the opening failed, so it has to delete it
        // before the exception reaches the caller.
        EXPECT_EQ(journal, std::vector<std::string>{"deleted A"});
        // Nothing may be called here: a half-made registration would add \"A 1\" to the journal,
        // or call a deleted object.
        manager.emitProgressChanged(1);
        EXPECT_EQ(journal, std::vector<std::string>{"deleted A"});

        streams.failOpening("ProgressChanged", "");
        EXPECT_EQ(manager.addProgressChangedCallback(progressCallback(), nullptr), 1u) << "no id was drawn";
        // The failed attempt is logged too, and is followed by a plain open without a close
        // between them, since there was no stream to close.
        EXPECT_EQ(streams.calls(),
                  (std::vector<std::string>{"open ProgressChanged failed", "open ProgressChanged"}));
    });
}

TEST(CoreEventManagerRemoteTest, AFailedClosingStillEndsTheRegistration)
{
    FakeEventStreams streams;
    runInRemoteSession([&] {
        std::vector<std::string> journal; // outlives the manager, which deletes the probes
        CoreEventManager manager;
        const unsigned id =
            manager.addProgressChangedCallback(std::make_unique<ProgressProbe>("A", journal), nullptr);
        streams.failClosing("ProgressChanged", "Unimplemented remote service : Core");

        EXPECT_EQ(classAndMessageOf([&] { manager.removeProgressChangedCallback(id); }),
                  "Exception: Unimplemented remote service : Core");
        // The error is reported to the caller, but the callback is gone all the same; keeping it
        // would leave a registration that the caller believes removed.
        EXPECT_EQ(journal, std::vector<std::string>{"deleted A"});
        manager.emitProgressChanged(1);
        EXPECT_EQ(journal, std::vector<std::string>{"deleted A"});
        // Gone: a second removal is refused before any stream call.
        EXPECT_EQ(classAndMessageOf([&] { manager.removeProgressChangedCallback(id); }),
                  "ExceptionCore: invalid identifier 1");

        // None is live: the next registration opens the stream again, under the freed id.
        EXPECT_EQ(manager.addProgressChangedCallback(progressCallback(), nullptr), 1u);
        // The refused second removal leaves no entry in this list, which shows that the id is
        // checked before the stream is touched.
        EXPECT_EQ(streams.calls(), (std::vector<std::string>{"open ProgressChanged", "close ProgressChanged failed",
                                                             "open ProgressChanged"}));
    });
}

TEST(CoreEventManagerRemoteTest, ACallbackMayReplaceItsOwnRegistration)
{
    FakeEventStreams streams;
    runInRemoteSession([&] {
        std::vector<std::string> journal; // outlives the manager, which deletes the probes
        CoreEventManager manager;
        unsigned first = 0;
        bool replaced = false;
        const auto replace = [&] {
            if (replaced)
                return;
            replaced = true;
            // Adding comes before removing on purpose. The other way round, the kind would have no
            // registration for a moment, and its stream would close and open again.
            manager.addProgressChangedCallback(std::make_unique<ProgressProbe>("B", journal), nullptr);
            manager.removeProgressChangedCallback(first);
        };
        first = manager.addProgressChangedCallback(std::make_unique<ProgressProbe>("A", journal, replace), nullptr);

        manager.emitProgressChanged(1);
        manager.emitProgressChanged(2);

        // B was registered during the first pass, so it is called from the second on. A removed
        // itself and is deleted once its own call has returned.
        EXPECT_EQ(journal, (std::vector<std::string>{"A 1", "deleted A", "B 2"}));
        // B was live before A went: the stream stayed open throughout.
        EXPECT_EQ(streams.calls(), std::vector<std::string>{"open ProgressChanged"});
        // B has id 2, because id 1 was still taken by A when B was added. Being the last one live,
        // its removal closes the stream.
        manager.removeProgressChangedCallback(2);
        EXPECT_EQ(streams.calls(), (std::vector<std::string>{"open ProgressChanged", "close ProgressChanged"}));
    });
}

TEST(CoreEventManagerRemoteTest, InProcessTheStreamsAreNeverTouched)
{
    FakeEventStreams streams;
    runInFreshSession([&] {
        CoreEventManager manager;
        for (const KindCase& k : kKinds) {
            SCOPED_TRACE(k.kind);
            // The inner add runs first and its id goes straight into the remove, which takes the
            // kind through its first and last registration, the two moments that would touch a
            // stream in a remote session.
            k.remove(manager, k.add(manager));
        }
    });
    EXPECT_EQ(streams.calls(), std::vector<std::string>{});
}

TEST(CoreEventManagerRemoteTest, ConnectionWithoutChannelOpensAndClosesNoStream)
{
    runInFreshSession([] {
        HalvoCore& core = *HalvoCore::get();
        CoreEventManager manager;
        for (const KindCase& k : kKinds) {
            SCOPED_TRACE(k.kind);
            // With no connection installed, the registration succeeds without a stream. That gives
            // a live id to remove under the connection installed next, which has no channel.
            RemoteConnectionSeam::install(core, nullptr);
            const unsigned id = k.add(manager);
            RemoteConnectionSeam::install(core, std::make_shared<RemoteConnection>());

            // The removal raises because there is no channel for the closing call, but the
            // registration ends nevertheless and its id becomes free.
            EXPECT_EQ(classAndMessageOf([&] { k.remove(manager, id); }),
                      "ExceptionCore: Error : no channel to the remote core");
            EXPECT_EQ(classAndMessageOf([&] { k.add(manager); }),
                      "ExceptionCore: Error : no channel to the remote core");
            // The failed opening drew no id: the one freed by the removal is still the next.
            RemoteConnectionSeam::install(core, nullptr);
            // Works in process again, so the add succeeds. Getting the same id back confirms both
            // halves: the failed removal freed it, and the failed add did not use it up.
            EXPECT_EQ(k.add(manager), id);
        }
    });
}

} // namespace
} // namespace Halvo::Core
