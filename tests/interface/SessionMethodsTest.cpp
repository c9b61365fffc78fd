// The session's methods as a host calls them: session files, reset, the undo history, the
// progression stack and job groups.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/TemporaryDirectory.h"
#include "core/parallel/Progress.h"
#include "interface/InterfaceTestSupport.h"
#include "support/EventRecorder.h"
#include "support/InterfaceText.h"
#include "support/SceneEntities.h"
#include "support/SceneModule.h"

namespace Halvo::Testing {
namespace {

// Binary mode keeps the bytes free of newline translation. A file that cannot be opened gives an
// empty string, not an error.
std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Copies the texts in list order, so the undo and redo stacks can be compared with a plain vector.
// Each text ends at its first NUL.
std::vector<std::string> texts(const CoreI::List<CoreI::String>& list)
{
    std::vector<std::string> result;
    for (std::uint64_t i = 0; i < list.count; ++i)
        result.emplace_back(list.data[i].c_str());
    return result;
}

std::size_t publicCount()
{
    return Core::HalvoCore::get()->getDataBase().getAllEntities(false).size();
}

// Gives every test its own session with the Scene module loaded and a folder for files. The module
// is loaded in the constructor body, after all members exist, and unloaded in the destructor,
// before any of them goes.
class SessionMethodsTest : public ::testing::Test
{
protected:
    SessionMethodsTest() { scene.load(); }
    ~SessionMethodsTest() override
    {
        // The entities must go before the module that supplies their types is unloaded.
        Core::HalvoCore::get()->resetSession(false);
        scene.unload();
    }

    // Declared first because core refers into it and the module is loaded into it. Members are
    // destroyed in reverse order, so the session also outlives both the module and the folder.
    InterfaceSession session;
    CoreI::CoreInterface& core = session.object;
    SceneModule scene;
    TemporaryDirectory directory;
};

TEST_F(SessionMethodsTest, SaveWritesTheNameWithTheExtensionAndMakesItsDirectories)
{
    // The extension check is case-sensitive, so scene.HVO gains a second one. A backslash
    // separates directories just as a slash does.
    struct Case
    {
        const char* given;
        const char* written;
    } const cases[] = {
        {"scene", "scene.hvo"},
        {"scene.hvo", "scene.hvo"},
        {"scene.HVO", "scene.HVO.hvo"},
        {"a/b/c/scene.hvo", "a/b/c/scene.hvo"},
        {"x/y\\z/scene", "x/y/z/scene.hvo"},
    };
    Node::create();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        core.save((directory / c.given).c_str());
        // The table spells the file on disk with slashes, but the current file keeps the given
        // spelling: x/y\z/scene becomes x/y\z/scene.hvo. The lengths tell whether an extension was
        // added: 9 against 5 characters for scene, 9 against 9 for scene.hvo.
        const std::string written = directory / c.written;
        EXPECT_TRUE(std::filesystem::is_regular_file(written));
        // The current file is the path written, so loading it finds the file.
        EXPECT_EQ(std::string(core.getCurrentHalvoFile().c_str()), directory / std::string(c.given) +
                  (std::string(c.written).size() > std::string(c.given).size() ? ".hvo" : ""));
        EXPECT_FALSE(core.unsavedUserChanges());
        EXPECT_NO_THROW(core.load(core.getCurrentHalvoFile()));
        // Loading replaces the session's entities. If it added to them, the count would be 2 after
        // the first case.
        EXPECT_EQ(publicCount(), 1u);
    }
}

TEST_F(SessionMethodsTest, SaveResetLoadRoundTripKeepsEntitiesAndFlags)
{
    Node* first = Node::create();
    first->editContent("first", 3);
    Node::create()->editContent("second", 4);
    core.save((directory / "round").c_str());
    // Copied now, because the reset below empties the current file.
    const std::string path = core.getCurrentHalvoFile().c_str();

    core.resetSession();
    EXPECT_EQ(publicCount(), 0u);
    EXPECT_EQ(std::string(core.getCurrentHalvoFile().c_str()), "");
    EXPECT_FALSE(core.unsavedUserChanges());
    EXPECT_FALSE(core.isCurrentHalvoFileModified());

    core.load(path.c_str());
    std::vector<std::string> names;
    for (Core::Entity* entity : Core::HalvoCore::get()->getDataBase().getAllEntities(false)) {
        const Node* node = dynamic_cast<const Node*>(entity);
        ASSERT_NE(node, nullptr);
        names.push_back(node->name.get() + "/" + std::to_string(node->count.get()));
    }
    // The exact comparison also requires that the entities come back in the order of their
    // creation.
    EXPECT_EQ(names, (std::vector<std::string>{"first/3", "second/4"}));
    EXPECT_EQ(std::string(core.getCurrentHalvoFile().c_str()), path);
    EXPECT_FALSE(core.unsavedUserChanges());

    // A freshly loaded session counts as unmodified until something changes, and one new entity is
    // enough.
    Node::create();
    EXPECT_TRUE(core.unsavedUserChanges());
    EXPECT_EQ(core.unsavedUserChanges(), core.isCurrentHalvoFileModified());
}

TEST_F(SessionMethodsTest, FailedSaveLeavesFileCurrentFileAndFlagAsTheyWere)
{
    Node::create()->editContent("kept", 1);
    core.save((directory / "kept.hvo").c_str());
    const std::string path = directory / "kept.hvo";
    const std::string before = fileBytes(path);
    // This node exists only in memory. It sets the flag and gives the failing save something new
    // that must not reach the file.
    Node::create();
    ASSERT_TRUE(core.unsavedUserChanges());

    // The failure comes from inside the module's own writing, when the save is already under way,
    // and its message reaches the caller unchanged.
    scene.failIn("writeData");
    EXPECT_EQ(interfaceMessageOf([&] { core.save(path.c_str()); }), "writeData of Scene failed");
    scene.failIn("");

    // Equal bytes show that the earlier file was neither truncated nor partly overwritten.
    EXPECT_EQ(fileBytes(path), before);
    EXPECT_EQ(std::string(core.getCurrentHalvoFile().c_str()), path);
    EXPECT_TRUE(core.unsavedUserChanges());
}

TEST_F(SessionMethodsTest, LoadAddsNoExtensionAndReleasesTheProgressOnFailure)
{
    Node::create();
    core.save((directory / "plain").c_str());
    // Saving wrote plain.hvo, but loading takes the path literally, so plain is not found.
    EXPECT_NE(interfaceMessageOf([&] { core.load((directory / "plain").c_str()); }), kNothingRaised);
    // A root left behind by the failed load would stay on the session's progress stack and take
    // the steps of later work.
    EXPECT_EQ(Core::ProgressManager::get()->getRoot(), nullptr);
    EXPECT_EQ(interfaceMessageOf([&] { core.load((directory / "plain.hvo").c_str()); }), kNothingRaised);
    EXPECT_EQ(Core::ProgressManager::get()->getRoot(), nullptr);
}

// The same fixture with undo recording on. The base constructor runs first, so the session and the
// module are ready when undo is toggled.
class UndoMethodsTest : public SessionMethodsTest
{
protected:
    UndoMethodsTest() { core.toggleUndoRedo(); }

    // One recorded step that renames the node.
    void step(Node* node, const char* name, const char* userData)
    {
        // The name serves twice, as the title of the step and as the new name of the node, so the
        // node's name tells which step is in effect.
        core.startUndoRedoStep(name, userData);
        node->editContent(name, 0);
        core.endUndoRedoStep(false);
    }
};

TEST_F(UndoMethodsTest, UndoRedoAndUserDataByIndex)
{
    ASSERT_TRUE(Core::HalvoCore::get()->enableUndoRedo.get());
    Node* node = Node::create();
    step(node, "one", "data one");
    step(node, "two", "data two");
    // Newest first. Creating the node happened outside a step and leaves no entry.
    EXPECT_EQ(texts(core.getUndoStack()), (std::vector<std::string>{"two", "one"}));

    // Index 0 is the newest step. With two steps recorded, index 2 is the first past the end, and
    // such an index gives an empty text instead of an error.
    struct Case
    {
        unsigned index;
        const char* undoData;
    } const cases[] = {{0, "data two"}, {1, "data one"}, {2, ""}, {100, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(std::string(core.getUndoStepUserData(c.index).c_str()), c.undoData);
    }

    // The step moves to the redo stack with its user data, so the same text is now found there at
    // index 0.
    core.undo(1);
    EXPECT_EQ(node->name.get(), "one");
    EXPECT_EQ(texts(core.getRedoStack()), (std::vector<std::string>{"two"}));
    EXPECT_EQ(std::string(core.getRedoStepUserData(0).c_str()), "data two");
    EXPECT_EQ(std::string(core.getRedoStepUserData(1).c_str()), "");
    core.redo(1);
    EXPECT_EQ(node->name.get(), "two");

    // More steps asked than there are: those there are go back, then the error.
    EXPECT_EQ(interfaceMessageOf([&] { core.undo(5); }), "can't undo : empty stack");
    // The two steps were undone before the error was raised, so a failed call can still have
    // changed the session.
    EXPECT_EQ(core.getUndoStack().count, 0u);
}

TEST_F(UndoMethodsTest, NothingMovesWhileAStepRecordsOrWhenNoneIsOpen)
{
    Node* node = Node::create();
    step(node, "one", "");
    core.startUndoRedoStep("open", "");
    EXPECT_TRUE(core.hasRecordingStep());
    // While a step is open, undo and redo do nothing and raise nothing. A host can learn the
    // reason only from hasRecordingStep.
    EXPECT_EQ(interfaceMessageOf([&] { core.undo(1); }), kNothingRaised);
    EXPECT_EQ(interfaceMessageOf([&] { core.redo(1); }), kNothingRaised);
    EXPECT_EQ(node->name.get(), "one");
    // The open step recorded no change and was ended with true; it leaves no entry, as the last
    // check shows.
    core.endUndoRedoStep(true);
    EXPECT_FALSE(core.hasRecordingStep());
    // No open step: ending again ends nothing.
    EXPECT_EQ(interfaceMessageOf([&] { core.endUndoRedoStep(false); }), kNothingRaised);
    EXPECT_EQ(texts(core.getUndoStack()), (std::vector<std::string>{"one"}));
}

// What a host sees of an undo or redo: the progress percentages and the property changes, in order.
struct MoveJournal
{
    // Guards the appends in case callbacks arrive on several threads. The searches below take no
    // lock, so use them only after the move has returned.
    std::mutex mutex;
    std::vector<std::string> lines;

    void add(std::string line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(std::move(line));
    }
    // The user data given at registration is the journal itself, which lets a plain function reach
    // it.
    static void onProgress(void* data, const int& percent)
    {
        static_cast<MoveJournal*>(data)->add("progress " + std::to_string(percent));
    }
    static void onProperty(void* data, const unsigned&, const CoreI::String& property, const int&)
    {
        static_cast<MoveJournal*>(data)->add(std::string("property ") + property.c_str());
    }
    // The index of the first line equal to the text, or the number of lines.
    std::size_t first(const std::string& text) const
    {
        return static_cast<std::size_t>(std::find(lines.begin(), lines.end(), text) - lines.begin());
    }
    // Searches from the end and converts the reverse position: with five lines and the match at
    // index 3, rend() - found is 4, less one gives 3. Without a match it returns the number of
    // lines, as first does.
    std::size_t last(const std::string& text) const
    {
        const auto found = std::find(lines.rbegin(), lines.rend(), text);
        return found == lines.rend() ? lines.size() : static_cast<std::size_t>(lines.rend() - found - 1);
    }
};

// A move's progress has four stages, one step each, empty or not: it shows 100% only once its last
// stage, the property replay, is done.
TEST_F(UndoMethodsTest, AMoveShowsItsEndOnlyAfterItsLastStage)
{
    // Progress of the interface's own work is reported only from the process thread, so without
    // this the journal would hold no percentages.
    core.setCurrentThreadAsProcessThread();
    // Created before the step, so undoing the step resets its name and does not remove the entity.
    const unsigned kept = core.createEntity(Node::kType);
    // The step mixes a creation with a property change, so a move has entity work to do as well as
    // a property to replay.
    core.startUndoRedoStep("mixed", "");
    core.createEntity(Node::kType);
    core.setProperty(kept, "Name", "changed");
    core.endUndoRedoStep(false);

    MoveJournal journal;
    const unsigned progressId = core.addProgressChangedCallback(&MoveJournal::onProgress, &journal);
    const unsigned propertyId = core.addAfterEntityPropertyChangedCallback(&MoveJournal::onProperty, &journal);
    struct Case
    {
        const char* name;
        std::function<void()> move;
    };
    const Case cases[] = {{"undo", [&] { core.undo(1); }}, {"redo", [&] { core.redo(1); }}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        journal.lines.clear();
        c.move();
        // A missing line gives the number of lines as its index, so first make sure that the
        // property change was recorded at all.
        ASSERT_LT(journal.last("property Name"), journal.lines.size());
        EXPECT_GT(journal.first("progress 100"), journal.last("property Name"));
        // Percentages may repeat but not fall. The -1 that clears the bar is left out, and
        // substr(9) skips the word and its space: "progress 50" gives 50.
        int previous = -1;
        for (const std::string& line : journal.lines) {
            if (line.rfind("progress ", 0) == 0 && line != "progress -1") {
                const int percent = std::stoi(line.substr(9));
                EXPECT_GE(percent, previous) << line;
                previous = percent;
            }
        }
    }
    EXPECT_EQ(std::string(core.getProperty(kept, "Name").c_str()), "changed");
    // The callbacks hold a pointer to the local journal, so they must be removed before it goes
    // out of scope.
    core.removeProgressChangedCallback(progressId);
    core.removeAfterEntityPropertyChangedCallback(propertyId);
}

TEST_F(UndoMethodsTest, ToggleAndClear)
{
    Node* node = Node::create();
    step(node, "one", "");
    // Clearing drops the history but leaves recording on, which is why the next step is recorded
    // without another toggle.
    core.clearUndoRedo();
    EXPECT_TRUE(Core::HalvoCore::get()->enableUndoRedo.get());
    EXPECT_EQ(core.getUndoStack().count, 0u);

    step(node, "two", "");
    core.toggleUndoRedo();
    EXPECT_FALSE(Core::HalvoCore::get()->enableUndoRedo.get());
    // With undo off the call is ignored, unlike with undo on, where an empty stack raises an
    // error.
    EXPECT_EQ(interfaceMessageOf([&] { core.undo(1); }), kNothingRaised);
    core.toggleUndoRedo();
    EXPECT_TRUE(Core::HalvoCore::get()->enableUndoRedo.get());
    // The step recorded before the two toggles does not come back: switching off and on again
    // starts with an empty history.
    EXPECT_EQ(core.getUndoStack().count, 0u);
}

TEST_F(SessionMethodsTest, ProgressionStack)
{
    EXPECT_EQ(interfaceMessageOf([&] { core.popProgression(); }), "Progress stack is empty");
    EXPECT_EQ(interfaceMessageOf([&] { core.stepProgression(1); }), "Progress stack is empty");

    core.pushProgression(4, "outer");
    ASSERT_NE(Core::ProgressManager::get()->getRoot(), nullptr);
    core.stepProgression(2);
    // Two of the four steps of the outer level are half of the work, hence 50.
    EXPECT_EQ(Core::ProgressManager::get()->getLastPercent(), 50);
    core.pushProgression(2, "inner");
    core.popProgression();
    core.popProgression();
    // The root goes only with the outermost level, so both pops are needed.
    EXPECT_EQ(Core::ProgressManager::get()->getRoot(), nullptr);
    EXPECT_EQ(interfaceMessageOf([&] { core.popProgression(); }), "Progress stack is empty");
}

// The start and end of progress and its percent, in order.
std::vector<std::string> progressEvents(const EventRecorder& recorder)
{
    // Keeps just the events whose text starts with Progress, so that entity and other events do
    // not disturb the comparisons.
    std::vector<std::string> result;
    for (const std::string& text : recorder.texts())
        if (text.rfind("Progress", 0) == 0)
            result.push_back(text);
    return result;
}

TEST_F(SessionMethodsTest, ProgressionAndSaveReportFromTheProcessThreadOnly)
{
    EventRecorder recorder;
    // Not the process thread yet: the logged save reports nothing.
    core.save((directory / "quiet").c_str());
    // A progression pushed by the host is reported although no process thread is set; only the
    // save above had to stay quiet. One step of two gives 50, and the pop clears the bar with -1
    // before the end is reported.
    core.pushProgression(2, "steps");
    core.stepProgression(1);
    core.popProgression();
    EXPECT_EQ(progressEvents(recorder), (std::vector<std::string>{"ProgressStepStart(steps)", "ProgressChanged(50)",
                                                                  "ProgressChanged(-1)", "ProgressStepFinished()"}));
    // The console's 50-cell line at half way.
    EXPECT_NE(session.console.text().find("[" + std::string(25, '#') + std::string(25, '_') + "] 50 %\r"),
              std::string::npos);
    recorder.clear();
    core.setCurrentThreadAsProcessThread();
    core.save((directory / "loud").c_str());
    const std::vector<std::string> events = progressEvents(recorder);
    // Stops here if nothing was recorded, since front and back of an empty vector are undefined.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "ProgressStepStart(Saving project ...)");
    EXPECT_EQ(events.back(), "ProgressStepFinished()");
}

// A bar that is cleared before it is full tells the user the work stopped half way.
TEST_F(SessionMethodsTest, ASaveAndALoadEachShowTheirEndBeforeTheBarIsCleared)
{
    core.setCurrentThreadAsProcessThread();
    for (int i = 0; i < 3; ++i)
        Node::create();
    const std::string path = directory / "full.hvo";
    for (bool undo : {false, true}) {
        SCOPED_TRACE(undo ? "undo on" : "undo off");
        // Toggling flips the state, so it is done only when the state differs from the wanted one.
        if (Core::HalvoCore::get()->enableUndoRedo.get() != undo)
            core.toggleUndoRedo();
        // The order matters: the load reads the file that the save of the same round wrote.
        const std::pair<const char*, std::function<void()>> calls[] = {
            {"save", [&] { core.save(path.c_str()); }}, {"load", [&] { core.load(path.c_str()); }}};
        for (const auto& [name, call] : calls) {
            SCOPED_TRACE(name);
            EventRecorder recorder;
            call();
            const std::vector<std::string> events = progressEvents(recorder);
            // Searches backwards for the last clearing of the bar. The search after it goes on
            // towards the start, so it finds the percentage shown just before: for 50, 100, -1
            // that is 100.
            const auto cleared = std::find(events.rbegin(), events.rend(), "ProgressChanged(-1)");
            ASSERT_NE(cleared, events.rend());
            const auto shown = std::find_if(cleared + 1, events.rend(), [](const std::string& event) {
                return event.rfind("ProgressChanged(", 0) == 0;
            });
            ASSERT_NE(shown, events.rend());
            EXPECT_EQ(*shown, "ProgressChanged(100)");
        }
    }
}

TEST_F(SessionMethodsTest, ProgressionStacksBelongToTheirSession)
{
    core.pushProgression(1, "mine");
    // The other session gets its own thread, since a session is bound to the thread that uses it.
    // Its pop must find an empty stack although the first session has a level open.
    runOnNewThread([] {
        InterfaceSession other;
        EXPECT_EQ(interfaceMessageOf([&] { other.object.popProgression(); }), "Progress stack is empty");
    });
    // The failed pop of the other session must not have taken this level away.
    EXPECT_EQ(interfaceMessageOf([&] { core.popProgression(); }), kNothingRaised);
}

TEST_F(SessionMethodsTest, JobGroupsRunEveryJobAndCheckTheirHandles)
{
    for (bool progression : {false, true}) {
        SCOPED_TRACE(progression);
        // One counter per job, so a job that ran twice cannot hide one that never ran, as it could
        // in a shared sum.
        std::atomic<int> runs[2] = {{0}, {0}};
        void* group = core.parallelStart(progression, "jobs", 2);
        ASSERT_NE(group, nullptr);
        for (auto& counter : runs) {
            void* data = &counter;
            core.parallelAddJob(group, [](void* const& d) { ++*static_cast<std::atomic<int>*>(d); }, data);
        }
        core.parallelFinish(group);
        EXPECT_EQ(runs[0].load(), 1);
        EXPECT_EQ(runs[1].load(), 1);

        // Finished: the handle is refused from now on.
        EXPECT_EQ(interfaceMessageOf([&] { core.parallelAddJob(group, [](void* const&) {}, nullptr); }),
                  "invalid job group handle");
        EXPECT_EQ(interfaceMessageOf([&] { core.parallelFinish(group); }), "invalid job group handle");
    }
    // The address of a local variable stands for a handle that parallelStart never returned.
    // Finishing a null handle, by contrast, is accepted and does nothing.
    int stray = 0;
    EXPECT_EQ(interfaceMessageOf([&] { core.parallelAddJob(&stray, [](void* const&) {}, nullptr); }),
              "invalid job group handle");
    EXPECT_EQ(interfaceMessageOf([&] { core.parallelFinish(nullptr); }), kNothingRaised);
}

TEST_F(SessionMethodsTest, AFailingHostJobIsLoggedAndTheOthersRun)
{
    std::atomic<int> runs{0};
    void* group = core.parallelStart(false, "jobs", 3);
    // The exception is raised inside the job. It must neither stop the other two jobs nor come out
    // of parallelFinish.
    core.parallelAddJob(group, [](void* const&) { throw std::runtime_error("host job failed"); }, nullptr);
    for (int i = 0; i < 2; ++i)
        core.parallelAddJob(group, [](void* const& d) { ++*static_cast<std::atomic<int>*>(d); }, &runs);
    EXPECT_EQ(interfaceMessageOf([&] { core.parallelFinish(group); }), kNothingRaised);
    EXPECT_EQ(runs.load(), 2);
    bool logged = false;
    // The error is visible only in the printed lines: one of them must start with "0 " and contain
    // the message of the exception.
    for (const std::string& line : session.prints())
        logged = logged || (line.rfind("0 ", 0) == 0 && line.find("host job failed") != std::string::npos);
    EXPECT_TRUE(logged);
}

} // namespace
} // namespace Halvo::Testing
