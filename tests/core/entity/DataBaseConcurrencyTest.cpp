#include "core/entity/DataBase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "common/Session.h"
#include "common/ThreadTestSupport.h"
#include "core/session/HalvoCore.h"
#include "support/FreshSession.h"
#include "support/KeptNode.h"

namespace Halvo::Core {
namespace {

using Testing::KeptNode;
using Testing::runInFreshSession;
using Testing::StartGate;

// An entity that knows whether its registrar enters it public.
class KindEntity : public KeptNode
{
public:
    explicit KindEntity(bool shouldBePublic = true, std::uint32_t type = kNode)
        : KeptNode(type), shouldBePublic(shouldBePublic)
    {
    }
    const bool shouldBePublic;
};

enum class Registrar
{
    Public,
    Hidden, // asks for hidden entities
    Locked, // holds the thread's registration lock
};

// Registers every entity of the list on the calling thread, bound to the session.
void registerAll(void* session, Registrar kind, std::deque<KindEntity>& entities, StartGate& start)
{
    Common::bindSession(session);
    DataBase& dataBase = HalvoCore::get()->getDataBase();
    if (kind == Registrar::Locked)
        lockEntityRegistration();
    start.arriveAndWait();
    for (KindEntity& entity : entities)
        entity.setId(dataBase.registerEntity(&entity, kind == Registrar::Hidden));
    if (kind == Registrar::Locked)
        unlockEntityRegistration();
}

std::deque<KindEntity> makeEntities(std::size_t count, bool shouldBePublic)
{
    std::deque<KindEntity> entities;
    for (std::size_t i = 0; i < count; ++i)
        entities.emplace_back(shouldBePublic, i % 2 ? KeptNode::kGroup : KeptNode::kNode);
    return entities;
}

TEST(DataBaseConcurrencyTest, RegistrationsOnSeveralThreadsGetDistinctIds)
{
    runInFreshSession([] {
        void* session = Common::SessionManager::currentSession();
        DataBase& dataBase = HalvoCore::get()->getDataBase();
        constexpr std::size_t kThreads = 4;
        constexpr std::size_t kPerThread = 2000;
        std::vector<std::deque<KindEntity>> lists;
        for (std::size_t i = 0; i < kThreads; ++i)
            lists.push_back(makeEntities(kPerThread, true));
        StartGate start(kThreads);
        std::vector<std::thread> threads;
        for (auto& list : lists)
            threads.emplace_back([&] { registerAll(session, Registrar::Public, list, start); });
        for (std::thread& thread : threads)
            thread.join();

        EXPECT_EQ(dataBase.getProvider().getCounter(), kThreads * kPerThread);
        std::set<std::uint32_t> ids;
        for (auto& list : lists) {
            for (KindEntity& entity : list) {
                ids.insert(entity.getId());
                EXPECT_EQ(dataBase.findEntity(entity.getId()), &entity);
            }
        }
        EXPECT_EQ(ids.size(), kThreads * kPerThread);
        EXPECT_EQ(*ids.begin(), 1u);
        EXPECT_EQ(dataBase.getAllEntities(false).size(), kThreads * kPerThread);
    });
}

// Public, hidden and locked registrations go on while other threads find, list and reset. A reader
// must never see a hidden entity with the public flag, nor reach freed pages.
TEST(DataBaseConcurrencyTest, RegistrationFindListAndResetTogether)
{
    runInFreshSession([] {
        void* session = Common::SessionManager::currentSession();
        HalvoCore* core = HalvoCore::get();
        DataBase& dataBase = core->getDataBase();
        constexpr std::size_t kPerRegistrar = 1500;
        const Registrar kinds[] = {Registrar::Public, Registrar::Public, Registrar::Hidden, Registrar::Locked};
        std::vector<std::deque<KindEntity>> lists;
        for (Registrar kind : kinds)
            lists.push_back(makeEntities(kPerRegistrar, kind == Registrar::Public));

        constexpr int kReaders = 2;
        StartGate start(static_cast<int>(std::size(kinds)) + kReaders + 1);
        std::atomic<int> registrarsLeft{static_cast<int>(std::size(kinds))};
        std::atomic<bool> resetting{true};
        std::atomic<int> wrongFlags{0};
        std::atomic<int> looks{0};
        // Each reader's first look, which the resets wait for: under any scheduling the readers look
        // while the session changes under them.
        std::atomic<int> readersLooking{0};
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < std::size(kinds); ++i) {
            threads.emplace_back([&, i] {
                registerAll(session, kinds[i], lists[i], start);
                registrarsLeft.fetch_sub(1);
            });
        }
        for (int reader = 0; reader < kReaders; ++reader) {
            threads.emplace_back([&, reader] {
                Common::bindSession(session);
                start.arriveAndWait();
                std::uint32_t id = 1;
                bool lookedOnce = false;
                while (registrarsLeft.load() > 0 || resetting.load()) {
                    for (Entity* entity : dataBase.getAllEntities(false)) {
                        if (!static_cast<KindEntity*>(entity)->shouldBePublic)
                            wrongFlags.fetch_add(1);
                    }
                    // A listed id may hold another entity by now (resets run): only the walk is checked.
                    dataBase.getEntityIdsByType(reader ? KeptNode::kGroup : KeptNode::kNode, true);
                    dataBase.getTypeStats();
                    for (int step = 0; step < 64; ++step, id = id % 4000 + 1) {
                        const EntityEntry* slot = dataBase.getProvider().getTable().findSlot(id);
                        const EntityEntry::Value entry = slot ? slot->get() : EntityEntry::Value{nullptr, false};
                        if (entry.entity && entry.isPublic && !static_cast<KindEntity*>(entry.entity)->shouldBePublic)
                            wrongFlags.fetch_add(1);
                        findEntityById(id);
                    }
                    looks.fetch_add(1);
                    if (!lookedOnce) {
                        lookedOnce = true;
                        readersLooking.fetch_add(1);
                    }
                }
            });
        }
        threads.emplace_back([&] {
            Common::bindSession(session);
            start.arriveAndWait();
            for (int reset = 0; reset < 8; ++reset) {
                // The last reset waits for every reader to have looked once, so the readers' loop
                // runs at least once whatever the scheduler does.
                if (reset == 7)
                    HVO_REQUIRE(Testing::eventually([&] { return readersLooking.load() == kReaders; }));
                core->resetSession(reset % 2 == 0);
            }
            resetting.store(false);
        });
        for (std::thread& thread : threads)
            thread.join();

        EXPECT_EQ(wrongFlags.load(), 0);
        EXPECT_GT(looks.load(), 0);
        // Every entry holds the entity registered last under its id, and no entity is destroyed twice.
        dataBase.getProvider().forEach([](std::uint32_t id, const EntityEntry& entry) {
            const EntityEntry::Value value = entry.get();
            EXPECT_EQ(value.entity->getId(), id);
            EXPECT_EQ(value.isPublic, static_cast<KindEntity*>(value.entity)->shouldBePublic);
        });
        for (auto& list : lists) {
            for (KindEntity& entity : list)
                EXPECT_LE(entity.destroyed(), 1);
        }
        core->resetSession(false);
    });
}

// A listing that looks into the entities (by type, the type counts) may hold an entity that another
// thread deletes meanwhile: the removal of its entry, which comes before the entity is freed, waits
// until the listing is done.
TEST(DataBaseConcurrencyTest, ARemovalWaitsForTheListingsThatMayHoldTheEntity)
{
    struct Case
    {
        const char* name;
        std::function<void(const DataBase&)> list;
    };
    const Case cases[] = {
        {"by type", [](const DataBase& dataBase) { dataBase.getEntityIdsByType(KeptNode::kNode, true); }},
        {"type counts", [](const DataBase& dataBase) { dataBase.getTypeStats(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runInFreshSession([&c] {
            void* session = Common::SessionManager::currentSession();
            DataBase& dataBase = HalvoCore::get()->getDataBase();
            KeptNode listed;
            listed.enter();
            const std::uint32_t id = listed.getId();
            std::future<void> removal;
            std::future_status whileListed = std::future_status::deferred;
            listed.onLook = [&] {
                if (removal.valid())
                    return;
                removal = std::async(std::launch::async, [&] {
                    Common::bindSession(session);
                    dataBase.removeEntity(id);
                });
                // The removal must not end while the listing still reads the entity.
                whileListed = removal.wait_for(std::chrono::milliseconds(200));
            };
            c.list(dataBase);
            ASSERT_TRUE(removal.valid());
            removal.get();
            EXPECT_EQ(whileListed, std::future_status::timeout);
            EXPECT_EQ(dataBase.findEntity(id), nullptr);
        });
    }
}

TEST(DataBaseConcurrencyTest, RegistrationLockHidesOnlyTheLockingThreadsEntities)
{
    runInFreshSession([] {
        void* session = Common::SessionManager::currentSession();
        DataBase& dataBase = HalvoCore::get()->getDataBase();
        KeptNode lockedThreadEntity, otherThreadEntity;
        Testing::Gate locked, otherDone;
        std::thread lockingThread([&] {
            Common::bindSession(session);
            lockEntityRegistration();
            locked.open();
            HVO_REQUIRE(otherDone.wait());
            lockedThreadEntity.enter();
            unlockEntityRegistration();
        });
        std::thread otherThread([&] {
            Common::bindSession(session);
            HVO_REQUIRE(locked.wait());
            otherThreadEntity.enter();
            otherDone.open();
        });
        lockingThread.join();
        otherThread.join();
        EXPECT_TRUE(dataBase.isPublic(&otherThreadEntity));
        EXPECT_FALSE(dataBase.isPublic(&lockedThreadEntity));
        EXPECT_EQ(dataBase.findEntity(lockedThreadEntity.getId()), &lockedThreadEntity);
    });
}

} // namespace
} // namespace Halvo::Core
