#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/undo/PropertyChange.h"

namespace Halvo::Core {

class PropertiesOwner;
class PropertyContainer;
class Serializer;
class UndoRedoState;

// One step of the undo history: what one unit of work did to the session's entities. While open it
// records the entities created, deleted and modified and, for the others, the property values before
// and after; closing it turns the id sets into a new state (the step's toState). Undoing it destroys
// what it created, reads back what it deleted or modified from the files of earlier states and puts
// the old property values back; redoing it reads its own state's file and puts the new values back.
class UndoRedoStep
{
public:
    // An entity id with one of its property records, in the order they are to be replayed.
    using ChangeList = std::vector<std::pair<std::uint32_t, const PropertyChange*>>;

    // What an open step records. Shared between the step and every recorder that reached it while it
    // was open: a recorder that took it just before the step closed or was discarded still finds it
    // alive, sees it closed and drops its record.
    // While one thread records, everything lands in one table under one lock, as cheap as a step can
    // be. The first record of a second thread splits the table into shards by entity id, each with
    // its own lock: the calls of many threads joined in one step then record side by side instead of
    // queueing on one lock. Records made split from the start (when the step before had several
    // recorders) spare the threads that arrive together the queue of the split. Closing the step moves
    // the records into the step, and the step lets them go.
    class Records
    {
    public:
        // openerActivity: the activity (Common::currentActivity) of the work that opened the step; the
        // records of other activities' calls that joined it are told apart from its own.
        // split: in shards from the start.
        Records(std::string name, std::int32_t openerActivity, bool split = false);
        Records(const Records&) = delete;
        Records& operator=(const Records&) = delete;

        const std::string& getName() const { return name; }
        std::int32_t getOpenerActivity() const { return openerActivity; }

        // joined: the recording call belongs to another activity than the opener's.
        // An entity registered public during the step.
        void recordCreated(std::uint32_t id, bool joined);
        // An entity deleted during the step: one created in the step leaves no trace; another one
        // leaves the modified set and its property records (its id may be given to a new entity).
        void recordDeleted(std::uint32_t id, bool joined);
        // An entity whose content changed other than through its properties: stored whole when the
        // step closes. Nothing for an entity created in the step.
        void recordModified(std::uint32_t id, bool joined);
        // Before and after a property change of the entity (owner) of that id. Nothing for an entity
        // created in the step. The after-change half raises ExceptionShouldNotHappen "Should not
        // happen" when the entity has records but none for the property.
        // The property, when given, is the owner's own of that name, read in place of a look-up;
        // valueText, when given with it, the text its valueToString() gives now.
        void recordPropertyChanging(PropertiesOwner& owner, std::uint32_t id, const std::string& propertyName,
                                    bool joined, const PropertyContainer* property = nullptr,
                                    const std::string* valueText = nullptr);
        void recordPropertyChanged(PropertiesOwner& owner, std::uint32_t id, const std::string& propertyName,
                                   const PropertyContainer* property = nullptr);

        // The stop of the opener's activity in the step, decided by a stop check: false, deciding
        // nothing, once the step's end has sealed it. flag is set with the decision, under the
        // records' stop lock, so that it never reaches a step opened after this one's end.
        bool stop(std::atomic<bool>& flag);
        // At the step's end, under the manager's mutex: no stop is decided any more; whether one was.
        bool seal();

        // More than one thread recorded, so far.
        bool hadManyRecorders() const { return manyRecorders.load(std::memory_order_relaxed); }

    private:
        friend class UndoRedoStep;

        // The records of the entities whose ids fall in it (all of them, before the split), while the
        // step is open.
        struct Shard
        {
            // Re-entrant, as the single lock it replaces: a property read under it may reach back.
            std::recursive_mutex mutex;
            // The entities that calls of other activities recorded, and those of them that the
            // opener's activity recorded too. Empty unless other activities' calls joined the step.
            std::unordered_set<std::uint32_t> joinedIds;
            std::unordered_set<std::uint32_t> sharedIds;
            std::unordered_set<std::uint32_t> createdIds;
            std::unordered_set<std::uint32_t> deletedIds;
            std::unordered_set<std::uint32_t> modifiedIds;
            std::map<std::uint32_t, PropertyChange> propertyChanges;

            // Under the mutex: removes the property records that never got their after value, and
            // the entities left without records.
            void dropIncompleteLocked();
            // Under the mutex: drops every record, and the memory that held them.
            void releaseLocked();
            // Under the mutex: nothing created, deleted or modified and no property record.
            bool holdsNothingLocked() const;
            // Under the mutex: the entity has a record of any kind.
            bool knowsLocked(std::uint32_t id) const;
            // Under the mutex, before a record of the entity is kept: notes whose work recorded it
            // (joined: another activity than the opener's).
            void noteRecorderLocked(std::uint32_t id, bool joined);
            // The records of the entity are the joined calls' alone.
            bool joinedOnlyLocked(std::uint32_t id) const;
        };
        static constexpr std::size_t kShardCount = 16;
        using Shards = std::array<Shard, kShardCount>;

        // The whole records locked, the first table and then, once split, every shard in index
        // order; the split waits meanwhile.
        class AllShards
        {
        public:
            explicit AllShards(Records& records);
            AllShards(const AllShards&) = delete;
            AllShards& operator=(const AllShards&) = delete;
            ~AllShards();

        private:
            Records& records;
        };

        // The table that keeps the entity's records, locked by lock for the calling thread; after the
        // split, its shard. The first record of a second thread splits the table, unless the step is
        // closed.
        Shard& lockShardOf(std::uint32_t id, std::unique_lock<std::recursive_mutex>& lock);
        // Under the first table's mutex, or in the constructor: moves the first table's records into
        // new shards, which every record takes from now on.
        void splitLocked();
        // After the split: notes the recording thread, until a second one is seen.
        void noteRecordingThread(std::int32_t thread);
        // Under AllShards: visits the first table and, once split, every shard.
        template <typename Visitor>
        void forEachShard(Visitor&& visitor);

        const std::string name;
        const std::int32_t openerActivity;
        // Set once, under AllShards: nothing is recorded any more. Read under a table's mutex by the
        // recorders, and by the stop decision.
        std::atomic<bool> closed{false};
        // Every record until the split; empty after it. Its mutex guards the split and the recorder.
        Shard first;
        // The thread number of the first thread that recorded; 0 for none yet. Set under the first
        // table's mutex before the split; after it, by the first recorder. Then only read.
        std::atomic<std::int32_t> soleRecorder{0};
        // Set once a second thread records; after the split it is only read, every record reads it.
        std::atomic<bool> manyRecorders{false};
        // Made by the split, with every record from then on; set before isSplit is, under the first
        // table's mutex, and never changed afterwards.
        std::unique_ptr<Shards> shards;
        std::atomic<bool> isSplit{false};
        std::mutex stopMutex;
        // Under stopMutex: a stop was decided; the end no longer lets one be.
        bool stopped = false;
        bool sealed = false;
    };

    // split: its records in shards from the start (see Records).
    UndoRedoStep(std::string name, std::string userData, UndoRedoState* fromState, std::int32_t openerActivity,
                 bool split = false);
    // A step of records taken from another one (takeOpenerRecords), from fromState.
    UndoRedoStep(std::shared_ptr<Records> records, std::string userData, UndoRedoState* fromState);
    UndoRedoStep(const UndoRedoStep&) = delete;
    UndoRedoStep& operator=(const UndoRedoStep&) = delete;
    // Closes the records when the step is deleted open. Follows no link of the chain.
    virtual ~UndoRedoStep();

    const std::string& getName() const { return name; }
    // "Script" for an empty name, as messages show it.
    std::string getDisplayName() const;
    const std::string& getUserData() const { return userData; }
    UndoRedoState* getFromState() const { return fromState; }
    UndoRedoState* getToState() const { return toState; }
    // The records of the open step; null once it is closed.
    const std::shared_ptr<Records>& getRecords() const { return records; }

    // Of the open step: nothing created, deleted or modified and no complete property record
    // (incomplete ones are dropped first).
    bool isEmpty();
    // When calls of other activities than the opener's recorded into the open step: moves the records
    // of every entity that the opener's activity recorded into new records, closed, and leaves the step
    // the entities that only the joined calls recorded. Null, moving nothing, when none joined.
    std::shared_ptr<Records> takeOpenerRecords();
    // Whether the step holds property records.
    bool hasPropertyChanges() const;
    // The property records of the entity, or null.
    const PropertyChange* findPropertyChange(std::uint32_t id) const;

    // Closes the records (incomplete property records dropped, and those of modified entities, which
    // the state stores whole) and makes the step's toState: a new state whose previous step is this
    // one and whose id lists take the contents of the step's sets (sorted), which are emptied. Writes
    // no file. Returns the state, owned by the chain.
    UndoRedoState* close();

    // Move the session across the closed step, backwards or forwards. The caller holds the core's
    // entity write lock and the manager's mutex, with recording off (the manager's inUndoRedo).
    void undo();
    void redo();

    // The passes of undo and redo. Each missing entity, failed destroy or failed read is logged and
    // skipped.
    // Returns each entity to a new entity's content (destroy with no flag).
    void resetEntities(const std::vector<std::uint32_t>& ids);
    // Destroys the entities: first with no flag, then with release.
    void destroyEntities(const std::vector<std::uint32_t>& ids);
    // Reads each entity back from the newest state at or before fromState whose file holds it, and
    // appends to changes the property records of the steps after that state, older steps first.
    void restoreFromHistory(Serializer& serializer, const std::vector<std::uint32_t>& ids, bool intoExisting,
                            ChangeList& changes);

private:
    std::shared_ptr<Records> records;
    const std::string name;
    // Filled by the close, then only read, under the manager's mutex. In id order, as undo and redo
    // replay them; held in the nodes, so that a record costs one allocation.
    std::map<std::uint32_t, PropertyChange> propertyChanges;
    const std::string userData;
    UndoRedoState* const fromState;
    UndoRedoState* toState = nullptr;
};

// Closes the step into its toState and, with exportIt, writes that state's file (exportState). An
// export failure leaves the state linked as the step's toState, without a file, and raises.
UndoRedoState* closeStep(UndoRedoStep& step, bool exportIt);

} // namespace Halvo::Core
