// Entity records read by parallel jobs that share one remapper, as a session-file load reads them:
// every reference is resolved whichever job reads its target and when, a failed record leaves no
// callback behind, and the deferred work of all jobs runs once at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/io/MemoryBuffer.h"
#include "core/StreamFakes.h"
#include "core/entity/DataBase.h"
#include "core/entity/EntityFactory.h"
#include "core/entity/EntityPtrRemapper.h"
#include "core/entity/Serializer.h"
#include "core/parallel/Parallel.h"
#include "core/session/HalvoCore.h"
#include "support/FreshSession.h"
#include "support/SceneEntities.h"
#include "support/SceneModule.h"
#include "support/SessionJournal.h"

namespace Halvo::Testing {
namespace {

using Core::DataBase;
using Core::EntityPtrRemapper;
using Core::HalvoCore;
using Core::Serializer;

std::string recordOf(std::uint32_t id, std::uint32_t target)
{
    Node node;
    node.setId(id);
    node.target.id = target;
    Common::WriteBuffer buffer(64);
    Serializer serializer(buffer);
    node.saveTo(serializer, false);
    return buffer.toString();
}

TEST(EntityReadConcurrencyTest, ReadJobsSharingARemapperResolveEveryReference)
{
    constexpr std::uint32_t kCount = 1500;
    constexpr std::uint32_t kRecordsPerJob = 64;
    constexpr std::uint32_t kFailing = 700;
    for (bool deferred : {false, true}) {
        SCOPED_TRACE(deferred);
        runInFreshSession([&] {
            SceneModule scene;
            scene.load();
            DataBase& dataBase = HalvoCore::get()->getDataBase();
            dataBase.setAvailableUpdate(false);
            SceneFaults::get()->failReadOfId = kFailing;

            // Records in shuffled id order, each pointing at a random node: targets come before and
            // after their references, in the same job and in others.
            std::mt19937 random(12345);
            std::vector<std::uint32_t> order(kCount);
            for (std::uint32_t i = 0; i < kCount; ++i)
                order[i] = i + 1;
            std::shuffle(order.begin(), order.end(), random);
            std::vector<std::uint32_t> targetOf(kCount + 1);
            std::uniform_int_distribution<std::uint32_t> anyId(1, kCount);
            for (std::uint32_t id = 1; id <= kCount; ++id)
                targetOf[id] = anyId(random);

            EntityPtrRemapper remapper(false, deferred);
            BytesReader none("");
            Serializer main(none, &remapper);
            {
                Core::Parallel group;
                group.setKeepFirstFailure(true);
                for (std::uint32_t start = 0; start < kCount; start += kRecordsPerJob) {
                    std::string records;
                    std::uint32_t inJob = 0;
                    for (std::uint32_t i = start; i < std::min(start + kRecordsPerJob, kCount); ++i, ++inJob)
                        records += recordOf(order[i], targetOf[order[i]]);
                    group.addJob([records, inJob, &remapper, &main] {
                        BytesReader reader(records);
                        Serializer serializer(reader, &remapper);
                        for (std::uint32_t i = 0; i < inJob; ++i)
                            Core::readEntity(serializer);
                        serializer.movePendingCallbacksTo(main);
                    });
                }
                group.wait();
            }
            std::uint32_t referencesToFailed = 0;
            for (std::uint32_t id = 1; id <= kCount; ++id)
                referencesToFailed += (id != kFailing && targetOf[id] == kFailing) ? 1 : 0;
            if (!deferred) {
                // Only the references to the record that failed are left waiting.
                EXPECT_EQ(remapper.dump(), referencesToFailed);
            }
            SessionJournal::current().clear();
            main.runAfterDeserializeCallbacks();

            for (std::uint32_t id = 1; id <= kCount; ++id) {
                auto* node = static_cast<Node*>(dataBase.findEntity(id));
                if (id == kFailing) {
                    EXPECT_EQ(node, nullptr);
                    continue;
                }
                ASSERT_NE(node, nullptr) << id;
                const std::uint32_t expected = targetOf[id] == kFailing ? 0 : targetOf[id];
                EXPECT_EQ(node->target.id, expected) << id;
            }
            // One deferred note per node read, none for the failed one.
            EXPECT_EQ(SessionJournal::current().linesStartingWith("linked ").size(), std::size_t(kCount - 1));
            EXPECT_EQ(remapper.getWaitingCount(), 0u);

            SceneFaults::get()->failReadOfId = 0;
            dataBase.setAvailableUpdate(true);
            HalvoCore::get()->resetSession(false);
            scene.unload();
        });
    }
}

} // namespace
} // namespace Halvo::Testing
