#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "HalvoCore/interface/List.h"
#include "HalvoCore/interface/PropertyType.h"
#include "HalvoCore/interface/String.h"
#include "common/Allocator.h"
#include "common/thread/Timer.h"
#include "core/calllog/InterfaceLoggerConfig.h"
#include "core/parallel/Progress.h"
#include "core/session/ChangeGate.h"

namespace Halvo::Core {

class UndoRedoStep;

// The logger of one logged interface call, made by the call's frame on the calling thread and
// released when the frame ends. It records the arguments as text, opens and ends the call's automatic
// undo step, prints the call, its arguments and its execution time at INFO when the switches allow,
// and mutes progress on the thread while an outermost call that did not come from the session's
// process thread runs. The frame's road:
//
//     std::unique_ptr<InterfaceLogger> logger(new InterfaceLogger("core", "setProperty", false));
//     logger->addArgument("entity", entity, true);   // once per parameter, in order
//     logger->setFlags(CoreFunctionLoggerConfig::get()->flags(id));
//     logger->start();
//     ... the call's work, the stop check ...
//     logger->finish();                              // normal path only; may raise
//
// The first logger made on a thread with none becomes the thread's current (outermost) logger until
// it is released; only that one prints and mutes. Memory comes from a process-wide pool with
// per-thread free lists, so making a logger takes no lock in the common case.
class InterfaceLogger final : public Common::Pooled<InterfaceLogger>
{
public:
    // The names must outlive the logger (the frame passes literals).
    InterfaceLogger(const char* moduleName, const char* functionName, bool noUndoStep);
    // Releases whatever finish did not: the execution-time line and the usage hand-over, the undo
    // step (an error there is logged at EXC, never raised), then the thread's current-logger slot and
    // the progress mute. On the error road this runs before the frame logs the error.
    virtual ~InterfaceLogger();
    InterfaceLogger(const InterfaceLogger&) = delete;
    InterfaceLogger& operator=(const InterfaceLogger&) = delete;

    // Records one argument under its name, in call order, with its value as text. Nothing is
    // recorded unless the process-wide enableParameters or the core's EnableAnalytics is on.
    // A PropertyType outside its 41 values raises Exception
    // "invalid value %d for enum type Core.PropertyType".
    void addArgument(const char* name, std::uint32_t value, bool entity);
    void addArgument(const char* name, bool value, bool entity);
    void addArgument(const char* name, const CoreI::String& value, bool entity);
    void addArgument(const char* name, const CoreI::List<std::uint32_t>& value, bool entity);
    void addArgument(const char* name, const CoreI::List<CoreI::String>& value, bool entity);
    void addArgument(const char* name, const CoreI::PropertyType& value, bool entity);
    void addArgument(const char* name, const CoreI::List<CoreI::PropertyType>& value, bool entity);

    // The function's own switches, copied before the start.
    void setFlags(const FunctionLoggerFlags& flags) { functionFlags = flags; }

    // Once, after the arguments: takes a pass of the core's change gate and opens the automatic undo
    // step (unless noUndoStep; the pass is kept until the logger is released), decides printing,
    // prints the call line and the argument lines, starts the timer, and mutes progress when this is
    // the thread's outermost logger and the thread is not the session's process thread.
    void start();

    // The normal end of the call: the execution-time line (when the call was printed) and the usage
    // hand-over, then the end of the undo step. Errors pass to the caller; what finish started is not
    // done again by the destructor.
    void finish();

    const char* getFunctionName() const { return functionName; }
    bool isPrinted() const { return printed; }
    // True while this logger is the calling thread's current (outermost) logger.
    bool isOutermost() const;
    bool isMutingProgress() const { return muteGuard.has_value(); }
    // The step the start opened, null when none.
    UndoRedoStep* getUndoStep() const { return undoStep; }

    // The recorded arguments, in recording order.
    std::size_t argumentCount() const { return values.size(); }
    const char* argumentName(std::size_t index) const { return names[index]; }
    const std::string& argumentValue(std::size_t index) const { return values[index]; }
    bool argumentIsEntity(std::size_t index) const { return entityFlags[index]; }

private:
    bool recordsArguments() const;
    void record(const char* name, std::string value, bool entity);
    // The execution-time line and the usage hand-over; once.
    void reportEnd();
    // The end of the undo step; once.
    void endStep();

    const char* const moduleName;
    const char* const functionName;
    const bool noUndoStep;
    std::vector<bool> entityFlags;
    std::vector<const char*> names;
    std::vector<std::string> values;
    Common::Timer timer;
    UndoRedoStep* undoStep = nullptr;
    FunctionLoggerFlags functionFlags;
    std::optional<ProgressMuteGuard> muteGuard;
    // Released after the undo step has ended.
    std::optional<ChangeGate::Pass> changePass;
    std::string usageText;
    // "[Remote] " when the session's core was served remotely at the start, else empty.
    const char* prefix = "";
    bool printed = false;
    // The start asked for an undo step: the release ends it (a null step included).
    bool stepRequested = false;
    bool endReported = false;
    bool stepEnded = false;
};

} // namespace Halvo::Core
