// The frame around every core function, walked over the generated tables: binding, logging per frame
// kind, translation of errors, the remote branch, silence inside jobs and nesting.

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "HalvoCore/interface/CoreInterface.h"
#include "common/Exception.h"
#include "core/events/CoreEventManager.h"
#include "core/parallel/Parallel.h"
#include "interface/InterfaceTestSupport.h"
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
