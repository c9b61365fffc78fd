#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "HalvoCore/interface/CoreInterface.h"
#include "HalvoCore/interface/detail/CoreInterfaceAccess.h"
#include "HalvoCore/interface/detail/CoreLocalInterface.h"
#include "HalvoCore/interface/detail/FunctionTable.h"
#include "common/HalvoCommon.h"
#include "common/Log.h"
#include "common/LogCapture.h"
#include "common/Session.h"
#include "core/calllog/InterfaceLogger.h"
#include "core/calllog/InterfaceLoggerConfig.h"
#include "core/calllog/InterfaceLoggerSlot.h"
#include "core/parallel/Progress.h"
#include "core/session/HalvoCore.h"

namespace Halvo::Testing {

// ---------------------------------------------------------------------------------------------------
// Sample arguments: one value per parameter type of the interface, and its text in a logged call.

template <typename T>
T sampleArgument();
template <>
inline unsigned sampleArgument<unsigned>()
{
    return 12;
}
template <>
inline bool sampleArgument<bool>()
{
    return true;
}
template <>
inline int sampleArgument<int>()
{
    return -7;
}
template <>
inline CoreI::String sampleArgument<CoreI::String>()
{
    return CoreI::String("say \"hi\"");
}
template <>
inline CoreI::PropertyType sampleArgument<CoreI::PropertyType>()
{
    return CoreI::PropertyType(CoreI::PropertyType::COLOR);
}
template <>
inline CoreI::Verbose sampleArgument<CoreI::Verbose>()
{
    return CoreI::Verbose(CoreI::Verbose::WARNING);
}
template <>
inline void* sampleArgument<void*>()
{
    return nullptr;
}
template <>
inline std::function<void(void* const&)> sampleArgument<std::function<void(void* const&)>>()
{
    return [](void* const&) {};
}
template <>
inline CoreI::List<unsigned> sampleArgument<CoreI::List<unsigned>>()
{
    CoreI::List<unsigned> list(2);
    list.data[0] = 3;
    list.data[1] = 4000000000u;
    return list;
}
template <>
inline CoreI::List<CoreI::String> sampleArgument<CoreI::List<CoreI::String>>()
{
    CoreI::List<CoreI::String> list(2);
    list.data[0] = "a";
    list.data[1] = "";
    return list;
}
template <>
inline CoreI::List<CoreI::PropertyType> sampleArgument<CoreI::List<CoreI::PropertyType>>()
{
    CoreI::List<CoreI::PropertyType> list(2);
    list.data[0] = CoreI::PropertyType::STRING;
    list.data[1] = CoreI::PropertyType::ENUM;
    return list;
}

// The text under which a logged call records the sample of the type.
template <typename T>
std::string sampleText();
template <>
inline std::string sampleText<unsigned>()
{
    return "12";
}
template <>
inline std::string sampleText<bool>()
{
    return "True";
}
template <>
inline std::string sampleText<CoreI::String>()
{
    return "\"say \"hi\"\"";
}
template <>
inline std::string sampleText<CoreI::PropertyType>()
{
    return "core.PropertyType.COLOR";
}
template <>
inline std::string sampleText<CoreI::List<unsigned>>()
{
    return "[3, 4000000000]";
}
template <>
inline std::string sampleText<CoreI::List<CoreI::String>>()
{
    return "[\"a\", \"\"]";
}
template <>
inline std::string sampleText<CoreI::List<CoreI::PropertyType>>()
{
    return "[core.PropertyType.STRING, core.PropertyType.ENUM]";
}

// ---------------------------------------------------------------------------------------------------
// The core functions as a host calls them, with the sample arguments.

struct FunctionCall
{
    const Core::CoreMethod* method;
    // Calls the method on the object with the sample arguments; the result is dropped.
    void (*call)(CoreI::CoreInterface& object);
    // The argument lines a printed call of it shows, in order ("name:\t text\n"); logged methods only.
    std::vector<std::string> (*argumentLines)();
};

#define HVO_TEST_SAMPLE(Type, name, pass) ::Halvo::Testing::sampleArgument<Type>()
#define HVO_TEST_ARGUMENT_LINE(Type, name, pass) std::string(#name) + ":\t " + sampleText<Type>() + "\n",
#define HVO_TEST_LINES_L(count, parameters) \
    [] { return std::vector<std::string>{HVO_CORE_EACH(HVO_TEST_ARGUMENT_LINE, count, parameters)}; }
#define HVO_TEST_LINES_N(count, parameters) HVO_TEST_LINES_L(count, parameters)
#define HVO_TEST_LINES_T(count, parameters) [] { return std::vector<std::string>{}; }

// Every core function in table order.
inline const std::vector<FunctionCall>& functionCalls()
{
    static const std::vector<FunctionCall> calls = [] {
        std::vector<FunctionCall> made;
        int index = 0;
        auto next = [&index] {
            while (Core::kCoreMethods[index].frame == Core::CallFrame::kRegistration)
                ++index;
            return &Core::kCoreMethods[index++];
        };
#define HVO_CORE_METHOD(name, Result, frame, remote, count, parameters)                                      \
    made.push_back(FunctionCall{                                                                              \
        next(),                                                                                               \
        [](CoreI::CoreInterface& object) { object.name(HVO_CORE_LIST(HVO_TEST_SAMPLE, count, parameters)); }, \
        HVO_TEST_LINES_##frame(count, parameters)});
#define HVO_CORE_CALLBACK(Kind)
#include "HalvoCore/interface/CoreInterface.def"
        return made;
    }();
    return calls;
}

inline bool isLogged(const Core::CoreMethod& method)
{
    return method.frame == Core::CallFrame::kLogged || method.frame == Core::CallFrame::kLoggedWithoutStep;
}

// ---------------------------------------------------------------------------------------------------
// An in-process implementation that records what the frame set up around each call.

// What one call's work saw.
struct WorkSeen
{
    std::string function;
    // The thread's current logger during the work and the function it was made for ("" when none).
    Core::InterfaceLogger* logger = nullptr;
    std::string loggerFunction;
    bool progressMuted = false;
    // The name of the session's open undo step ("" when none).
    std::string openStep;
    Common::Session* session = nullptr;
    std::thread::id thread;
};

// Stands in for the in-process bodies while it lives: each function records what it saw, runs the
// optional hook (which may raise, request things or call the interface again) and returns a default
// value. Installed for the whole process from construction to destruction.
class RecordingLocalInterface : public Core::CoreLocalInterface
{
public:
    RecordingLocalInterface() : former(Core::installLocalInterface(this)) {}
    ~RecordingLocalInterface() override { Core::installLocalInterface(former); }

    // Run inside every function's work, with the function's name. Set it before the calls.
    std::function<void(const std::string& function)> hook;

    std::vector<WorkSeen> calls() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        seen.clear();
    }

    // The functions whose real body runs after the recording (the process's own, when it has one).
    std::set<std::string> passThrough;

#define HVO_CORE_METHOD(name, Result, frame, remote, count, parameters)                          \
    Result name(HVO_CORE_LIST(HVO_CORE_PARAMETER, count, parameters)) override                   \
    {                                                                                            \
        work(#name);                                                                             \
        if (passThrough.find(#name) != passThrough.end())                                        \
            return Core::CoreLocalInterface::name(HVO_CORE_LIST(HVO_CORE_ARGUMENT, count, parameters)); \
        return made<Result>();                                                                   \
    }
#define HVO_CORE_CALLBACK(Kind)
#include "HalvoCore/interface/CoreInterface.def"

private:
    template <typename T>
    static T made()
    {
        if constexpr (!std::is_void_v<T>)
            return T();
    }

    void work(const char* function)
    {
        WorkSeen call;
        call.function = function;
        call.logger = Core::currentInterfaceLogger();
        // The current logger belongs to a call running on this thread (or to the submitter of the job
        // this thread runs, which waits for it): it is alive here.
        call.loggerFunction = call.logger ? call.logger->getFunctionName() : "";
        call.progressMuted = Core::isProgressMuted();
        call.session = Common::boundSessionOrNull();
        call.openStep = Core::HalvoCore::get()->getUndoRedoManager().getOpenStepName();
        call.thread = std::this_thread::get_id();
        {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(call);
        }
        if (hook)
            hook(function);
    }

    Core::CoreLocalInterface* const former;
    mutable std::mutex mutex;
    std::vector<WorkSeen> seen;
};

// ---------------------------------------------------------------------------------------------------
// A session for one test: a fresh interface object, its core, a recording console that also shows
// EXC lines, pinned log stamps, and the process-wide logger switches given back at the end.

class InterfaceSession
{
public:
    InterfaceSession()
        : object(CoreI::createCoreInterface()),
          core(*Core::HalvoCore::get()),
          current(console),
          clock(testTime()),
          savedSwitches(Core::interfaceLoggerSwitches())
    {
        Common::HalvoCommon::get()->consoleMask.fetch_or(
            static_cast<std::int32_t>(Common::levelBit(Common::kLevelException)));
    }
    InterfaceSession(const InterfaceSession&) = delete;
    InterfaceSession& operator=(const InterfaceSession&) = delete;
    // The console is let go in the object's session, wherever the thread was bound meanwhile.
    ~InterfaceSession()
    {
        Common::bindSession(object.session());
        Core::setInterfaceLoggerSwitches(savedSwitches);
    }

    // Every print so far, one entry per print with its level ("2 text"), stamps left out and the
    // execution time read as "T".
    std::vector<std::string> prints() const
    {
        const std::string& stamp = kTestStamp;
        const std::string timeLine = "Command execution time : ";
        std::vector<std::string> result;
        for (const auto& [level, text] : console.recorded()) {
            std::string line = text;
            for (std::size_t at = line.find(stamp); at != std::string::npos; at = line.find(stamp, at))
                line.erase(at, stamp.size());
            const std::size_t time = line.find(timeLine);
            if (time != std::string::npos) {
                const std::size_t from = time + timeLine.size();
                line.replace(from, line.find(" s\n", from) - from, "T");
            }
            result.push_back(std::to_string(level) + " " + line);
        }
        return result;
    }
    // The prints after the first `from` ones.
    std::vector<std::string> printsFrom(std::size_t from) const
    {
        std::vector<std::string> all = prints();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())),
                                        all.end());
    }

    CoreI::CoreInterface object;
    Core::HalvoCore& core;
    RecordingConsole console;
    CurrentConsole current;
    FixedLogClock clock;
    const Core::FunctionLoggerFlags savedSwitches;
};

// The prints of a call printed with the prefix: the empty line, the call line, the argument lines and
// the execution-time line.
inline std::vector<std::string> printedCall(const FunctionCall& call, const std::string& prefix = "")
{
    std::vector<std::string> lines{"2 \n", "2 " + prefix + "executing command core." + call.method->name + "\n"};
    for (const std::string& argument : call.argumentLines())
        lines.push_back("2 " + prefix + argument);
    lines.push_back("2 " + prefix + "Command execution time : T s\n");
    return lines;
}

// Runs the body on a new thread, which binds to no session until the body makes one.
template <typename Body>
void runOnNewThread(Body&& body)
{
    std::thread(std::forward<Body>(body)).join();
}

} // namespace Halvo::Testing
