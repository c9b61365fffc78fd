#include "core/property/PropertiesOwner.h"

#include <algorithm>
#include <atomic>
#include <map>

#include "HalvoCore/interface/String.h"
#include "common/Exception.h"
#include "common/thread/Behalf.h"
#include "common/thread/RWMutex.h"
#include "core/entity/Entity.h"
#include "core/events/CoreEventManager.h"
#include "core/property/UserProperty.h"
#include "core/session/ChangeGate.h"
#include "core/session/HalvoCore.h"
#include "core/session/Module.h"

namespace Halvo::Core {

namespace {

// Process-wide, never destroyed: owners may change properties while the process exits.
struct ListenerRegistry
{
    Common::RWMutex lock;
    std::map<PropertiesOwner*, std::vector<PropertyListener*>> listeners; // guarded by lock
    // Registrations in the map, read without the lock to skip the registry when it is empty.
    std::atomic<std::size_t> count{0};
};

ListenerRegistry& listenerRegistry()
{
    static ListenerRegistry* registry = new ListenerRegistry();
    return *registry;
}

// The owners whose changes the calling thread is telling, innermost last. Plain values, so that a
// change pays no thread-local construction check: changes nested deeper than the array are not kept.
constexpr std::size_t kOwnersKept = 32;
thread_local const PropertiesOwner* ownersInChange[kOwnersKept];
thread_local std::size_t ownersInChangeDepth = 0;

// Built with the other start-up state rather than by the first change.
[[maybe_unused]] const ListenerRegistry& startUpRegistry = listenerRegistry();

void tellListeners(PropertiesOwner* owner, const std::string& name)
{
    ListenerRegistry& registry = listenerRegistry();
    if (registry.count.load(std::memory_order_acquire) == 0)
        return;
    Common::ReadLock lock(registry.lock);
    const auto found = registry.listeners.find(owner);
    if (found == registry.listeners.end())
        return;
    for (PropertyListener* listener : found->second)
        listener->propertyChanged(owner, name);
}

} // namespace

OwnerChangeScope::OwnerChangeScope(const PropertiesOwner* owner)
{
    if (ownersInChangeDepth < kOwnersKept)
        ownersInChange[ownersInChangeDepth] = owner;
    ++ownersInChangeDepth;
}

OwnerChangeScope::~OwnerChangeScope()
{
    --ownersInChangeDepth;
}

bool isBeingChanged(const PropertiesOwner* owner)
{
    const std::size_t kept = std::min(ownersInChangeDepth, kOwnersKept);
    if (std::find(ownersInChange, ownersInChange + kept, owner) != ownersInChange + kept)
        return true;
    const Common::ChangingPtr& handed = Common::handedChanging();
    return handed && std::find(handed->begin(), handed->end(), static_cast<const void*>(owner)) != handed->end();
}

namespace {

// Work handed on from inside a change carries the owners being changed, so that a job a callback
// waits for refuses to delete them as the callback's own thread does, on whichever thread it runs.
Common::ChangingPtr changingToHandOn(const Common::ChangingPtr& handed)
{
    if (ownersInChangeDepth == 0)
        return handed;
    auto changing = std::make_shared<std::vector<const void*>>();
    if (handed)
        *changing = *handed;
    const std::size_t kept = std::min(ownersInChangeDepth, kOwnersKept);
    // One by one, as plain addresses: a range insert from the owners' type would be a template of the
    // standard library made with an internal type, which the library would export.
    for (std::size_t index = 0; index < kept; ++index)
        changing->push_back(static_cast<const void*>(ownersInChange[index]));
    return changing;
}

const bool changingMakerInstalled = [] {
    Common::setChangingMaker(&changingToHandOn);
    return true;
}();

} // namespace

PropertiesOwner::~PropertiesOwner() = default;

void PropertiesOwner::listProperties(std::vector<PropertyContainer>& out, bool)
{
    if (UserPropertyHolder* const holder = getUserProperties())
        holder->listUserProperties(out);
}

PropertyContainer PropertiesOwner::findProperty(const std::string& name)
{
    if (UserPropertyHolder* const holder = getUserProperties()) {
        PropertyContainer found = holder->findUserProperty(name);
        if (found.owner)
            return found;
    }
    std::vector<PropertyContainer> all;
    listProperties(all, true);
    for (const PropertyContainer& container : all) {
        if (container.getName() == name)
            return container;
    }
    return PropertyContainer();
}

void* PropertiesOwner::reservedQuery4()
{
    return nullptr;
}

void* PropertiesOwner::reservedQuery5()
{
    return nullptr;
}

void PropertiesOwner::beginChange() {}

void PropertiesOwner::endChange() {}

void PropertiesOwner::reservedHook8() {}

void PropertiesOwner::reservedHook9() {}

void* PropertiesOwner::reservedQuery11()
{
    return nullptr;
}

UserPropertyHolder* PropertiesOwner::getUserProperties()
{
    return nullptr;
}

Entity* PropertiesOwner::asEntity()
{
    return nullptr;
}

Module* PropertiesOwner::asModule()
{
    return nullptr;
}

bool PropertiesOwner::listenersEnabled() const
{
    return true;
}

void PropertiesOwner::onPropertyChanging(const std::string&) {}

void PropertiesOwner::onPropertyChanged(const std::string&) {}

void PropertiesOwner::onAllPropertiesChanging()
{
    std::vector<PropertyContainer> all;
    listProperties(all, true);
    for (const PropertyContainer& container : all)
        onPropertyChanging(container.getName());
}

void PropertiesOwner::onAllPropertiesChanged()
{
    std::vector<PropertyContainer> all;
    listProperties(all, true);
    for (const PropertyContainer& container : all)
        onPropertyChanged(container.getName());
}

void PropertiesOwner::reservedHook20() {}

void PropertiesOwner::reservedHook21() {}

void PropertiesOwner::notifyPropertyChanging(const std::string& name)
{
    notifyChanging(name, nullptr, nullptr);
}

void PropertiesOwner::notifyPropertyChanging(const PropertyContainer& property, const std::string* valueText)
{
    notifyChanging(property.getName(), &property, valueText);
}

void PropertiesOwner::notifyChanging(const std::string& name, const PropertyContainer* property,
                                     const std::string* valueText)
{
    ChangeGate::checkMayChange();
    Entity* const entity = asEntity();
    if (entity) {
        HalvoCore* const core = HalvoCore::get();
        // Hidden entities are the core's own working objects: their changes are not the user's.
        if (core->getDataBase().isPublic(entity))
            core->getUndoRedoManager().recordPropertyChanging(this, name, property, valueText);
    }
    const OwnerChangeScope changing(this);
    onPropertyChanging(name);
    if (entity)
        CoreEventManager::get()->emitBeforeEntityPropertyChanged(entity->getId(), CoreI::String(name));
    if (asModule())
        CoreEventManager::get()->emitBeforeModulePropertyChanged(CoreI::String(getDisplayName()),
                                                                 CoreI::String(name));
}

void PropertiesOwner::notifyPropertyChanged(const std::string& name)
{
    notifyChanged(name, nullptr);
}

void PropertiesOwner::notifyPropertyChanged(const PropertyContainer& property)
{
    notifyChanged(property.getName(), &property);
}

void PropertiesOwner::notifyChanged(const std::string& name, const PropertyContainer* property)
{
    Entity* const entity = asEntity();
    if (entity) {
        HalvoCore* const core = HalvoCore::get();
        if (core->getDataBase().isPublic(entity)) {
            core->getUndoRedoManager().recordPropertyChanged(this, name, property);
            core->setModified();
        }
    }
    const OwnerChangeScope changing(this);
    onPropertyChanged(name);
    if (entity)
        CoreEventManager::get()->emitAfterEntityPropertyChanged(entity->getId(), CoreI::String(name),
                                                                static_cast<int>(entity->getType()));
    if (asModule())
        CoreEventManager::get()->emitAfterModulePropertyChanged(CoreI::String(getDisplayName()),
                                                                CoreI::String(name));
    if (listenersEnabled())
        tellListeners(this, name);
}

void PropertiesOwner::notifyPropertyListChanged()
{
    Entity* const entity = asEntity();
    // Only entities carry user properties; anything else calling here is a fault of the caller.
    if (!entity)
        throw ExceptionShouldNotHappen("Should not happen", "", "", 0);
    entity->propertyListChanged();
}

PropertyListener::~PropertyListener() = default;

void addPropertyListener(PropertiesOwner* owner, PropertyListener* listener)
{
    ListenerRegistry& registry = listenerRegistry();
    Common::WriteLock lock(registry.lock);
    registry.listeners[owner].push_back(listener);
    registry.count.fetch_add(1, std::memory_order_release);
}

bool removePropertyListener(PropertiesOwner* owner, PropertyListener* listener)
{
    ListenerRegistry& registry = listenerRegistry();
    Common::WriteLock lock(registry.lock);
    const auto found = registry.listeners.find(owner);
    if (found == registry.listeners.end())
        return false;
    std::vector<PropertyListener*>& list = found->second;
    const auto position = std::find(list.begin(), list.end(), listener);
    if (position == list.end())
        return false;
    list.erase(position);
    if (list.empty())
        registry.listeners.erase(found);
    registry.count.fetch_sub(1, std::memory_order_release);
    return true;
}

} // namespace Halvo::Core
