/*
 * Follows one interface call from its arguments to its execution time. Arguments are stored as
 * text first; start then takes the change gate, opens the undo step, prints the call and starts
 * the timer. The end has two halves, reportEnd and endStep, each with its own done flag. finish
 * runs both and lets errors out, while the destructor runs whichever half has not been started and
 * only logs its errors. The order matters: flags and arguments must be in place before start,
 * which reads them once.
 */
#include "core/calllog/InterfaceLogger.h"

#include <exception>
#include <utility>

#include "common/Exception.h"
#include "common/HalvoCommon.h"
#include "common/Log.h"
#include "common/io/File.h"
#include "common/thread/Behalf.h"
#include "common/thread/ThreadNumber.h"
#include "core/calllog/InterfaceLoggerSlot.h"
#include "core/metering/Metering.h"
#include "core/session/HalvoCore.h"
#include "core/undo/UndoRedoManager.h"

namespace Halvo::Core {

namespace {

const char* const kRemotePrefix = "[Remote] ";

// Quotes inside the text are not escaped, so the result is meant for reading, not for parsing
// back.
std::string quoted(const CoreI::String& text)
{
    std::string result("\"");
    result += text.c_str();
    result += '"';
    return result;
}

// A value without a name raises. As addArgument converts only when arguments are recorded, a bad
// value passes unnoticed here while recording is off.
std::string propertyTypeText(const CoreI::PropertyType& type)
{
    const char* name = type.name();
    if (!name)
        throw Exception("invalid value %d for enum type Core.PropertyType", "", "", 0, static_cast<int>(type));
    return std::string("core.PropertyType.") + name;
}

// "[a, b, c]", each element through the given text function; "[]" for an empty list.
template <typename T, typename ToText>
std::string listText(const CoreI::List<T>& list, ToText toText)
{
    std::string result("[");
    // Null data counts as an empty list whatever the count says. The ids 3 and 7 give "[3, 7]".
    for (std::uint64_t index = 0; list.data && index < list.count; ++index) {
        if (index != 0)
            result += ", ";
        result += toText(list.data[index]);
    }
    result += ']';
    return result;
}

// Changes only A to Z, so the printed module name does not depend on the locale.
std::string lowerCase(const char* text)
{
    std::string result(text);
    for (char& character : result) {
        if (character >= 'A' && character <= 'Z')
            character = static_cast<char>(character - 'A' + 'a');
    }
    return result;
}

// INFO reaches the console, or an open session log: the log file set by setLogFile does not count.
bool infoIsShown()
{
    Common::HalvoCommon* common = Common::HalvoCommon::get();
    const auto info = static_cast<std::int32_t>(Common::levelBit(Common::kLevelInfo));
    if (common->consoleMask.load(std::memory_order_acquire) & info)
        return true;
    if (!(common->sessionLogMask.load(std::memory_order_acquire) & info))
        return false;
    const std::shared_ptr<Common::File> sessionLog = common->getSessionLogFile();
    return sessionLog && sessionLog->isOpen();
}

} // namespace

InterfaceLogger::InterfaceLogger(const char* moduleName, const char* functionName, bool noUndoStep)
    : moduleName(moduleName), functionName(functionName), noUndoStep(noUndoStep)
{
    claimCurrentInterfaceLogger(this);
}

// Each half has its own try block, so a failing report does not keep the undo step open. The
// change pass is a member and goes after this body, hence after the step has ended.
InterfaceLogger::~InterfaceLogger()
{
    if (!endReported) {
        try {
            reportEnd();
        } catch (...) {
            logCurrentException(Common::kLevelError);
        }
    }
    if (!stepEnded) {
        try {
            endStep();
        } catch (...) {
            logCurrentException(Common::kLevelError);
        }
    }
    releaseCurrentInterfaceLogger(this);
    muteGuard.reset();
}

bool InterfaceLogger::isOutermost() const
{
    return currentInterfaceLogger() == this;
}

// Looks only at process-wide state, because the function's own flags may not be set yet while
// arguments are added. Analytics needs the values even when nothing is printed.
bool InterfaceLogger::recordsArguments() const
{
    return interfaceLoggerSwitches().enableParameters || HalvoCore::get()->enableAnalytics.get();
}

// The three vectors run in parallel, one entry per argument. values grows last, so argumentCount
// does not run ahead of the names and flags.
void InterfaceLogger::record(const char* name, std::string value, bool entity)
{
    entityFlags.push_back(entity);
    names.push_back(name);
    values.push_back(std::move(value));
}

void InterfaceLogger::addArgument(const char* name, std::uint32_t value, bool entity)
{
    if (recordsArguments())
        record(name, std::to_string(value), entity);
}

void InterfaceLogger::addArgument(const char* name, bool value, bool entity)
{
    if (recordsArguments())
        record(name, value ? "True" : "False", entity);
}

void InterfaceLogger::addArgument(const char* name, const CoreI::String& value, bool entity)
{
    if (recordsArguments())
        record(name, quoted(value), entity);
}

void InterfaceLogger::addArgument(const char* name, const CoreI::List<std::uint32_t>& value, bool entity)
{
    if (recordsArguments())
        record(name, listText(value, [](std::uint32_t element) { return std::to_string(element); }), entity);
}

void InterfaceLogger::addArgument(const char* name, const CoreI::List<CoreI::String>& value, bool entity)
{
    if (recordsArguments())
        record(name, listText(value, quoted), entity);
}

void InterfaceLogger::addArgument(const char* name, const CoreI::PropertyType& value, bool entity)
{
    if (recordsArguments())
        record(name, propertyTypeText(value), entity);
}

void InterfaceLogger::addArgument(const char* name, const CoreI::List<CoreI::PropertyType>& value, bool entity)
{
    if (recordsArguments())
        record(name, listText(value, propertyTypeText), entity);
}

void InterfaceLogger::start()
{
    HalvoCore* core = HalvoCore::get();
    if (!noUndoStep) {
        // Waits while another thread exports, saves, loads, undoes or resets.
        changePass.emplace(core->getChangeGate(), functionName);
        // Set only once the pass is held: if taking it raises, endStep has nothing to end. From
        // here on endStep runs even for a null step.
        stepRequested = true;
        // A progress callback opens no step: its end would wait for the gate, and opening it takes the
        // history's mutex, which an undo holds while it reports progress. A read-only pass records
        // nothing either.
        if (!Common::insideProgressCallback() && !ChangeGate::changesRefused())
            undoStep = core->getUndoRedoManager().startUndoRedoStep(functionName, "");
    }

    const bool outermost = isOutermost();
    const FunctionLoggerFlags process = interfaceLoggerSwitches();
    // Decided once and kept, so a switch changed during the call cannot print an end line without
    // its start, or the reverse.
    printed = outermost && process.enableFunction && functionFlags.enableFunction && infoIsShown();
    prefix = core->isRemote() ? kRemotePrefix : "";
    if (printed) {
        Common::logInfo("\n");
        Common::logInfo("%sexecuting command %s.%s\n", prefix, lowerCase(moduleName).c_str(), functionName);
        if (process.enableParameters && functionFlags.enableParameters) {
            for (std::size_t index = 0; index < values.size(); ++index)
                Common::logInfo("%s%s:\t %s\n", prefix, names[index], values[index].c_str());
        }
    }
    if (core->enableAnalytics.get()) {
        if (Metering* metering = core->getMetering()) {
            const std::vector<std::string> argumentNames(names.begin(), names.end());
            // The description is made before the call's work and kept as text; reportEnd hands it
            // over together with the elapsed time.
            usageText = metering->describeCall(moduleName, functionName, entityFlags, argumentNames, values);
        }
    }

    // The same condition guards reportEnd, so the elapsed time is read only from a timer started
    // here.
    if (printed || !usageText.empty())
        timer.restart();
    if (outermost && core->getProcessThread() != Common::threadNumber()) {
        muteGuard.reset();
        muteGuard.emplace();
    }
}

void InterfaceLogger::finish()
{
    if (!endReported)
        reportEnd();
    if (!stepEnded)
        endStep();
}

void InterfaceLogger::reportEnd()
{
    // Marked before the work: if the report raises out of finish, the destructor does not repeat
    // it but still ends the undo step.
    endReported = true;
    if (!printed && usageText.empty())
        return;
    const std::int32_t elapsed = timer.millisecondsTo(Common::Timer());
    if (!usageText.empty()) {
        if (Metering* metering = HalvoCore::get()->getMetering())
            metering->recordCall(usageText, moduleName, functionName, elapsed);
    }
    // Milliseconds become seconds with three decimals: 1234 prints as 1.234 s.
    if (printed)
        Common::logInfo("%sCommand execution time : %.3f s\n", prefix, elapsed / 1000.0);
}

void InterfaceLogger::endStep()
{
    stepEnded = true;
    if (noUndoStep || !stepRequested)
        return;
    // The member is cleared first, so getUndoStep no longer returns a step that is ending; the
    // local copy stays available for abandonStep.
    UndoRedoStep* const step = std::exchange(undoStep, nullptr);
    UndoRedoManager& manager = HalvoCore::get()->getUndoRedoManager();
    try {
        manager.endUndoRedoStep(step, true);
    } catch (...) {
        // The call leaves: its step must not stay open for ever.
        manager.abandonStep(step);
        throw;
    }
}

} // namespace Halvo::Core
