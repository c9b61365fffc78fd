#pragma once

// The frame that every exported method runs in:
//   1. check the session handle and bind the calling thread to it, until the call has left;
//   2. logged methods (L, N): inside a job of a job group only mute progress; otherwise make the
//      call's InterfaceLogger, record the arguments, copy the function's switches and start it;
//   3. do the work: forwarded to the remote core when the session's core is remote (tested at every
//      call), in process otherwise;
//   4. L only: the stop check (and before step 2, the check that the call's work is not stopped
//      already);
//   5. release the mute guard or finish the logger (execution time, end of the undo step);
//   6. hand back the result, a value of its own.
// Steps 2 to 6 run inside the translation of internal errors; the guard and the logger are released
// while an error leaves, so their lines and the end of the step come before the error's EXC line. An
// InterruptException that a callback let through leaves unchanged; leaving a call of the host's own
// with the message of its step's stop, it tells the host of that stop, as the call's own check would.
// The thread's former binding comes back last, once all of that is done, on both roads.

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "HalvoCore/interface/Exception.h"
#include "HalvoCore/interface/detail/FunctionTable.h"
#include "common/Exception.h"
#include "core/calllog/InterfaceLogger.h"
#include "core/calllog/InterfaceLoggerConfig.h"
#include "core/parallel/Parallel.h"
#include "core/parallel/Progress.h"
#include "core/session/HalvoCore.h"

namespace Halvo::Common {
class Session;
} // namespace Halvo::Common

namespace Halvo::Core::detail {

// Binds the calling thread to the session of one call and, when the call leaves (returned or raised),
// gives the thread its former binding back: a callback of one session that calls into another must
// not leave the rest of its own call working on the other. A thread bound to none stays bound to the
// call's session, so hosts that keep one session per thread never have to bind.
// Raises CoreI::Exception "invalid session handle" when the handle is not a live session (it is never
// read through); nothing is bound then.
class CallBinding
{
public:
    explicit CallBinding(void* handle);
    CallBinding(const CallBinding&) = delete;
    CallBinding& operator=(const CallBinding&) = delete;
    ~CallBinding();

private:
    Common::Session* const former;
};

// Turns the internal error being handled into the interface's: a stop becomes InterruptException,
// any other internal error is logged at EXC and becomes Exception, both with the same message.
[[noreturn]] void raiseInterrupted(const ExceptionStopScript& stop);
[[noreturn]] void raiseTranslated(const Exception& error);
// An InterruptException that a callback's call let through is leaving this call. When the call is
// the host's own and the exception is its step's stop, the host has heard of the stop, as from
// raiseInterrupted: the stopped step's end need not say it again.
void noteInterruptLeaving(const CoreI::InterruptException& stop) noexcept;

// Raises ExceptionCore "the callback function is null" unless a function was given: a null one would
// be called when its event fires.
void checkCallbackFunction(bool given);

// Runs the work; internal errors leave as the interface's, everything else unchanged.
template <typename Work>
decltype(auto) translateErrors(Work&& work)
{
    try {
        return work();
    } catch (const ExceptionStopScript& stop) {
        raiseInterrupted(stop);
    } catch (const Exception& error) {
        raiseTranslated(error);
    } catch (const CoreI::InterruptException& stop) {
        noteInterruptLeaving(stop);
        throw;
    }
}

// Runs the work, then the step after it, and returns the work's result.
template <typename Work, typename After>
decltype(auto) thenRun(Work& work, After&& after)
{
    using Result = decltype(work());
    if constexpr (std::is_void_v<Result>) {
        work();
        after();
    } else {
        Result result = work();
        after();
        return result;
    }
}

// The frame of one call. record(InterfaceLogger&) records the arguments of a logged method; local()
// and forward() do the work in process and on the remote core.
template <CallFrame frame, bool remote, typename Record, typename Local, typename Forward>
decltype(auto) runFrame(void* handle, CoreFunction function, Record&& record, Local&& local, Forward&& forward)
{
    static_assert(frame != CallFrame::kRegistration, "registrations have no call frame");
    // First made, last released: the logger and the step end in the call's own session.
    CallBinding binding(handle);
    auto work = [&]() -> decltype(local()) {
        if constexpr (remote) {
            if (HalvoCore::get()->isRemote())
                return forward();
        }
        return local();
    };
    return translateErrors([&]() -> decltype(local()) {
        if constexpr (frame == CallFrame::kUnlogged) {
            return work();
        } else {
            UndoRedoManager* history = nullptr;
            if constexpr (frame == CallFrame::kLogged) {
                history = &HalvoCore::get()->getUndoRedoManager();
                // Work already stopped does nothing more: its call raises before it changes anything.
                history->checkStopBeforeCall();
            }
            auto stopCheck = [history] {
                if constexpr (frame == CallFrame::kLogged)
                    history->checkStopRequest();
            };
            if (currentParallelJob()) {
                // Inside a job the call is silent: no logger, no step of its own. It holds a pass as
                // the logger would: a job working for a save or a load gets it read-only.
                ProgressMuteGuard mute;
                std::optional<ChangeGate::Pass> pass;
                if constexpr (frame == CallFrame::kLogged)
                    pass.emplace(HalvoCore::get()->getChangeGate(), kCoreFunctionNames[static_cast<int>(function)]);
                return thenRun(work, stopCheck);
            }
            const int id = static_cast<int>(function);
            std::unique_ptr<InterfaceLogger> logger(
                new InterfaceLogger("core", kCoreFunctionNames[id], frame == CallFrame::kLoggedWithoutStep));
            record(*logger);
            logger->setFlags(CoreFunctionLoggerConfig::get()->flags(static_cast<std::size_t>(id)));
            logger->start();
            return thenRun(work, [&] {
                stopCheck();
                logger->finish();
            });
        }
    });
}

// The frame of a callback registration or removal: bind for the call, then the work, with translation.
template <typename Work>
decltype(auto) runRegistration(void* handle, Work&& work)
{
    CallBinding binding(handle);
    return translateErrors(std::forward<Work>(work));
}

} // namespace Halvo::Core::detail
