#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "descriptions/ClassDesc.h"
#include "descriptions/EventDesc.h"
#include "descriptions/FunctionDesc.h"
#include "descriptions/IncludedEventDesc.h"
#include "descriptions/IncludedFunctionDesc.h"

namespace Halvo::Core {

class ModuleDesc;

// A named group of a module; only ModuleDesc::getGroup makes one. Listings go in name order and
// leave out hidden entries; searches by name (ModuleDesc::findFunction) still see them.
class GroupDesc
{
public:
    GroupDesc(const GroupDesc&) = delete;
    GroupDesc& operator=(const GroupDesc&) = delete;
    virtual ~GroupDesc() = default;

    std::vector<std::shared_ptr<FunctionDesc>> getFunctions() const;
    std::vector<std::string> getFunctionNames() const;
    std::vector<std::shared_ptr<EventDesc>> getEvents() const;
    // Erases the function of that name, if any.
    void removeFunction(const std::string& name);

    std::string name;
    std::string description;
    // Functions, classes and events are shared: one replaced or removed here stays valid for
    // whoever still holds it.
    std::map<std::string, std::shared_ptr<FunctionDesc>> functions;
    std::map<std::string, IncludedFunctionDesc> includedFunctions;
    std::map<std::string, IncludedEventDesc> includedEvents;
    std::map<std::string, std::shared_ptr<ClassDesc>> classes;
    std::map<std::string, std::shared_ptr<EventDesc>> events;

private:
    friend class ModuleDesc;
    explicit GroupDesc(std::string name) : name(std::move(name)) {}
};

} // namespace Halvo::Core
