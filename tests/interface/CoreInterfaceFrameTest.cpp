// The frame around every core function, walked over the generated tables: binding, logging per frame
// kind, translation of errors, the remote branch, silence inside jobs and nesting.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "HalvoCore/interface/CoreInterface.h"
#include "common/Exception.h"
#include "core/events/CoreEventManager.h"
#include "core/parallel/Parallel.h"
#include "interface/InterfaceTestSupport.h"
#include "interface/SceneInterfaceSupport.h"
#include "remote/RemoteConnection.h"

namespace Halvo::Testing {
namespace {

using Core::CallFrame;

// What a forwarded call raises on a connection without channel.
std::string cannotForward(const std::string&)
{
    return "Error : no channel to the remote core";
}

// A call that the work lets through: what the frame printed and what the work saw.
TEST(CoreInterfaceFrameTest, LoggedFunctionsPrintTheirCallUnloggedOnesNothing)
{
    InterfaceSession session;
    RecordingLocalInterface work;
    for (const FunctionCall& call : functionCalls()) {
        SCOPED_TRACE(call.method->name);
        const std::size_t before = session.prints().size();
        work.clear();
        call.call(session.object);

        const std::vector<WorkSeen> seen = work.calls();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].function, call.method->name);
        EXPECT_EQ(seen[0].session, session.object.session());
        if (isLogged(*call.method)) {
            EXPECT_EQ(session.printsFrom(before), printedCall(call));
            // The call's own logger is the thread's outermost; it mutes progress off the process thread.
            EXPECT_EQ(seen[0].loggerFunction, call.method->name);
            EXPECT_TRUE(seen[0].progressMuted);
        } else {
            EXPECT_EQ(session.printsFrom(before), std::vector<std::string>{});
            EXPECT_EQ(seen[0].logger, nullptr);
            EXPECT_FALSE(seen[0].progressMuted);
        }
        EXPECT_EQ(Core::currentInterfaceLogger(), nullptr);
        EXPECT_FALSE(Core::isProgressMuted());
    }
}

TEST(CoreInterfaceFrameTest, InternalErrorsReachTheHostAsExceptionAfterTheCallLines)
{
    InterfaceSession session;
    session.core.enableUndoRedo.set(true);
    session.core.getUndoRedoManager().setEnabled(true);
    RecordingLocalInterface work;
    work.hook = [](const std::string& function) {
        throw ExceptionCore("%s failed: 100%% of %s", "", "", 0, function.c_str(), "it");
    };
    for (const FunctionCall& call : functionCalls()) {
        SCOPED_TRACE(call.method->name);
        const std::size_t before = session.prints().size();
        const std::string message = std::string(call.method->name) + " failed: 100% of it";
        try {
            call.call(session.object);
            ADD_FAILURE() << "no exception";
        } catch (const CoreI::InterruptException&) {
            ADD_FAILURE() << "an internal error is no stop";
        } catch (const CoreI::Exception& error) {
            EXPECT_EQ(std::string(error.message.c_str()), message);
        }
        // The logger is released before the EXC line: its time line comes first.
        std::vector<std::string> expected;
        if (isLogged(*call.method))
            expected = printedCall(call);
        expected.push_back("6 " + message);
        EXPECT_EQ(session.printsFrom(before), expected);
        // The step the call worked in is ended on the error road too.
        EXPECT_EQ(work.calls().back().openStep, call.method->frame == CallFrame::kLogged ? call.method->name : "");
        EXPECT_FALSE(session.core.getUndoRedoManager().hasOpenStep());
        EXPECT_EQ(Core::currentInterfaceLogger(), nullptr);
        EXPECT_FALSE(Core::isProgressMuted());
    }
    session.core.getUndoRedoManager().setEnabled(false);
}

TEST(CoreInterfaceFrameTest, AStopReachesTheHostAsInterruptExceptionWithoutExcLine)
{
    InterfaceSession session;
    RecordingLocalInterface work;
    work.hook = [](const std::string& function) {
        throw ExceptionStopScript("%s execution has been stopped.", "", "", 0, function.c_str());
    };
    for (const FunctionCall& call : functionCalls()) {
        SCOPED_TRACE(call.method->name);
        const std::size_t before = session.prints().size();
        try {
            call.call(session.object);
            ADD_FAILURE() << "no exception";
        } catch (const CoreI::InterruptException& stop) {
            EXPECT_EQ(std::string(stop.message.c_str()), std::string(call.method->name) + " execution has been stopped.");
        }
        const std::vector<std::string> expected = isLogged(*call.method) ? printedCall(call) : std::vector<std::string>{};
        EXPECT_EQ(session.printsFrom(before), expected);
    }
}

TEST(CoreInterfaceFrameTest, OtherExceptionsPassUnchangedAndUnlogged)
{
    InterfaceSession session;
    RecordingLocalInterface work;
    for (const FunctionCall& call : functionCalls()) {
        SCOPED_TRACE(call.method->name);
        work.hook = [](const std::string&) { throw CoreI::Exception(CoreI::String("from a conversion")); };
        std::size_t before = session.prints().size();
        try {
            call.call(session.object);
            ADD_FAILURE() << "no exception";
        } catch (const CoreI::InterruptException&) {
            ADD_FAILURE() << "became a stop";
        } catch (const CoreI::Exception& error) {
            EXPECT_STREQ(error.message.c_str(), "from a conversion");
        }
        const std::vector<std::string> expected = isLogged(*call.method) ? printedCall(call) : std::vector<std::string>{};
        EXPECT_EQ(session.printsFrom(before), expected);

        work.hook = [](const std::string&) { throw std::bad_alloc(); };
        before = session.prints().size();
        EXPECT_THROW(call.call(session.object), std::bad_alloc);
        EXPECT_EQ(session.printsFrom(before), expected);
        EXPECT_EQ(Core::currentInterfaceLogger(), nullptr);
        EXPECT_FALSE(Core::isProgressMuted());
    }
}

// With undo on, a function of kind L works inside a step named after it and ends with the stop
// check: a stop requested meanwhile ends the call with InterruptException once its work is done.
// Kinds N and T neither open a step nor check.
TEST(CoreInterfaceFrameTest, FunctionsOfKindLRunInTheirOwnStepAndEndWithTheStopCheck)
{
    InterfaceSession session;
    Core::UndoRedoManager& history = session.core.getUndoRedoManager();
    session.core.enableUndoRedo.set(true);
    history.setEnabled(true);
    RecordingLocalInterface work;
    work.hook = [&history](const std::string&) { history.requestStop(); };
    for (const FunctionCall& call : functionCalls()) {
        SCOPED_TRACE(call.method->name);
        const std::size_t before = session.prints().size();
        work.clear();
        std::string stopped;
        try {
            call.call(session.object);
        } catch (const CoreI::InterruptException& stop) {
            stopped = stop.message.c_str();
        }
        ASSERT_EQ(work.calls().size(), 1u) << "the work runs to its end before the check";
        const std::string name = call.method->name;
        std::vector<std::string> expected = isLogged(*call.method) ? printedCall(call) : std::vector<std::string>{};
        if (call.method->frame == CallFrame::kLogged) {
            EXPECT_EQ(work.calls()[0].openStep, name);
            EXPECT_EQ(stopped, name + " execution has been stopped.");
            // The request is announced while the step records; no EXC line for the stop.
            expected.insert(expected.end() - 1, "2 Stopping the execution: " + name +
                                                    " execution will be stopped at the end of the current step\n");
        } else {
            EXPECT_EQ(work.calls()[0].openStep, "");
            EXPECT_EQ(stopped, "");
        }
        EXPECT_EQ(session.printsFrom(before), expected);
        EXPECT_FALSE(history.hasOpenStep());
        // Drops a request still pending (kinds N and T never check).
        history.checkStopRequest();
    }
    history.setEnabled(false);
}

// In remote mode every function but configureFunctionLogger is forwarded; here the connection has no
// channel, and parallelAddJob's forwarder refuses the job function. Logging stays this process's, with the prefix.
TEST(CoreInterfaceFrameTest, RemoteSessionForwardsEveryFunctionButConfigureFunctionLogger)
{
    runOnNewThread([] {
        InterfaceSession session;
        Core::RemoteConnectionSeam::install(session.core, std::make_shared<Core::RemoteConnection>());
        RecordingLocalInterface work;
        for (const FunctionCall& call : functionCalls()) {
            SCOPED_TRACE(call.method->name);
            const std::string name = call.method->name;
            const std::size_t before = session.prints().size();
            work.clear();
            std::string message;
            try {
                call.call(session.object);
            } catch (const CoreI::Exception& error) {
                message = error.message.c_str();
            }
            std::vector<std::string> expected = isLogged(*call.method) ? printedCall(call, "[Remote] ")
                                                                       : std::vector<std::string>{};
            if (!call.method->remote) {
                EXPECT_EQ(message, "");
                EXPECT_EQ(work.calls().size(), 1u);
            } else {
                EXPECT_EQ(message, name == "parallelAddJob" ? "parallelAddJob cannot send a job function to a remote core"
                                                            : cannotForward(name));
                EXPECT_EQ(work.calls().size(), 0u);
                expected.push_back("6 " + message);
            }
            EXPECT_EQ(session.printsFrom(before), expected);
        }
        EXPECT_FALSE(Core::kCoreMethods[static_cast<int>(Core::CoreFunction::configureFunctionLogger)].remote);
    });
}

// The remote test is made anew at every call.
TEST(CoreInterfaceFrameTest, EachCallTestsTheRemoteModeAgain)
{
    runOnNewThread([] {
        InterfaceSession session;
        RecordingLocalInterface work;
        session.object.getVersion();
        Core::RemoteConnectionSeam::install(session.core, std::make_shared<Core::RemoteConnection>());
        EXPECT_THROW(session.object.getVersion(), CoreI::Exception);
        Core::RemoteConnectionSeam::install(session.core, nullptr);
        session.object.getVersion();
        EXPECT_EQ(work.calls().size(), 2u);
    });
}

// A function called from a job of a job group is silent, whatever its frame: no logger of its own,
// no line, progress muted for the call.
TEST(CoreInterfaceFrameTest, LoggedFunctionsCalledFromJobsAreSilentAndMuted)
{
    InterfaceSession session;
    RecordingLocalInterface work;
    std::vector<const FunctionCall*> logged;
    for (const FunctionCall& call : functionCalls()) {
        if (isLogged(*call.method))
            logged.push_back(&call);
    }
    ASSERT_EQ(logged.size(), 29u);
    const std::size_t before = session.prints().size();
    {
        Core::Parallel group;
        for (const FunctionCall* call : logged)
            group.addJob([&session, call] { call->call(session.object); });
        group.wait();
    }
    EXPECT_EQ(session.printsFrom(before), std::vector<std::string>{});
    const std::vector<WorkSeen> seen = work.calls();
    ASSERT_EQ(seen.size(), logged.size());
    for (const WorkSeen& call : seen) {
        SCOPED_TRACE(call.function);
        EXPECT_EQ(call.logger, nullptr);
        EXPECT_TRUE(call.progressMuted);
        EXPECT_EQ(call.session, session.object.session());
    }
    EXPECT_FALSE(Core::isProgressMuted());
}

// A logged function called while another logged call runs on the thread (here from a callback that
// the outer call's work fires) is not the outermost: it prints nothing, the outer call's logger stays
// the thread's.
TEST(CoreInterfaceFrameTest, LoggedCallsNestedInACallbackPrintNothing)
{
    InterfaceSession session;
    RecordingLocalInterface work;
    work.hook = [](const std::string& function) {
        if (function == "setProperty")
            Core::CoreEventManager::get()->emitAfterEntityPropertyChanged(12, CoreI::String("Name"), 12000);
    };
    struct Inner
    {
        CoreI::CoreInterface* object;
        int calls = 0;
    } inner{&session.object};
    const unsigned id = session.object.addAfterEntityPropertyChangedCallback(
        [](void* userData, const unsigned& entity, const CoreI::String&, const int&) {
            Inner& inner = *static_cast<Inner*>(userData);
            ++inner.calls;
            inner.object->cloneEntity(entity); // L
            inner.object->save(CoreI::String("file.hvo")); // N
            inner.object->getVersion(); // T
        },
        &inner);
    const FunctionCall& setProperty = functionCalls()[static_cast<int>(Core::CoreFunction::setProperty)];
    const std::size_t before = session.prints().size();
    setProperty.call(session.object);
    EXPECT_EQ(inner.calls, 1);
    EXPECT_EQ(session.printsFrom(before), printedCall(setProperty));
    const std::vector<WorkSeen> seen = work.calls();
    ASSERT_EQ(seen.size(), 4u);
    for (const WorkSeen& call : seen) {
        SCOPED_TRACE(call.function);
        EXPECT_EQ(call.loggerFunction, "setProperty");
        EXPECT_TRUE(call.progressMuted);
    }
    EXPECT_EQ(session.object.removeAfterEntityPropertyChangedCallback(id), &inner);
}

// How the work of a call ends: each way must give the thread its former session back.
struct WorkEnd
{
    const char* name;
    std::function<void(const std::string& function)> hook;
};

const std::vector<WorkEnd>& workEnds()
{
    static const std::vector<WorkEnd> ends{
        {"returns", nullptr},
        {"internal error", [](const std::string& f) { throw ExceptionCore("%s failed", "", "", 0, f.c_str()); }},
        {"stop", [](const std::string& f) { throw ExceptionStopScript("%s stopped", "", "", 0, f.c_str()); }},
        {"other exception", [](const std::string&) { throw std::bad_alloc(); }},
    };
    return ends;
}

// Every registration and removal of every kind, each once returning and once raising.
std::vector<std::pair<std::string, std::function<void(CoreI::CoreInterface&)>>> registrationCalls()
{
    std::vector<std::pair<std::string, std::function<void(CoreI::CoreInterface&)>>> calls;
#define HVO_EVENT(Kind, count, arguments)                                                                     \
    calls.emplace_back("add/remove" #Kind, [](CoreI::CoreInterface& object) {                               \
        const unsigned id = object.add##Kind##Callback([](void*, const auto&...) {}, nullptr);                \
        object.remove##Kind##Callback(id);                                                                     \
    });                                                                                                        \
    calls.emplace_back("add" #Kind " of no function",                                                        \
                       [](CoreI::CoreInterface& object) { object.add##Kind##Callback(nullptr, nullptr); });  \
    calls.emplace_back("remove" #Kind " of no registration",                                                 \
                       [](CoreI::CoreInterface& object) { object.remove##Kind##Callback(1000); });
#include "HalvoCore/interface/Events.def"
    return calls;
}

// A thread bound to one session that calls a method of another is bound to its own again once the
// call has left, whichever way it left; the call itself worked, and ended its step, in the other.
TEST(CoreInterfaceFrameTest, ACallIntoAnotherSessionGivesTheThreadItsOwnSessionBack)
{
    InterfaceSession own;
    InterfaceSession other;
    Common::Session* const ownSession = static_cast<Common::Session*>(own.object.session());
    other.core.enableUndoRedo.set(true);
    other.core.getUndoRedoManager().setEnabled(true);
    {
        RecordingLocalInterface work;
        for (const WorkEnd& end : workEnds()) {
            SCOPED_TRACE(end.name);
            work.hook = end.hook;
            for (const FunctionCall& call : functionCalls()) {
                SCOPED_TRACE(call.method->name);
                Common::bindSession(ownSession);
                work.clear();
                try {
                    call.call(other.object);
                } catch (const CoreI::Exception&) {
                } catch (const std::bad_alloc&) {
                }
                ASSERT_EQ(work.calls().size(), 1u);
                EXPECT_EQ(work.calls()[0].session, other.object.session());
                EXPECT_EQ(Common::boundSessionOrNull(), ownSession);
                EXPECT_FALSE(other.core.getUndoRedoManager().hasOpenStep());
                // Drops a stop still pending (only kind L checks it).
                other.core.getUndoRedoManager().checkStopRequest();
            }
        }
    }
    for (const auto& [name, call] : registrationCalls()) {
        SCOPED_TRACE(name);
        Common::bindSession(ownSession);
        try {
            call(other.object);
        } catch (const CoreI::Exception&) {
        }
        EXPECT_EQ(Common::boundSessionOrNull(), ownSession);
    }
    Common::bindSession(other.object.session());
    other.core.getUndoRedoManager().setEnabled(false);
}

// A thread bound to no session stays bound to the session of the method it called, as hosts with one
// session per thread expect, whether the call returned or raised.
TEST(CoreInterfaceFrameTest, AThreadBoundToNoSessionStaysBoundToTheCallsSession)
{
    InterfaceSession session;
    RecordingLocalInterface work;
    const std::vector<int> sampled{static_cast<int>(Core::CoreFunction::setProperty),
                                   static_cast<int>(Core::CoreFunction::save),
                                   static_cast<int>(Core::CoreFunction::getVersion)};
    for (const WorkEnd& end : workEnds()) {
        SCOPED_TRACE(end.name);
        work.hook = end.hook;
        for (int function : sampled) {
            const FunctionCall& call = functionCalls()[function];
            SCOPED_TRACE(call.method->name);
            runOnNewThread([&] {
                ASSERT_EQ(Common::boundSessionOrNull(), nullptr);
                try {
                    call.call(session.object);
                } catch (const CoreI::Exception&) {
                } catch (const std::bad_alloc&) {
                }
                EXPECT_EQ(Common::boundSessionOrNull(), session.object.session());
            });
        }
    }
    for (const auto& [name, call] : registrationCalls()) {
        SCOPED_TRACE(name);
        runOnNewThread([&] {
            try {
                call(session.object);
            } catch (const CoreI::Exception&) {
            }
            EXPECT_EQ(Common::boundSessionOrNull(), session.object.session());
        });
    }
}

// A callback of one session that reads another session must not move the rest of its own call
// there: the call's automatic undo step still ends in its own session, and undoes.
TEST(CoreInterfaceFrameTest, ACallbackReadingAnotherSessionLeavesItsOwnCallsStepWhole)
{
    withSceneSession([](CoreI::CoreInterface& core) {
        CoreI::CoreInterface other = CoreI::createCoreInterface();
        Common::bindSession(core.session());
        core.toggleUndoRedo();
        ASSERT_TRUE(Core::HalvoCore::get()->enableUndoRedo.get());
        const unsigned node = core.createEntity(Node::kType);
        const std::string name = core.getProperty(node, "Name").c_str();
        ASSERT_NE(name, "changed");
        const std::uint64_t steps = core.getUndoStack().count;

        struct Reader
        {
            CoreI::CoreInterface* other;
            int calls = 0;
        } reader{&other};
        const unsigned id = core.addAfterEntityPropertyChangedCallback(
            [](void* userData, const unsigned&, const CoreI::String&, const int&) {
                Reader& reader = *static_cast<Reader*>(userData);
                ++reader.calls;
                reader.other->getVersion();
            },
            &reader);
        core.setProperty(node, "Name", "changed");
        EXPECT_EQ(reader.calls, 1);
        EXPECT_EQ(Common::boundSessionOrNull(), core.session());
        // Fatal: an undo would wait for a step left open.
        ASSERT_FALSE(core.hasRecordingStep());
        ASSERT_EQ(core.getUndoStack().count, steps + 1);
        core.undo(1);
        EXPECT_EQ(std::string(core.getProperty(node, "Name").c_str()), name);
        EXPECT_EQ(core.removeAfterEntityPropertyChangedCallback(id), &reader);
    });
}

// The frame copies the switches of the function it runs, by id, from the session's table.
TEST(CoreInterfaceFrameTest, EachLoggedFunctionFollowsItsOwnSwitches)
{
    InterfaceSession session;
    RecordingLocalInterface work;
    work.passThrough = {"configureFunctionLogger"};
    for (const FunctionCall& call : functionCalls()) {
        if (!isLogged(*call.method) || call.method->argumentCount == 0)
            continue;
        SCOPED_TRACE(call.method->name);
        const CoreI::String name(call.method->name);
        session.object.configureFunctionLogger(name, false, true, true);
        std::size_t before = session.prints().size();
        call.call(session.object);
        EXPECT_EQ(session.printsFrom(before), std::vector<std::string>{});
        // Not printed, but the call still has its logger and its mute.
        EXPECT_EQ(work.calls().back().loggerFunction, call.method->name);
        EXPECT_TRUE(work.calls().back().progressMuted);

        session.object.configureFunctionLogger(name, true, false, true);
        before = session.prints().size();
        call.call(session.object);
        const std::vector<std::string> withArguments = printedCall(call);
        std::vector<std::string> expected{withArguments.front(), withArguments[1], withArguments.back()};
        EXPECT_EQ(session.printsFrom(before), expected);
        session.object.configureFunctionLogger(name, true, true, true);
    }
}

} // namespace
} // namespace Halvo::Testing
