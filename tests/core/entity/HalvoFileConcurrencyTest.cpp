// Session files across threads: a reset waits for a save that is running, parallel read jobs share
// one remapper, and the products of a save travel from the workers to the consumer thread and back
// to the pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "common/Allocator.h"
#include "common/TemporaryDirectory.h"
#include "common/ThreadTestSupport.h"
#include "common/io/Process.h"
#include "core/entity/HalvoFile.h"
#include "core/session/HalvoCore.h"
#include "support/FreshSession.h"
#include "support/RecordingModule.h"
#include "support/SceneEntities.h"
#include "support/SceneModule.h"
#include "support/SessionJournal.h"

namespace Halvo::Testing {
namespace {

using Core::Entity;
using Core::HalvoCore;
using Core::HalvoFile;

// A module whose writeData tells that it started and then waits for the gate.
class BlockingModule : public RecordingModule
{
public:
    BlockingModule() : RecordingModule("Blocking") {}

    void writeData(Core::Serializer& serializer) override
    {
        RecordingModule::writeData(serializer);
        entered.open();
        HVO_REQUIRE(release.wait());
    }

    Gate entered;
    Gate release;
};

std::size_t publicCount()
{
    return HalvoCore::get()->getDataBase().getAllEntities(false).size();
}

TEST(HalvoFileConcurrencyTest, AResetWaitsForARunningSave)
{
    runInFreshSession([] {
        HalvoCore* core = HalvoCore::get();
        Common::Session* session = Common::SessionManager::currentSession();
        SceneModule scene;
        scene.load();
        BlockingModule blocking;
        blocking.load();
        for (int index = 0; index < 500; ++index)
            Node::create();
        TemporaryDirectory directory;
        const std::string path = directory / "saved.hvo";
        SessionJournal::current().clear();

        std::thread saving([&] {
            Common::bindSession(session);
            HalvoFile(path).save();
        });
        HVO_REQUIRE(blocking.entered.wait());
        std::thread resetting([&] {
            Common::bindSession(session);
            core->resetSession(false);
        });
        // The reset waits behind the save, which holds the change gate.
        HVO_REQUIRE(eventually([&] { return core->getChangeGate().countWaitingHolders() == 1; }));
        blocking.release.open();
        saving.join();
        resetting.join();

        const std::vector<std::string> journal = SessionJournal::current().lines();
        const auto written = std::find(journal.begin(), journal.end(), "writeData Blocking");
        const auto reset = std::find(journal.begin(), journal.end(), "beforeReset Blocking");
        ASSERT_NE(written, journal.end());
        ASSERT_NE(reset, journal.end());
        EXPECT_LT(written, reset);
        EXPECT_EQ(publicCount(), 0u);
        blocking.unload();
        // Every entity was written: none was destroyed under the save.
        HalvoFile(path).load();
        EXPECT_EQ(publicCount(), 500u);
        core->resetSession(false);
        scene.unload();
    });
}

TEST(HalvoFileConcurrencyTest, ReadJobsShareOneRemapper)
{
    runInFreshSession([] {
        SceneModule scene;
        scene.load();
        // Targets point forward and backward across the read batches.
        std::vector<Node*> nodes;
        for (int index = 0; index < 1000; ++index)
            nodes.push_back(Node::create());
        for (std::size_t index = 0; index < nodes.size(); ++index)
            nodes[index]->target.id = nodes[(index * 37 + 500) % nodes.size()]->getId();
        TemporaryDirectory directory;
        const std::string path = directory / "shared.hvo";
        HalvoFile(path).save();
        HalvoCore::get()->resetSession(false);

        HalvoFile(path).load();

        const std::vector<Entity*> loaded = HalvoCore::get()->getDataBase().getAllEntities(false);
        ASSERT_EQ(loaded.size(), 1000u);
        for (std::size_t index = 0; index < loaded.size(); ++index) {
            const Node* node = dynamic_cast<const Node*>(loaded[index]);
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(node->target.id, (index * 37 + 500) % 1000 + 1);
            EXPECT_NE(node->getTarget(), nullptr);
        }
        HalvoCore::get()->resetSession(false);
        scene.unload();
    });
}

TEST(HalvoFileConcurrencyTest, RepeatedSavesReuseTheProductsOfEarlierOnes)
{
    runInFreshSession([] {
        SceneModule scene;
        scene.load();
        for (int index = 0; index < 3000; ++index)
            Node::create();
        TemporaryDirectory directory;
        const std::string path = directory / "repeated.hvo";
        auto* pool = Common::Allocator<HalvoFile::WriteProduct>::get();
        HalvoFile(path).save();
        const std::size_t blocks = pool->blockCount();
        // The products come from the pool: stranded on the ended consumer thread, a save's products
        // would add some 3000 / objectsPerBlock blocks again with every save.
        ASSERT_GT(blocks, 0u);
        for (int round = 0; round < 4; ++round)
            HalvoFile(path).save();
        // The products come back to the pool when the consumer thread ends and serve the next saves.
        // A thread may keep part of a block on its own free list: at most one block per thread more.
        EXPECT_LE(pool->blockCount() - blocks, Common::getProcessorCount() + 1);
        HalvoCore::get()->resetSession(false);
        scene.unload();
    });
}

} // namespace
} // namespace Halvo::Testing
