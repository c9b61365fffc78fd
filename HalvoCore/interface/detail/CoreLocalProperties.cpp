/*
 * Reads, writes and describes the named properties of entities and modules for the interface, and
 * manages the custom properties of entities. A call first resolves an id or a module name to its
 * owner, then hands it to helpers that work on a PropertiesOwner, so entities and modules share
 * one set of look-up and error rules. Getting and setting a value quotes it on the way into the
 * container and unquotes it on the way out when the property's code asks for it. Calls on a single
 * entity raise for an unknown id, while calls on a list of entities pass over it or give its slot
 * a default.
 */
#include "HalvoCore/interface/detail/CoreLocalInterface.h"

#include <exception>
#include <mutex>
#include <vector>

#include "HalvoCore/interface/detail/CoreLocalShared.h"
#include "common/Exception.h"
#include "common/Log.h"
#include "common/Text.h"
#include "core/entity/DataBase.h"
#include "core/entity/Entity.h"
#include "core/parallel/Parallel.h"
#include "core/property/PropertyContainer.h"
#include "core/property/PropertyTypeCodes.h"
#include "core/property/UserProperty.h"
#include "core/session/HalvoCore.h"
#include "core/session/Module.h"

namespace Halvo::Core {

using Common::quote;
using Common::unquote;
using CoreI::EnumPropertyInfo;
using CoreI::List;
using CoreI::PropertyInfo;
using CoreI::PropertyType;
using CoreI::String;

Entity* findEntity(unsigned id)
{
    return HalvoCore::get()->getDataBase().findEntity(id);
}

std::vector<Entity*> collectEntities(const List<unsigned>& ids, bool keepMissing)
{
    std::vector<Entity*> entities;
    // A list whose data is null counts as empty whatever its count says, here and in the loop
    // condition.
    entities.reserve(ids.data == nullptr ? 0 : ids.count);
    for (std::uint64_t i = 0; ids.data != nullptr && i < ids.count; ++i) {
        Entity* const entity = findEntity(ids.data[i]);
        // With ids 4, 9 and 7 where 9 is missing, keepMissing gives {e4, null, e7}, so index i
        // still matches ids.data[i]; without it the result is {e4, e7} and the indexes no longer
        // match. Callers that pair the result with other lists therefore need keepMissing.
        if (entity != nullptr || keepMissing)
            entities.push_back(entity);
    }
    return entities;
}

// The untyped text code: no named type stands for it.
constexpr int kUntypedTextCode = 43;

// Reads and writes both ask this function, so a code added or removed here changes both directions
// together; a separate test on one side would let quotes pile up or leak to the host.
bool isQuotedCode(int code)
{
    return code == PropertyTypeCode::STRING || code == PropertyTypeCode::FILEPATH || code == kUntypedTextCode;
}

namespace {

[[noreturn]] void raisePropertyNotFound(PropertiesOwner& owner, const std::string& name)
{
    throw ExceptionCore("unable to find '%s' %s's property", "", "", 0, name.c_str(),
                        owner.getDisplayName().c_str());
}

// A failed look-up comes back as a container with a null owner, not as an exception. This turns it
// into one, so that callers can read or set the container without a check of their own.
PropertyContainer requireProperty(PropertiesOwner& owner, const std::string& name)
{
    PropertyContainer container = owner.findProperty(name);
    if (container.owner == nullptr)
        raisePropertyNotFound(owner, name);
    return container;
}

// Turns the null of findEntity into an exception, which lets the calls on a single entity chain
// straight on the reference.
Entity& requireEntity(unsigned id)
{
    Entity* const entity = findEntity(id);
    if (entity == nullptr)
        throw ExceptionCore("invalid entity identifier", "", "", 0);
    return *entity;
}

Module& requireModule(const String& name)
{
    Module* const module = HalvoCore::get()->findModule(name.c_str());
    if (module == nullptr)
        throw ExceptionCore("invalid module name '%s'", "", "", 0, name.c_str());
    return *module;
}

// A null holder is how an entity tells that it takes no custom properties; supportCustomProperties
// tests the same pointer without raising.
UserPropertyHolder& requireHolder(Entity& entity)
{
    UserPropertyHolder* const holder = entity.getUserProperties();
    if (holder == nullptr)
        throw ExceptionCore("this entity does not support custom properties", "", "", 0);
    return *holder;
}

// Every PropertyType argument is checked before anything changes, whatever the logger does with it.
void requireValidType(PropertyType type)
{
    const int value = static_cast<int>(type);
    // The range runs from 0 up to and including UNKNOWN, so UNKNOWN itself passes while -1 and
    // UNKNOWN + 1 raise.
    if (value < 0 || value > static_cast<int>(PropertyType::UNKNOWN))
        throw ExceptionCore("invalid value %d for enum type Core.PropertyType", "", "", 0, value);
}

// The value is quoted by the code of the property actually given back, which may be an existing user
// property of another type than the one asked for.
void addUserProperty(UserPropertyHolder& holder, const std::string& name, PropertyType type, const String* value)
{
    const PropertyContainer container = holder.addUserProperty(name, importPropertyType(type), true, true);
    // A null value means none was given: the property stays as the holder returned it, and an
    // existing one keeps its value.
    if (value == nullptr)
        return;
    const std::string text = value->c_str();
    container.setValue(isQuotedCode(container.type) ? quote(text) : text, true, false);
}

List<PropertyInfo> listOwnerProperties(PropertiesOwner& owner)
{
    // The containers are gathered first because the List is created at its final size and then
    // filled by index.
    std::vector<PropertyContainer> containers;
    owner.listProperties(containers, false);
    List<PropertyInfo> infos(containers.size());
    for (std::size_t i = 0; i < containers.size(); ++i)
        infos.data[i] = makePropertyInfo(containers[i]);
    return infos;
}

} // namespace

std::string getOwnerProperty(PropertiesOwner& owner, const std::string& name)
{
    // The container's own code decides on unquoting, so the caller needs no knowledge of the type:
    // a STRING stored as "wing" in quotes comes back as wing, while a code outside the quoted ones
    // comes back as stored.
    const PropertyContainer container = requireProperty(owner, name);
    const std::string value = container.getValue();
    return isQuotedCode(container.type) ? unquote(value) : value;
}

std::string setOwnerProperty(PropertiesOwner& owner, const std::string& name, const std::string& value)
{
    const PropertyContainer container = requireProperty(owner, name);
    const bool quoted = isQuotedCode(container.type);
    // A false result means the value was not taken. The message shows the value as the caller
    // passed it, before quoting.
    if (!container.setValue(quoted ? quote(value) : value, true, false))
        throw ExceptionCore("unable to set property '%s' of %s to value '%s'", "", "", 0, container.name.c_str(),
                            owner.getDisplayName().c_str(), value.c_str());
    // The result is read back from the container instead of echoing the argument, so the caller
    // sees the text the property now gives, which may be written differently from the one passed
    // in.
    const std::string result = container.valueToString();
    return quoted ? unquote(result) : result;
}

bool ownerHasProperty(PropertiesOwner& owner, const std::string& name)
{
    if (owner.findProperty(name).owner != nullptr)
        return true;
    // The user properties are a second place to look, tried when the first search fails; an owner
    // without a holder then simply gives false.
    UserPropertyHolder* const holder = owner.getUserProperties();
    return holder != nullptr && holder->findUserProperty(name).owner != nullptr;
}

PropertyInfo makePropertyInfo(const PropertyContainer& container)
{
    // A local copy, because exportPropertyType takes the sub-type by address and may replace it,
    // while the container is const.
    int subType = container.subType;
    const PropertyType type = exportPropertyType(container.type, &subType);
    const std::string value = container.getValue();
    // The owner whose value is in effect can differ from the container's own. For a container of
    // entity 7 with entity 3 as effective owner, the info carries true and id 3; when entity 7 is
    // its own effective owner, it carries false and id 7. A null effective owner, or one that is
    // no entity, gives id 0.
    PropertiesOwner* const effective = container.getEffectiveOwner();
    Entity* const effectiveEntity = effective == nullptr ? nullptr : effective->asEntity();
    return PropertyInfo(container.name, type, subType, isQuotedCode(container.type) ? unquote(value) : value,
                        container.user, container.defaultValue, container.editable, container.isSet(),
                        effective != container.owner, effectiveEntity == nullptr ? 0 : effectiveEntity->getId(),
                        container.group, container.description);
}

std::string restoreOwnerPropertyDefault(PropertiesOwner& owner, const std::string& name)
{
    const PropertyContainer container = requireProperty(owner, name);
    // The default goes through the same kind of setValue call as a host's value, passed just as
    // the container holds it.
    container.setValue(container.defaultValue, true, false);
    return container.valueToString();
}

String CoreLocalInterface::getProperty(unsigned const& entity, String const& propertyName)
{
    return String(getOwnerProperty(requireEntity(entity), propertyName.c_str()));
}

String CoreLocalInterface::setProperty(unsigned const& entity, String const& propertyName,
                                       String const& propertyValue)
{
    return String(setOwnerProperty(requireEntity(entity), propertyName.c_str(), propertyValue.c_str()));
}

List<String> CoreLocalInterface::getProperties(List<unsigned> const& entities, String const& propertyName,
                                               String const& defaultValue)
{
    // Missing entities are kept as null so that values.data[i] answers entities.data[i].
    const std::vector<Entity*> found = collectEntities(entities, true);
    const std::string name = propertyName.c_str();
    List<String> values(found.size());
    // A missing entity and one without the property both take the default. The test comes before
    // getOwnerProperty because that raises on an unknown name, which would end the whole batch.
    for (std::size_t i = 0; i < found.size(); ++i)
        values.data[i] = found[i] != nullptr && ownerHasProperty(*found[i], name)
                             ? String(getOwnerProperty(*found[i], name))
                             : defaultValue;
    return values;
}

void CoreLocalInterface::setProperties(List<unsigned> const& entities, List<String> const& propertyNames,
                                       List<String> const& propertyValues)
{
    // Compared before any look-up, so a mismatch such as 3 entities, 3 names and 2 values raises
    // with nothing changed.
    if (entities.count != propertyNames.count || entities.count != propertyValues.count)
        throw ExceptionCore("entities, propertyNames, and propertyValues must have the exact same number of entries",
                            "", "", 0);
    const std::vector<Entity*> found = collectEntities(entities, true);
    // Entries are applied in order, so for an entity and name listed twice the later value wins.
    // An exception ends the loop: if the third of five entries raises, the first two stay set and
    // the last two are not tried.
    for (std::size_t i = 0; i < found.size(); ++i)
        if (found[i] != nullptr)
            setOwnerProperty(*found[i], propertyNames.data[i].c_str(), propertyValues.data[i].c_str());
}

bool CoreLocalInterface::hasProperty(unsigned const& entity, String const& propertyName)
{
    return ownerHasProperty(requireEntity(entity), propertyName.c_str());
}

void CoreLocalInterface::unsetProperty(unsigned const& entity, String const& propertyName)
{
    requireEntity(entity).findProperty(propertyName.c_str()).unset();
}

PropertyInfo CoreLocalInterface::getPropertyInfo(unsigned const& entity, String const& propertyName)
{
    return makePropertyInfo(requireEntity(entity).findProperty(propertyName.c_str()));
}

List<PropertyInfo> CoreLocalInterface::listProperties(unsigned const& entity)
{
    return listOwnerProperties(requireEntity(entity));
}

// Each element writes only its own slot; the first failure is kept and raised once every element has
// ended, so that no slot is left empty without the caller knowing.
List<List<PropertyInfo>> CoreLocalInterface::listPropertiesBatch(List<unsigned> const& entities)
{
    const std::vector<Entity*> found = collectEntities(entities, true);
    // Sized before the jobs start, so that no job has to grow the list while others write to it.
    List<List<PropertyInfo>> result(found.size());
    std::mutex failureMutex;
    std::exception_ptr failure;
    {
        Parallel group;
        group.parallelForEach(
            found.size(),
            [&](unsigned long long i) {
                // The slot keeps the empty list it was created with.
                if (found[i] == nullptr)
                    return;
                // Caught inside the element, so that one failure does not keep the others from
                // being listed.
                try {
                    result.data[i] = listOwnerProperties(*found[i]);
                } catch (...) {
                    // Several elements can fail at the same time on different threads; the lock
                    // makes the test and the store one step.
                    const std::lock_guard<std::mutex> hold(failureMutex);
                    if (!failure)
                        failure = std::current_exception();
                }
            },
            -1, false, "");
        // The jobs use found, result and failure by reference, so they must have ended before any
        // of these is read or destroyed. After this wait, failure can be read without the mutex.
        group.wait();
    }
    if (failure)
        std::rethrow_exception(failure);
    return result;
}

void CoreLocalInterface::addCustomProperty(unsigned const& entity, String const& name, String const& value,
                                           PropertyType const& type)
{
    requireValidType(type);
    UserPropertyHolder& holder = requireHolder(requireEntity(entity));
    // An empty text is treated as no value, so the property is added without a setValue.
    addUserProperty(holder, name.c_str(), type, value.c_str()[0] == '\0' ? nullptr : &value);
}

void CoreLocalInterface::addCustomProperties(List<unsigned> const& entities, List<String> const& names,
                                             List<String> const& values, List<PropertyType> const& types)
{
    // Names are required, one for each entity, whereas values and types may be left empty: with 4
    // entities, 0 or 4 values pass and 3 raise.
    if (names.count != entities.count)
        throw ExceptionCore("entities and names must have the same size", "", "", 0);
    if (values.count != 0 && values.count != entities.count)
        throw ExceptionCore("values must have the same size than entities or be empty", "", "", 0);
    if (types.count != 0 && types.count != entities.count)
        throw ExceptionCore("types must have the same size than entities or be empty", "", "", 0);
    // The types are all checked ahead of the main loop, so a bad last one raises before the first
    // entity gets its property.
    for (std::uint64_t i = 0; i < types.count; ++i)
        requireValidType(types.data[i]);
    const std::vector<Entity*> found = collectEntities(entities, true);
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (found[i] == nullptr)
            continue;
        UserPropertyHolder* const holder = found[i]->getUserProperties();
        // Logged and passed over so that the remaining entities are still handled;
        // addCustomProperty raises in the same case.
        if (holder == nullptr) {
            Common::logError("the entity %d does not support custom properties\n", static_cast<int>(entities.data[i]));
            continue;
        }
        // Without a types list, each property is asked for as a STRING.
        const PropertyType type = types.count != 0 ? types.data[i] : PropertyType(PropertyType::STRING);
        // Only an empty values list means no value; an empty text inside a filled list is still
        // set, unlike in addCustomProperty.
        addUserProperty(*holder, names.data[i].c_str(), type, values.count != 0 ? &values.data[i] : nullptr);
    }
}

void CoreLocalInterface::removeCustomProperty(unsigned const& entity, String const& name)
{
    requireHolder(requireEntity(entity)).removeUserProperty(name.c_str());
}

// Searches the user properties alone, whereas hasProperty searches the others first. An entity
// without a holder raises here instead of giving false.
bool CoreLocalInterface::hasCustomProperty(unsigned const& entityId, String const& customPropertyName)
{
    return requireHolder(requireEntity(entityId)).findUserProperty(customPropertyName.c_str()).owner != nullptr;
}

bool CoreLocalInterface::supportCustomProperties(unsigned const& entity)
{
    return requireEntity(entity).getUserProperties() != nullptr;
}

EnumPropertyInfo CoreLocalInterface::listEnumLabels(int const& enumType)
{
    // The first module with labels for the type answers, and the modules after it are not asked.
    for (Module* const module : HalvoCore::get()->getLoadedModules()) {
        const Module::EnumLabels labels = module->getEnumLabels(enumType);
        if (labels.empty())
            continue;
        // Two parallel lists: the labels (0, "Off") and (2, "On") give the values {0, 2} and the
        // texts {"Off", "On"}. The enum value stands in values.data[i] and need not equal i.
        List<int> values(labels.size());
        List<String> texts(labels.size());
        for (std::size_t i = 0; i < labels.size(); ++i) {
            values.data[i] = labels[i].first;
            texts.data[i] = String(labels[i].second);
        }
        return EnumPropertyInfo(String(""), values, texts);
    }
    // A type that no module knows gives a default-built info, not an exception.
    return EnumPropertyInfo();
}

// A module is passed as a PropertiesOwner just like an entity, so quoting and the error for an
// unknown property are the same; an unknown module name raises before that.
String CoreLocalInterface::getModuleProperty(String const& module, String const& propertyName)
{
    return String(getOwnerProperty(requireModule(module), propertyName.c_str()));
}

String CoreLocalInterface::setModuleProperty(String const& module, String const& propertyName,
                                             String const& propertyValue)
{
    return String(setOwnerProperty(requireModule(module), propertyName.c_str(), propertyValue.c_str()));
}

PropertyInfo CoreLocalInterface::getModulePropertyInfo(String const& module, String const& propertyName)
{
    return makePropertyInfo(requireModule(module).findProperty(propertyName.c_str()));
}

List<PropertyInfo> CoreLocalInterface::listModuleProperties(String const& module)
{
    return listOwnerProperties(requireModule(module));
}

String CoreLocalInterface::restoreModulePropertyDefaultValue(String const& module, String const& propertyName)
{
    return String(restoreOwnerPropertyDefault(requireModule(module), propertyName.c_str()));
}

} // namespace Halvo::Core
