// Undo-state exports of several sessions at once: each file gets its own number and holds its own
// session's records, with products made on the workers and freed on each export's consumer thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/TemporaryDirectory.h"
#include "common/ThreadTestSupport.h"
#include "common/io/MemoryBuffer.h"
#include "core/entity/Serializer.h"
#include "core/session/HalvoCore.h"
#include "core/undo/UndoRedoState.h"
#include "support/FreshSession.h"
#include "support/SceneEntities.h"
#include "support/SceneModule.h"

namespace Halvo::Testing {
namespace {

namespace fs = std::filesystem;

using Core::HalvoCore;
using Core::UndoRedoState;

// Gives the bytes expected in an export's file for this entity, by saving it to memory; the test
// compares them with the file at the offset the state reports.
std::string recordOf(Core::Entity& entity)
{
    Common::WriteBuffer buffer(256);
    Core::Serializer serializer(buffer);
    entity.saveTo(serializer, false);
    return buffer.toString();
}

TEST(UndoRedoStateConcurrencyTest, SessionsExportingAtOnceGetTheirOwnNumbersAndRecords)
{
    constexpr int kSessions = 4;
    constexpr int kRounds = 5;
    constexpr int kEntities = 300;
    // Counts one arrival per session thread, so it must match the number of threads started below.
    StartGate start(kSessions);
    std::mutex mutex;
    std::vector<std::string> paths;
    std::vector<std::thread> threads;
    // Sized before the threads start, and each thread writes only its own element, so it needs no
    // lock; the growing list of paths does.
    std::vector<std::string> failures(kSessions);
    for (int session = 0; session < kSessions; ++session) {
        threads.emplace_back([&, session] {
            runInFreshSession([&] {
                SceneModule scene;
                scene.load();
                UndoRedoState state;
                std::vector<Node*> nodes;
                for (int index = 0; index < kEntities; ++index) {
                    Node* node = Node::create();
                    // The session number in the name makes records differ even where two sessions
                    // give out the same ids.
                    node->name.set("session " + std::to_string(session) + " node " + std::to_string(index));
                    nodes.push_back(node);
                    state.createdIds.push_back(node->getId());
                }
                // The nodes are made before the gate, so that the exports overlap rather than the
                // setup.
                HVO_REQUIRE(start.arriveAndWait());
                for (int round = 0; round < kRounds; ++round) {
                    // The state keeps only its newest file.
                    Core::exportState(state);
                    // Taken only after the export, which would otherwise run one session at a
                    // time.
                    std::lock_guard<std::mutex> lock(mutex);
                    paths.push_back(state.getFilePath());
                }
                const std::string bytes = readTextFile(state.getFilePath());
                for (Node* node : nodes) {
                    const std::string record = recordOf(*node);
                    const std::optional<std::uint64_t> offset = state.findRecordOffset(node->getId());
                    // A file that ends inside the record also compares unequal, since compare
                    // stops at the end of the bytes.
                    if (!offset || bytes.compare(*offset, record.size(), record) != 0)
                        failures[session] = "record of " + std::to_string(node->getId());
                }
                if (fs::file_size(state.getFilePath()) != bytes.size())
                    failures[session] = "size";
                HalvoCore::get()->resetSession(false);
                scene.unload();
            });
        });
    }
    // After the joins, the results can be read without the lock.
    for (std::thread& thread : threads)
        thread.join();

    for (int session = 0; session < kSessions; ++session)
        EXPECT_EQ(failures[session], "") << session;
    std::set<std::string> numbers;
    // Only the file name counts: the sessions' directories differ, so full paths would hide a
    // number used twice. With 4 sessions of 5 rounds, one repeat leaves 19 names instead of 20.
    for (const std::string& path : paths)
        numbers.insert(fs::path(path).filename().string());
    EXPECT_EQ(numbers.size(), std::size_t(kSessions * kRounds));
}

} // namespace
} // namespace Halvo::Testing
