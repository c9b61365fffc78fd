/*
 * Implements the interface object by generating its methods from CoreInterface.def and Events.def
 * with the macros below, which must be defined before those includes. A generated method hands
 * runFrame the session handle, the function's identifier and three callables: one records the
 * arguments, one calls the local interface and one forwards to the remote core. Adding or removing
 * a callback goes through runRegistration to the event manager instead, and adding first checks
 * that the function is not null.
 */
#include "HalvoCore/interface/CoreInterface.h"

#include <memory>
#include <utility>

#include "HalvoCore/interface/detail/CoreInterfaceFrame.h"
#include "HalvoCore/interface/detail/CoreLocalInterface.h"
#include "HalvoCore/interface/detail/CoreRemoteInterface.h"
#include "HalvoCore/interface/detail/FunctionTable.h"
#include "common/Exception.h"
#include "common/Session.h"
#include "core/calllog/InterfaceLogger.h"
#include "core/calllog/InterfaceLoggerConfig.h"
#include "core/events/CoreEventManager.h"

namespace Halvo::CoreI {

ICoreInterface::~ICoreInterface() = default;

CoreInterface::CoreInterface(void* session) : handle(session)
{
    // The returned value is unused; the call makes sure the configuration has been requested
    // before any method of this object runs.
    Core::CoreFunctionLoggerConfig::get();
}

CoreInterface::CoreInterface(const CoreInterface& other) = default;

CoreInterface& CoreInterface::operator=(const CoreInterface& other)
{
    // Only the handle is copied, so both objects then pass the same one to their calls.
    handle = other.handle;
    return *this;
}

CoreInterface::~CoreInterface() = default;

CoreInterface createCoreInterface()
{
    // Both calls run inside translateErrors, so a failure while creating the session or fetching
    // the configuration passes through it; the constructor below fetches the configuration again
    // outside it.
    void* const session = Core::detail::translateErrors([] {
        Common::Session* made = Common::SessionManager::get()->createSession();
        Core::CoreFunctionLoggerConfig::get();
        return made;
    });
    return CoreInterface(session);
}

// What a logged method records before its start: each argument under its name.
#define HVO_CORE_RECORD(Type, name, pass) logger.addArgument(#name, name, ::Halvo::Core::isEntityArgument(#name));
// Captures the parameters by reference, so it may run only while the generated method is still
// executing.
#define HVO_CORE_RECORDER_L(count, parameters) \
    [&]([[maybe_unused]] ::Halvo::Core::InterfaceLogger& logger) { HVO_CORE_EACH(HVO_CORE_RECORD, count, parameters) }
#define HVO_CORE_RECORDER_N(count, parameters) HVO_CORE_RECORDER_L(count, parameters)
// Frame T records no arguments, so this ignores the logger and captures nothing.
#define HVO_CORE_RECORDER_T(count, parameters) [](::Halvo::Core::InterfaceLogger&) {}
// The work forwarded to the remote core; nothing for the methods that always run in process.
#define HVO_CORE_FORWARDER_yes(name, count, parameters) \
    [&] { return ::Halvo::Core::CoreRemoteInterface::name(HVO_CORE_LIST(HVO_CORE_ARGUMENT, count, parameters)); }
// The empty body returns void, so it cannot supply the result of a method that returns a value.
#define HVO_CORE_FORWARDER_no(name, count, parameters) [] {}

// The frame and remote arguments are pasted into macro names: L with yes picks HVO_CORE_RECORDER_L
// and HVO_CORE_FORWARDER_yes, so a new frame letter needs its own HVO_CORE_FRAME_ and
// HVO_CORE_RECORDER_ macros.
#define HVO_CORE_METHOD(name, Result, frame, remote, count, parameters)                                        \
    Result CoreInterface::name(HVO_CORE_LIST(HVO_CORE_PARAMETER, count, parameters))                           \
    {                                                                                                           \
        return ::Halvo::Core::detail::runFrame<HVO_CORE_FRAME_##frame, HVO_CORE_REMOTE_##remote>(              \
            handle, ::Halvo::Core::CoreFunction::name, HVO_CORE_RECORDER_##frame(count, parameters),           \
            [&] { return ::Halvo::Core::localInterface().name(HVO_CORE_LIST(HVO_CORE_ARGUMENT, count, parameters)); }, \
            HVO_CORE_FORWARDER_##remote(name, count, parameters));                                              \
    }
// A registration keeps a new adapter of the function with the user data in the session's event manager.
#define HVO_CORE_CALLBACK(Kind)                                                                           \
    unsigned CoreInterface::add##Kind##Callback(::CPP##Kind##Callback::Function callback, void* userData) \
    {                                                                                                      \
        return ::Halvo::Core::detail::runRegistration(handle, [&] {                                      \
            ::Halvo::Core::detail::checkCallbackFunction(callback != nullptr);                             \
            return ::Halvo::Core::CoreEventManager::get()->add##Kind##Callback(                           \
                std::make_unique<::CPP##Kind##Callback>(callback), userData);                              \
        });                                                                                                \
    }
#include "HalvoCore/interface/CoreInterface.def"

// Generates one removal method per listed event, which gives the id to the event manager
// unchanged; count and arguments play no part in this expansion.
#define HVO_EVENT(Kind, count, arguments)                                                                  \
    void* CoreInterface::remove##Kind##Callback(unsigned id)                                               \
    {                                                                                                      \
        return ::Halvo::Core::detail::runRegistration(                                                     \
            handle, [&] { return ::Halvo::Core::CoreEventManager::get()->remove##Kind##Callback(id); });  \
    }
#include "HalvoCore/interface/Events.def"

} // namespace Halvo::CoreI
