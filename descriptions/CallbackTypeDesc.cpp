#include "descriptions/CallbackTypeDesc.h"

#include <set>
#include <vector>

namespace Halvo::Core {

CallbackTypeDesc::CallbackTypeDesc(const CallbackTypeDesc& other) : TypeDesc(other)
{
    for (const auto& parameter : other.parameters)
        parameters.push_back(std::make_unique<ParameterDesc>(*parameter));
    for (const auto& parameter : other.returns)
        returns.push_back(std::make_unique<ParameterDesc>(*parameter));
}

namespace {

// Moves the types held by the callback's parameters and returns to pending.
void releaseTypes(CallbackTypeDesc& callback, std::vector<std::shared_ptr<TypeDesc>>& pending)
{
    for (auto* list : {&callback.parameters, &callback.returns}) {
        for (auto& parameter : *list) {
            if (parameter && parameter->type)
                pending.push_back(std::move(parameter->type));
        }
    }
}

} // namespace

CallbackTypeDesc::~CallbackTypeDesc()
{
    try {
        std::vector<std::shared_ptr<TypeDesc>> pending;
        releaseTypes(*this, pending);
        while (!pending.empty()) {
            std::shared_ptr<TypeDesc> type = std::move(pending.back());
            pending.pop_back();
            // The last holder empties a callback before letting it go, so its destruction recurses
            // no further.
            if (type.use_count() == 1 && type->kind() == kCallback)
                releaseTypes(static_cast<CallbackTypeDesc&>(*type), pending);
        }
    } catch (...) {
        // Out of memory for the list: whatever is left is released the ordinary way.
    }
}

std::unique_ptr<TypeDesc> CallbackTypeDesc::clone() const
{
    return std::make_unique<CallbackTypeDesc>(*this);
}

std::string CallbackTypeDesc::getPythonValue(const std::string&) const
{
    return "None";
}

void CallbackTypeDesc::addParameter(std::unique_ptr<ParameterDesc> parameter)
{
    checkNoCycle(*parameter);
    parameters.push_back(std::move(parameter));
}

void CallbackTypeDesc::addReturn(std::unique_ptr<ParameterDesc> parameter)
{
    checkNoCycle(*parameter);
    returns.push_back(std::move(parameter));
}

void CallbackTypeDesc::checkNoCycle(const ParameterDesc& parameter) const
{
    // Callbacks are the only types that hold other types; follow those links only.
    std::set<const TypeDesc*> seen;
    std::vector<const TypeDesc*> pending{parameter.type.get()};
    while (!pending.empty()) {
        const TypeDesc* type = pending.back();
        pending.pop_back();
        if (type == this)
            throwCycle();
        if (!type || type->kind() != kCallback || !seen.insert(type).second)
            continue;
        const auto& callback = static_cast<const CallbackTypeDesc&>(*type);
        for (const auto* list : {&callback.parameters, &callback.returns}) {
            for (const auto& held : *list)
                pending.push_back(held->type.get());
        }
    }
}

} // namespace Halvo::Core
