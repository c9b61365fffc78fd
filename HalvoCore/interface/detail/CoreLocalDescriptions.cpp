/*
 * Answers the description queries of the interface by copying what the shared module registry
 * holds into CoreI values for the caller. A typical lookup fetches the registry, takes its lock,
 * finds the module by name and the item inside it, and builds the result before the lock is
 * released. The converters nest as the descriptions do: a module converts its groups, a group its
 * functions, a function its parameters and a parameter its type. Only loading a description file
 * and removing a module call for a change of the registry itself.
 */
#include "HalvoCore/interface/detail/CoreLocalInterface.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/Exception.h"
#include "common/thread/Mutex.h"
#include "core/session/HalvoCore.h"
#include "descriptions/AliasTypeDesc.h"
#include "descriptions/ArrayTypeDesc.h"
#include "descriptions/ConstantDesc.h"
#include "descriptions/EnumTypeDesc.h"
#include "descriptions/EventDesc.h"
#include "descriptions/FunctionDesc.h"
#include "descriptions/GroupDesc.h"
#include "descriptions/ListTypeDesc.h"
#include "descriptions/ModuleDesc.h"
#include "descriptions/ModuleDescList.h"
#include "descriptions/ModuleDescReader.h"
#include "descriptions/ParameterDesc.h"
#include "descriptions/SelectTypeDesc.h"
#include "descriptions/StructTypeDesc.h"
#include "descriptions/TypeDesc.h"

namespace Halvo::Core {

using CoreI::List;
using CoreI::String;
using CoreI::StringPair;

// The registry is shared by every session and another thread may add or remove descriptions while a
// body reads them (or adds a group), so every body holds the registry's lock while it works on them.

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Converts the elements one by one, in the source's iteration order; a map hands convert its key
// and value as a pair. The decltype is not evaluated, so naming *source.begin() does no harm when
// the source is empty, and the result is then an empty list.
template <typename Source, typename Convert>
auto convertAll(const Source& source, Convert convert) -> List<decltype(convert(*source.begin()))>
{
    // The list gets its full length here and is filled by index, so the source must keep its size
    // until the loop ends: i is not checked against the length.
    List<decltype(convert(*source.begin()))> list(source.size());
    std::size_t i = 0;
    for (const auto& element : source)
        list.data[i++] = convert(element);
    return list;
}

List<StringPair> pairsOf(const Pairs& pairs)
{
    return convertAll(pairs, [](const auto& pair) { return StringPair(String(pair.first), String(pair.second)); });
}

// For pairs kept in a map: they come out sorted by key and no key appears twice, whereas the
// vector overload keeps stored order and duplicates.
List<StringPair> pairsOf(const std::map<std::string, std::string>& pairs)
{
    return convertAll(pairs, [](const auto& pair) { return StringPair(String(pair.first), String(pair.second)); });
}

// A null module gives an empty name instead of an error, so a description whose module is gone can
// still be converted.
std::string moduleNameOf(const std::shared_ptr<ModuleDesc>& module)
{
    return module == nullptr ? std::string() : module->name;
}

// Fills only the part of the definition that fits the kind; typeIndex tells the reader which part
// that is. The static_casts are unchecked, so kind() must agree with the object's real class.
// Types that a definition refers to are handed over as stored, without calling this function
// again, so types that refer to each other cannot make it recurse.
CoreI::TypeDesc convertTypeDesc(const TypeDesc& type)
{
    CoreI::TypeDescDef definition;
    switch (type.kind()) {
    case TypeDesc::kBase:
        definition.typeIndex = 1;
        break;
    case TypeDesc::kAlias:
        definition.typeIndex = 2;
        definition.aliasType.alias = static_cast<const AliasTypeDesc&>(type).alias;
        break;
    case TypeDesc::kEnum: {
        const auto& enumType = static_cast<const EnumTypeDesc&>(type);
        definition.typeIndex = 3;
        // Values and labels leave as two parallel lists in stored order and are matched by
        // position: with values {0, 2} and labels {off, on}, index 1 holds 2 in one list and "on"
        // in the other.
        definition.enumType = CoreI::EnumTypeDesc(
            convertAll(enumType.values, [](int value) { return value; }),
            convertAll(enumType.labels, [](const std::string& label) { return String(label); }),
            String(enumType.valueType));
        break;
    }
    case TypeDesc::kList:
        definition.typeIndex = 4;
        definition.listType.listType = static_cast<const ListTypeDesc&>(type).listType;
        break;
    case TypeDesc::kStruct:
        definition.typeIndex = 6;
        definition.structType.fields =
            convertAll(static_cast<const StructTypeDesc&>(type).fields, [](const StructField& field) {
                return CoreI::Field(field.name, field.type, field.module, field.defaultValue, field.description,
                                    field.disableValue, pairsOf(field.predefinedValues));
            });
        break;
    case TypeDesc::kArray: {
        const auto& arrayType = static_cast<const ArrayTypeDesc&>(type);
        // The index follows the interface's numbering, not the order of these cases: a list is 4,
        // an array 5 and a struct 6.
        definition.typeIndex = 5;
        definition.arrayType = CoreI::ArrayTypeDesc(String(arrayType.arrayType), arrayType.size);
        break;
    }
    case TypeDesc::kSelect:
        definition.typeIndex = 7;
        definition.selectType.types =
            convertAll(static_cast<const SelectTypeDesc&>(type).values, [](const SelectValue& value) {
                return CoreI::SelType(value.name, value.type, value.defaultValue, value.description);
            });
        break;
    default: // a callback type has no definition
        break;
    }
    // The kind also goes out as a number of its own, shifted by one, so a kind of value 0 is
    // reported as 1. It is independent of typeIndex: a callback type leaves typeIndex at its
    // default, yet its kind is still reported here. The type refers to its module weakly, and
    // lock() gives null once that module is gone.
    return CoreI::TypeDesc(type.name, moduleNameOf(type.module.lock()), type.kind() + 1, type.description,
                           definition);
}

// A parameter without a type object gets a default TypeDesc, so one such parameter does not make
// the whole function or event fail.
CoreI::ParameterDesc convertParameterDesc(const ParameterDesc& parameter)
{
    return CoreI::ParameterDesc(parameter.name,
                                parameter.type == nullptr ? CoreI::TypeDesc() : convertTypeDesc(*parameter.type),
                                parameter.description, parameter.optional, parameter.defaultValue,
                                parameter.disableValue, pairsOf(parameter.attributes),
                                pairsOf(parameter.predefinedValues));
}

List<CoreI::ParameterDesc> convertParameters(const std::vector<std::unique_ptr<ParameterDesc>>& parameters)
{
    return convertAll(parameters, [](const auto& parameter) { return convertParameterDesc(*parameter); });
}

CoreI::FunctionDesc convertFunctionDesc(const FunctionDesc& function)
{
    // The cast carries the state's number across unchanged, so the two enumerations must keep the
    // same values for the same states.
    return CoreI::FunctionDesc(function.name, moduleNameOf(function.getModule()),
                               convertParameters(function.parameters), convertParameters(function.returns),
                               function.description, static_cast<CoreI::Stability>(function.state));
}

// The event's own description is not handed out.
CoreI::EventDesc convertEventDesc(const EventDesc& event)
{
    // The module name comes before the event's own name here, the reverse of the function and type
    // constructors above.
    return CoreI::EventDesc(moduleNameOf(event.getModule()), event.name, String(""),
                            convertParameters(event.parameters));
}

// The name is passed in because it is the key the group was found under: the map key in
// convertGroups, the requested name in getGroup. The group's functions are included, its events
// are not; getEvents hands those out.
CoreI::GroupDesc convertGroupDesc(const std::string& name, const GroupDesc& group)
{
    return CoreI::GroupDesc(name, group.description, convertAll(group.getFunctions(), [](const auto& function) {
                                return convertFunctionDesc(*function);
                            }));
}

CoreI::ConstantDesc convertConstantDesc(const ConstantDesc& constant)
{
    return CoreI::ConstantDesc(constant.name, constant.value,
                               constant.type == nullptr ? CoreI::TypeDesc() : convertTypeDesc(*constant.type),
                               constant.description);
}

List<CoreI::GroupDesc> convertGroups(const ModuleDesc& module)
{
    return convertAll(module.groups, [](const auto& entry) { return convertGroupDesc(entry.first, *entry.second); });
}

// Unlike groups, types are converted without their map key: the name handed out is the one stored
// in the type.
List<CoreI::TypeDesc> convertTypes(const ModuleDesc& module)
{
    return convertAll(module.types, [](const auto& entry) { return convertTypeDesc(*entry.second); });
}

List<String> namesOf(const std::vector<std::string>& names)
{
    return convertAll(names, [](const std::string& name) { return String(name); });
}

// The registry form: the registry's key as the name, and the constants.
CoreI::ModuleDesc convertModuleDesc(const std::string& name, const ModuleDesc& module)
{
    // Included modules go out by name only, so modules that include each other cannot lead to
    // endless conversion.
    return CoreI::ModuleDesc(name, module.description, module.author, convertGroups(module), convertTypes(module),
                             convertAll(module.constants,
                                        [](const auto& entry) { return convertConstantDesc(*entry.second); }),
                             namesOf(module.getIncludedModuleNames()), static_cast<CoreI::Stability>(module.state));
}

// The file form: no constants.
CoreI::ModuleDesc convertModuleDescFromFile(const ModuleDesc& module)
{
    // A module read from a file need not be registered, so there may be no key to name it by; the
    // name the object carries is used.
    return CoreI::ModuleDesc(module.name, module.description, module.author, convertGroups(module),
                             convertTypes(module), List<CoreI::ConstantDesc>(),
                             namesOf(module.getIncludedModuleNames()), static_cast<CoreI::Stability>(module.state));
}

// Every body first makes sure that the calling session's core exists.
ModuleDescList& registry()
{
    HalvoCore::get();
    return ModuleDescList::instance();
}

} // namespace

CoreI::EventDesc CoreLocalInterface::getEvent(String const& moduleName, String const& eventName)
{
    ModuleDescList& list = registry();
    const Common::ThreadLock hold(list.mutex());
    const std::shared_ptr<EventDesc> event = list.getModule(moduleName.c_str())->findEvent(eventName.c_str());
    // A miss raises instead of returning an empty description, and hold releases the lock as the
    // error leaves.
    if (event == nullptr)
        throw ExceptionCore("Event not found", "", "", 0);
    // The result is built before hold is destroyed, so the event's strings and parameters are
    // still read under the lock.
    return convertEventDesc(*event);
}

List<CoreI::EventDesc> CoreLocalInterface::getEvents(String const& moduleName, String const& groupName)
{
    ModuleDescList& list = registry();
    const Common::ThreadLock hold(list.mutex());
    // The reference leads into a module that the registry owns; the lock must stay held until the
    // conversion below is done.
    const GroupDesc& group = list.getModule(moduleName.c_str())->getGroup(groupName.c_str());
    return convertAll(group.getEvents(), [](const auto& event) { return convertEventDesc(*event); });
}

CoreI::FunctionDesc CoreLocalInterface::getFunction(String const& moduleName, String const& functionName)
{
    ModuleDescList& list = registry();
    const Common::ThreadLock hold(list.mutex());
    const std::shared_ptr<FunctionDesc> function =
        list.getModule(moduleName.c_str())->findFunction(functionName.c_str());
    if (function == nullptr)
        throw ExceptionCore("Function not found", "", "", 0);
    return convertFunctionDesc(*function);
}

List<CoreI::FunctionDesc> CoreLocalInterface::getFunctions(String const& moduleName, String const& groupName)
{
    ModuleDescList& list = registry();
    const Common::ThreadLock hold(list.mutex());
    const GroupDesc& group = list.getModule(moduleName.c_str())->getGroup(groupName.c_str());
    return convertAll(group.getFunctions(), [](const auto& function) { return convertFunctionDesc(*function); });
}

CoreI::GroupDesc CoreLocalInterface::getGroup(String const& moduleName, String const& groupName)
{
    ModuleDescList& list = registry();
    const Common::ThreadLock hold(list.mutex());
    return convertGroupDesc(groupName.c_str(), list.getModule(moduleName.c_str())->getGroup(groupName.c_str()));
}

List<CoreI::GroupDesc> CoreLocalInterface::getGroups(String const& moduleName)
{
    ModuleDescList& list = registry();
    const Common::ThreadLock hold(list.mutex());
    return convertGroups(*list.getModule(moduleName.c_str()));
}

List<CoreI::TypeDesc> CoreLocalInterface::getModuleTypes(String const& moduleName)
{
    ModuleDescList& list = registry();
    const Common::ThreadLock hold(list.mutex());
    return convertTypes(*list.getModule(moduleName.c_str()));
}

// Copies each module whole, with groups, functions, types and constants, under one hold of the
// lock. The list is therefore one consistent picture, at the price of keeping other threads
// waiting while it is built.
List<CoreI::ModuleDesc> CoreLocalInterface::getModules()
{
    ModuleDescList& list = registry();
    const Common::ThreadLock hold(list.mutex());
    return convertAll(list.getModules(),
                      [](const auto& entry) { return convertModuleDesc(entry.first, *entry.second); });
}

List<String> CoreLocalInterface::getModulesName()
{
    return convertAll(registry().getModules(), [](const auto& entry) { return String(entry.first); });
}

CoreI::TypeDesc CoreLocalInterface::getType(String const& moduleName, String const& typeNameStr)
{
    ModuleDescList& list = registry();
    const Common::ThreadLock hold(list.mutex());
    const std::string typeName = typeNameStr.c_str();
    // An empty module name means a search through the registered modules. A null from
    // getType(typeName, false) moves the loop on, and the first match wins: if two modules define
    // the name, the one earlier in the registry's iteration order answers.
    if (moduleName.c_str()[0] == '\0') {
        for (const auto& entry : list.getModules())
            if (const std::shared_ptr<TypeDesc> type = entry.second->getType(typeName, false))
                return convertTypeDesc(*type);
    }
    // Also reached after a search without a match; getModule then receives the empty name as it
    // is.
    return convertTypeDesc(*list.getModule(moduleName.c_str())->getType(typeName, true));
}

// The module has to be named here: an empty name is passed straight to getModule, without the
// search that getType makes.
List<StringPair> CoreLocalInterface::getTypeAttributes(String const& moduleName, String const& typeNameStr)
{
    ModuleDescList& list = registry();
    const Common::ThreadLock hold(list.mutex());
    return pairsOf(list.getModule(moduleName.c_str())->getType(typeNameStr.c_str(), true)->attributes);
}

CoreI::ModuleDesc CoreLocalInterface::getModuleDescFromXML(String const& xmlPath, bool const& addToModules)
{
    ModuleDescList& list = registry();
    const std::shared_ptr<ModuleDesc> module = ModuleDesc::create("");
    // The file is read into a module that this call has just created, before the lock is taken, so
    // slow file access does not hold up other users of the registry. An error while loading leaves
    // before addModule is reached.
    loadModuleDescFile(*module, &list, xmlPath.c_str(), {}, true);
    const Common::ThreadLock hold(list.mutex());
    if (addToModules)
        list.addModule(module, false);
    // The file form is returned whether or not the module was added, so its constants are absent
    // here even when the registry now has the module.
    return convertModuleDescFromFile(*module);
}

// A module that another registered module includes is kept: removing it would leave the includer
// with types and functions that no longer resolve. Checked and removed under one hold of the lock.
void CoreLocalInterface::removeModule(String const& module)
{
    ModuleDescList& list = registry();
    const Common::ThreadLock hold(list.mutex());
    // A copy of the map, so target and its key stay valid while removeModule changes the
    // registry's own.
    const ModuleDescList::Modules modules = list.getModules();
    const auto target = modules.find(module.c_str());
    // Removing an unknown name is no error; it simply changes nothing.
    if (target == modules.end())
        return;
    for (const auto& [name, candidate] : modules) {
        const auto& included = candidate->getIncludedModules();
        const auto found = included.find(target->first);
        // Name and object must both match. If a module includes a different object under the same
        // name, it does not depend on the registered one and does not block the removal.
        if (found != included.end() && found->second == target->second)
            throw ExceptionCore("Module %s cannot be removed: module %s includes it", "", "", 0,
                                target->first.c_str(), name.c_str());
    }
    list.removeModule(target->first);
}

} // namespace Halvo::Core
