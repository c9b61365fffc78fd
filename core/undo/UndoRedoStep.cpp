#include "core/undo/UndoRedoStep.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "common/Exception.h"
#include "common/Log.h"
#include "common/io/MemoryBuffer.h"
#include "common/thread/ThreadNumber.h"
#include "core/entity/DataBase.h"
#include "core/entity/Entity.h"
#include "core/entity/EntityPtrRemapper.h"
#include "core/entity/Serializer.h"
#include "core/parallel/Progress.h"
#include "core/property/PropertiesOwner.h"
#include "core/property/PropertyContainer.h"
#include "core/property/UserProperty.h"
#include "core/session/HalvoCore.h"
#include "core/undo/UndoRedoState.h"

namespace Halvo::Core {

namespace {

constexpr DestroyFlags kResetFlags{false, false, false};
constexpr DestroyFlags kReleaseFlags{false, false, true};

// Appends the ids to the list, which the caller sorts once every shard's are in.
void appendIds(std::vector<std::uint32_t>& list, const std::unordered_set<std::uint32_t>& ids)
{
    list.insert(list.end(), ids.begin(), ids.end());
}

// The value of the property as the interface shows it, and whether it is set. The property the
// caller changed, when given, is read in place of a look-up by name, unless that look-up would find
// another one first (a user property of the same name).
bool readProperty(PropertiesOwner& owner, const std::string& name, const PropertyContainer* given,
                  const std::string* valueText, std::string& value, bool& isSet)
{
    if (given && given->owner == &owner) {
        UserPropertyHolder* const holder = owner.getUserProperties();
        const PropertyContainer user = holder ? holder->findUserProperty(name) : PropertyContainer();
        if (!user.owner || user.value == given->value) {
            value = valueText ? given->getValue(*valueText) : given->getValue();
            isSet = given->isSet();
            return true;
        }
    }
    const PropertyContainer property = owner.findProperty(name);
    if (!property.owner)
        return false;
    value = property.getValue();
    isSet = property.isSet();
    return true;
}

// Switches the registry's AvailableUpdate off for the placing of stored ids and back on every way out.
class PlacingScope
{
public:
    explicit PlacingScope(DataBase& dataBase)
        : provider(dataBase.getProvider()), former(provider.takeAvailableUpdate())
    {
    }
    PlacingScope(const PlacingScope&) = delete;
    PlacingScope& operator=(const PlacingScope&) = delete;
    ~PlacingScope() { end(); }

    void end()
    {
        if (!ended) {
            ended = true;
            provider.restoreAvailableUpdate(former);
        }
    }

private:
    DataBase::Provider& provider;
    const bool former;
    bool ended = false;
};

// A serializer that reads nothing itself: it carries the remapper of a pass and gathers the
// callbacks that the restored entities leave, to run them once every entity is back.
class PassSerializer
{
public:
    PassSerializer() : remapper(false, true), serializer(empty, &remapper) {}

    Serializer& get() { return serializer; }

private:
    Common::ReadBuffer empty;
    EntityPtrRemapper remapper;
    Serializer serializer;
};

// The last passes of undo and redo, once the entities are in place.
void finishPass(DataBase& dataBase, Serializer& serializer, PlacingScope& placing, bool placedOrDestroyed,
                const std::vector<std::uint32_t>& modifiedIds)
{
    placing.end();
    serializer.runAfterDeserializeCallbacks();
    // The walk over the whole id table is paid only when ids were placed or freed.
    if (placedOrDestroyed)
        dataBase.getProvider().rebuildFreeIds();
    for (const std::uint32_t id : modifiedIds) {
        if (Entity* entity = dataBase.findEntity(id))
            entity->propertyListChanged();
    }
}

// Runs one of the four stages of an undo or redo pass, which ends exactly one step of the pass's
// progress, whatever the stage holds: a stage whose work shows progress of its own (parts, one per
// progress it makes) runs it under a progress of those parts, whose end is the step; another steps
// the pass itself. So the pass reaches its end only when its last stage is done.
template <typename Work>
void runStage(Progress& pass, std::int32_t parts, Work&& work)
{
    if (parts == 0) {
        work();
        pass.step();
        return;
    }
    Progress stage(parts, "");
    work();
}

} // namespace

// Records

UndoRedoStep::Records::Records(std::string name, std::int32_t openerActivity, bool split)
    : name(std::move(name)), openerActivity(openerActivity)
{
    if (split)
        splitLocked();
}

UndoRedoStep::Records::AllShards::AllShards(Records& records) : records(records)
{
    records.first.mutex.lock();
    // The split is made under the first table's mutex: it cannot happen now.
    if (records.isSplit.load(std::memory_order_relaxed)) {
        for (Shard& shard : *records.shards)
            shard.mutex.lock();
    }
}

UndoRedoStep::Records::AllShards::~AllShards()
{
    if (records.isSplit.load(std::memory_order_relaxed)) {
        for (auto shard = records.shards->rbegin(); shard != records.shards->rend(); ++shard)
            shard->mutex.unlock();
    }
    records.first.mutex.unlock();
}

template <typename Visitor>
void UndoRedoStep::Records::forEachShard(Visitor&& visitor)
{
    visitor(first);
    if (isSplit.load(std::memory_order_relaxed)) {
        for (Shard& shard : *shards)
            visitor(shard);
    }
}

UndoRedoStep::Records::Shard& UndoRedoStep::Records::lockShardOf(std::uint32_t id,
                                                                  std::unique_lock<std::recursive_mutex>& lock)
{
    const std::int32_t thread = Common::threadNumber();
    if (!isSplit.load(std::memory_order_acquire)) {
        std::unique_lock<std::recursive_mutex> firstLock(first.mutex);
        if (!isSplit.load(std::memory_order_relaxed)) {
            std::int32_t sole = soleRecorder.load(std::memory_order_relaxed);
            if (sole == 0) {
                sole = thread;
                soleRecorder.store(thread, std::memory_order_relaxed);
            }
            // A closed step records nothing: its caller drops the record.
            if (sole == thread || closed.load(std::memory_order_relaxed)) {
                lock = std::move(firstLock);
                return first;
            }
            manyRecorders.store(true, std::memory_order_relaxed);
            splitLocked();
        }
    } else {
        noteRecordingThread(thread);
    }
    Shard& shard = (*shards)[id % kShardCount];
    lock = std::unique_lock<std::recursive_mutex>(shard.mutex);
    return shard;
}

void UndoRedoStep::Records::noteRecordingThread(std::int32_t thread)
{
    // Reads only, once a second thread was seen: every record of every thread passes here.
    if (manyRecorders.load(std::memory_order_relaxed))
        return;
    std::int32_t sole = soleRecorder.load(std::memory_order_relaxed);
    if (sole == 0 && soleRecorder.compare_exchange_strong(sole, thread, std::memory_order_relaxed))
        return;
    if (sole != thread)
        manyRecorders.store(true, std::memory_order_relaxed);
}

void UndoRedoStep::Records::splitLocked()
{
    auto made = std::make_unique<Shards>();
    auto moveIds = [&made](std::unordered_set<std::uint32_t>& from, std::unordered_set<std::uint32_t> Shard::*to) {
        for (const std::uint32_t id : from)
            ((*made)[id % kShardCount].*to).insert(id);
        std::unordered_set<std::uint32_t>().swap(from);
    };
    for (std::unordered_set<std::uint32_t> Shard::*ids :
         {&Shard::joinedIds, &Shard::sharedIds, &Shard::createdIds, &Shard::deletedIds, &Shard::modifiedIds})
        moveIds(first.*ids, ids);
    while (!first.propertyChanges.empty()) {
        auto node = first.propertyChanges.extract(first.propertyChanges.begin());
        (*made)[node.key() % kShardCount].propertyChanges.insert(std::move(node));
    }
    shards = std::move(made);
    // After the shards are in place: a recorder that sees the split finds them.
    isSplit.store(true, std::memory_order_release);
}

bool UndoRedoStep::Records::Shard::knowsLocked(std::uint32_t id) const
{
    return createdIds.count(id) != 0 || deletedIds.count(id) != 0 || modifiedIds.count(id) != 0 ||
           propertyChanges.count(id) != 0;
}

void UndoRedoStep::Records::Shard::noteRecorderLocked(std::uint32_t id, bool joined)
{
    if (joined) {
        // A first record of another activity for an entity already recorded: the opener's was first.
        if (joinedIds.insert(id).second && knowsLocked(id))
            sharedIds.insert(id);
    } else if (!joinedIds.empty() && joinedIds.count(id) != 0) {
        sharedIds.insert(id);
    }
}

bool UndoRedoStep::Records::Shard::joinedOnlyLocked(std::uint32_t id) const
{
    return joinedIds.count(id) != 0 && sharedIds.count(id) == 0;
}

void UndoRedoStep::Records::Shard::releaseLocked()
{
    for (std::unordered_set<std::uint32_t>* ids : {&joinedIds, &sharedIds, &createdIds, &deletedIds, &modifiedIds})
        std::unordered_set<std::uint32_t>().swap(*ids);
    propertyChanges.clear();
}

bool UndoRedoStep::Records::Shard::holdsNothingLocked() const
{
    return createdIds.empty() && deletedIds.empty() && modifiedIds.empty() && propertyChanges.empty();
}

void UndoRedoStep::Records::Shard::dropIncompleteLocked()
{
    for (auto change = propertyChanges.begin(); change != propertyChanges.end();) {
        if (change->second.dropIncomplete())
            ++change;
        else
            change = propertyChanges.erase(change);
    }
}

void UndoRedoStep::Records::recordCreated(std::uint32_t id, bool joined)
{
    std::unique_lock<std::recursive_mutex> lock;
    Shard& shard = lockShardOf(id, lock);
    if (closed.load(std::memory_order_relaxed))
        return;
    shard.noteRecorderLocked(id, joined);
    shard.createdIds.insert(id);
}

void UndoRedoStep::Records::recordDeleted(std::uint32_t id, bool joined)
{
    std::unique_lock<std::recursive_mutex> lock;
    Shard& shard = lockShardOf(id, lock);
    if (closed.load(std::memory_order_relaxed))
        return;
    if (shard.createdIds.erase(id) != 0)
        return;
    shard.noteRecorderLocked(id, joined);
    shard.deletedIds.insert(id);
    shard.modifiedIds.erase(id);
    // The restore brings the entity back as it was when the step began; records kept under its id
    // would otherwise be replayed onto an entity that takes the id later.
    shard.propertyChanges.erase(id);
}

void UndoRedoStep::Records::recordModified(std::uint32_t id, bool joined)
{
    std::unique_lock<std::recursive_mutex> lock;
    Shard& shard = lockShardOf(id, lock);
    if (closed.load(std::memory_order_relaxed) || shard.createdIds.count(id) != 0)
        return;
    shard.noteRecorderLocked(id, joined);
    shard.modifiedIds.insert(id);
}

void UndoRedoStep::Records::recordPropertyChanging(PropertiesOwner& owner, std::uint32_t id,
                                                   const std::string& propertyName, bool joined,
                                                   const PropertyContainer* property,
                                                   const std::string* valueText)
{
    std::unique_lock<std::recursive_mutex> lock;
    Shard& shard = lockShardOf(id, lock);
    if (closed.load(std::memory_order_relaxed) || (!shard.createdIds.empty() && shard.createdIds.count(id) != 0))
        return;
    shard.noteRecorderLocked(id, joined);
    // Only the first before-value of the step counts: a later set of the property reads nothing.
    auto known = shard.propertyChanges.lower_bound(id);
    const bool hasEntity = known != shard.propertyChanges.end() && known->first == id;
    if (hasEntity && known->second.hasRecord(propertyName))
        return;
    std::string value;
    bool isSet = false;
    if (!readProperty(owner, propertyName, property, valueText, value, isSet))
        return;
    if (!hasEntity)
        known = shard.propertyChanges.emplace_hint(known, std::piecewise_construct, std::forward_as_tuple(id),
                                                   std::forward_as_tuple());
    known->second.recordBefore(propertyName, std::move(value), isSet);
}

void UndoRedoStep::Records::recordPropertyChanged(PropertiesOwner& owner, std::uint32_t id,
                                                  const std::string& propertyName,
                                                  const PropertyContainer* property)
{
    std::unique_lock<std::recursive_mutex> lock;
    Shard& shard = lockShardOf(id, lock);
    if (closed.load(std::memory_order_relaxed) || (!shard.createdIds.empty() && shard.createdIds.count(id) != 0))
        return;
    const auto found = shard.propertyChanges.find(id);
    if (found == shard.propertyChanges.end())
        return;
    std::string value;
    bool isSet = false;
    if (!readProperty(owner, propertyName, property, nullptr, value, isSet))
        return;
    found->second.recordAfter(propertyName, std::move(value), isSet);
    if (found->second.isEmpty())
        shard.propertyChanges.erase(found);
}

bool UndoRedoStep::Records::stop(std::atomic<bool>& flag)
{
    std::lock_guard<std::mutex> lock(stopMutex);
    if (sealed || closed.load(std::memory_order_acquire))
        return false;
    stopped = true;
    flag.store(true, std::memory_order_release);
    return true;
}

bool UndoRedoStep::Records::seal()
{
    std::lock_guard<std::mutex> lock(stopMutex);
    sealed = true;
    return stopped;
}

// UndoRedoStep

UndoRedoStep::UndoRedoStep(std::string name, std::string userData, UndoRedoState* fromState,
                           std::int32_t openerActivity, bool split)
    : records(std::make_shared<Records>(std::move(name), openerActivity, split)), name(this->records->getName()),
      userData(std::move(userData)), fromState(fromState)
{
}

UndoRedoStep::UndoRedoStep(std::shared_ptr<Records> records, std::string userData, UndoRedoState* fromState)
    : records(std::move(records)), name(this->records->getName()), userData(std::move(userData)),
      fromState(fromState)
{
}

UndoRedoStep::~UndoRedoStep()
{
    if (!records)
        return;
    const Records::AllShards lock(*records);
    records->closed.store(true, std::memory_order_release);
    // A recorder may keep the records a while longer: not what they hold.
    records->forEachShard([](Records::Shard& shard) { shard.releaseLocked(); });
}

std::string UndoRedoStep::getDisplayName() const
{
    return getName().empty() ? std::string("Script") : getName();
}

bool UndoRedoStep::isEmpty()
{
    const Records::AllShards lock(*records);
    bool empty = true;
    records->forEachShard([&empty](Records::Shard& shard) {
        shard.dropIncompleteLocked();
        empty = empty && shard.holdsNothingLocked();
    });
    return empty;
}

std::shared_ptr<UndoRedoStep::Records> UndoRedoStep::takeOpenerRecords()
{
    const Records::AllShards lock(*records);
    bool joined = false;
    records->forEachShard([&joined](const Records::Shard& shard) { joined = joined || !shard.joinedIds.empty(); });
    if (!joined)
        return nullptr;
    auto own = std::make_shared<Records>(records->name, records->openerActivity);
    own->closed.store(true, std::memory_order_relaxed);
    // Closed at once, the new records are never split: every moved record goes to their first table.
    Records::Shard& to = own->first;
    records->forEachShard([&to](Records::Shard& from) {
        auto moveIds = [&](std::unordered_set<std::uint32_t>& fromIds, std::unordered_set<std::uint32_t>& toIds) {
            for (auto id = fromIds.begin(); id != fromIds.end();) {
                if (from.joinedOnlyLocked(*id)) {
                    ++id;
                } else {
                    toIds.insert(*id);
                    id = fromIds.erase(id);
                }
            }
        };
        moveIds(from.createdIds, to.createdIds);
        moveIds(from.deletedIds, to.deletedIds);
        moveIds(from.modifiedIds, to.modifiedIds);
        for (auto change = from.propertyChanges.begin(); change != from.propertyChanges.end();) {
            if (from.joinedOnlyLocked(change->first)) {
                ++change;
            } else {
                auto next = std::next(change);
                to.propertyChanges.insert(from.propertyChanges.extract(change));
                change = next;
            }
        }
    });
    return own;
}

bool UndoRedoStep::hasPropertyChanges() const
{
    return !propertyChanges.empty();
}

const PropertyChange* UndoRedoStep::findPropertyChange(std::uint32_t id) const
{
    const auto found = propertyChanges.find(id);
    return found == propertyChanges.end() ? nullptr : &found->second;
}

UndoRedoState* UndoRedoStep::close()
{
    auto state = std::make_unique<UndoRedoState>();
    {
        const Records::AllShards lock(*records);
        records->closed.store(true, std::memory_order_release);
        records->forEachShard([this, &state](Records::Shard& shard) {
            shard.dropIncompleteLocked();
            // A modified entity is stored whole, as it is when the step ends: after-values recorded
            // before a later direct change of its content would bring stale values back on redo.
            for (const std::uint32_t id : shard.modifiedIds)
                shard.propertyChanges.erase(id);
            // The records of a step that was never split are taken whole.
            if (propertyChanges.empty())
                propertyChanges.swap(shard.propertyChanges);
            else
                propertyChanges.merge(shard.propertyChanges);
            // An id falls in one table only: the lists need no merge, only a sort.
            appendIds(state->createdIds, shard.createdIds);
            appendIds(state->modifiedIds, shard.modifiedIds);
            appendIds(state->deletedIds, shard.deletedIds);
            shard.releaseLocked();
        });
    }
    for (std::vector<std::uint32_t>* ids : {&state->createdIds, &state->modifiedIds, &state->deletedIds})
        std::sort(ids->begin(), ids->end());
    // Freed with the last recorder that still holds them; it finds them closed.
    records.reset();
    state->previousStep = this;
    toState = state.release();
    return toState;
}

void UndoRedoStep::resetEntities(const std::vector<std::uint32_t>& ids)
{
    if (ids.empty())
        return;
    DataBase& dataBase = HalvoCore::get()->getDataBase();
    Progress progress(static_cast<std::int32_t>(ids.size()), "");
    std::size_t missing = 0;
    for (const std::uint32_t id : ids) {
        if (Entity* entity = dataBase.findEntity(id)) {
            try {
                entity->destroy(kResetFlags);
            } catch (const Exception& error) {
                logExceptionMessage(error);
            }
        } else {
            ++missing;
        }
        progress.step();
    }
    if (missing > 0)
        Common::logWarning("Some entities have not been reseted\n");
}

void UndoRedoStep::destroyEntities(const std::vector<std::uint32_t>& ids)
{
    if (ids.empty())
        return;
    DataBase& dataBase = HalvoCore::get()->getDataBase();
    Progress progress(2, "");
    std::size_t missing = 0;
    for (const DestroyFlags& flags : {kResetFlags, kReleaseFlags}) {
        const bool last = flags.release;
        Progress pass(static_cast<std::int32_t>(ids.size()), "");
        for (const std::uint32_t id : ids) {
            if (Entity* entity = dataBase.findEntity(id)) {
                try {
                    entity->destroy(flags);
                } catch (const Exception& error) {
                    logExceptionMessage(error);
                }
            } else if (last) {
                ++missing;
            }
            pass.step();
        }
    }
    if (missing > 0)
        Common::logWarning("Some entities have not been destroyed\n");
}

void UndoRedoStep::restoreFromHistory(Serializer& serializer, const std::vector<std::uint32_t>& ids,
                                      bool intoExisting, ChangeList& changes)
{
    if (ids.empty())
        return;
    Progress progress(static_cast<std::int32_t>(ids.size()), "");
    std::vector<std::uint32_t> left = ids;
    // The steps between the state being searched and this step, newest first.
    std::vector<const UndoRedoStep*> passed;
    const UndoRedoState* state = fromState;
    for (;;) {
        std::vector<std::uint32_t> found;
        std::vector<std::uint32_t> stillLeft;
        for (const std::uint32_t id : left)
            (state->hasRecord(id) ? found : stillLeft).push_back(id);
        left.swap(stillLeft);
        if (!found.empty()) {
            state->restoreEntities(serializer, found, intoExisting, &progress);
            // Older steps first: replayed in order, each property ends at its newest value.
            for (auto step = passed.rbegin(); step != passed.rend(); ++step) {
                for (const std::uint32_t id : found) {
                    if (const PropertyChange* change = (*step)->findPropertyChange(id))
                        changes.emplace_back(id, change);
                }
            }
        }
        if (left.empty())
            return;
        if (!state->previousStep) {
            Common::logWarning("Some entities have not been restored\n");
            return;
        }
        passed.push_back(state->previousStep);
        state = state->previousStep->getFromState();
    }
}

void UndoRedoStep::undo()
{
    const UndoRedoState& to = *toState;
    DataBase& dataBase = HalvoCore::get()->getDataBase();
    Progress progress(4, "");
    PassSerializer pass;
    PlacingScope placing(dataBase);
    ChangeList changes;

    runStage(progress, to.modifiedIds.empty() ? 0 : 2, [&] {
        resetEntities(to.modifiedIds);
        restoreFromHistory(pass.get(), to.modifiedIds, true, changes);
    });
    runStage(progress, to.createdIds.empty() ? 0 : 1, [&] { destroyEntities(to.createdIds); });
    runStage(progress, to.deletedIds.empty() ? 0 : 1,
             [&] { restoreFromHistory(pass.get(), to.deletedIds, false, changes); });
    runStage(progress, 0, [&] {
        finishPass(dataBase, pass.get(), placing, !to.createdIds.empty() || !to.deletedIds.empty(),
                   to.modifiedIds);
        for (const auto& [id, change] : changes) {
            if (Entity* entity = dataBase.findEntity(id))
                change->applyAfter(*entity);
        }
        for (const auto& [id, change] : propertyChanges) {
            if (Entity* entity = dataBase.findEntity(id))
                change.applyBefore(*entity);
        }
    });
}

void UndoRedoStep::redo()
{
    const UndoRedoState& to = *toState;
    DataBase& dataBase = HalvoCore::get()->getDataBase();
    Progress progress(4, "");
    PassSerializer pass;
    PlacingScope placing(dataBase);

    runStage(progress, to.modifiedIds.empty() ? 0 : 2, [&] {
        resetEntities(to.modifiedIds);
        to.restoreEntities(pass.get(), to.modifiedIds, true, nullptr);
    });
    runStage(progress, to.deletedIds.empty() ? 0 : 1, [&] { destroyEntities(to.deletedIds); });
    runStage(progress, to.createdIds.empty() ? 0 : 1,
             [&] { to.restoreEntities(pass.get(), to.createdIds, false, nullptr); });
    runStage(progress, 0, [&] {
        finishPass(dataBase, pass.get(), placing, !to.createdIds.empty() || !to.deletedIds.empty(),
                   to.modifiedIds);
        for (const auto& [id, change] : propertyChanges) {
            if (Entity* entity = dataBase.findEntity(id))
                change.applyAfter(*entity);
        }
    });
}

UndoRedoState* closeStep(UndoRedoStep& step, bool exportIt)
{
    UndoRedoState* state = step.close();
    if (exportIt)
        exportState(*state);
    return state;
}

} // namespace Halvo::Core
