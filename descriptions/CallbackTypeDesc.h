#pragma once

#include <memory>
#include <vector>

#include "descriptions/ParameterDesc.h"
#include "descriptions/TypeDesc.h"

namespace Halvo::Core {

// The signature of a callback. It owns its parameter and return descriptions; a clone gets copies
// of them.
class CallbackTypeDesc : public TypeDesc
{
public:
    using TypeDesc::TypeDesc;
    CallbackTypeDesc(const CallbackTypeDesc& other);
    // Releases the types of the parameters in a loop: a callback may be the last holder of a
    // callback that holds the next, and so on, which a recursive release would follow until the
    // stack runs out.
    ~CallbackTypeDesc() override;

    int kind() const override { return kCallback; }
    bool isPlainValue() const override { return false; }
    std::unique_ptr<TypeDesc> clone() const override;
    // Always None.
    std::string getPythonValue(const std::string& valueText) const override;

    // The parameters hold their types, so a parameter typed with this very callback (directly or
    // through the parameters of other callbacks) would keep itself alive: that throws ExceptionCore
    // "Cyclic definition of type \"%s\" !" and adds nothing. The check walks every callback that
    // the parameter's type holds.
    void addParameter(std::unique_ptr<ParameterDesc> parameter);
    void addReturn(std::unique_ptr<ParameterDesc> parameter);

    std::vector<std::unique_ptr<ParameterDesc>> parameters;
    std::vector<std::unique_ptr<ParameterDesc>> returns;

private:
    void checkNoCycle(const ParameterDesc& parameter) const;
};

} // namespace Halvo::Core
