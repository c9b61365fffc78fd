/*
 * Checks the session core over its whole life: its initial state, module registry, reset, change
 * messages, temporary directory and release. Tests that need a core run inside a fresh session, so
 * that settings, registered modules and entity ids from one case do not reach the next. Recording
 * helpers stand in for modules, entities, consoles and message listeners, and the tests compare
 * what these noted with the expected order. Modules and entities are locals of the tests, so the
 * order in which they are registered, removed and destroyed matters.
 */
#include "core/session/HalvoCore.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/Exception.h"
#include "common/HalvoCommon.h"
#include "common/LogCapture.h"
#include "common/TemporaryDirectory.h"
#include "common/io/FileSystem.h"
#include "common/io/Process.h"
#include "common/thread/ThreadNumber.h"
#include "remote/RemoteConnection.h"
#include "support/CoreMessageRecorder.h"
#include "support/ErrorText.h"
#include "support/FreshSession.h"
#include "support/KeptNode.h"
#include "support/RecordingModule.h"
#include "support/SessionJournal.h"

namespace Halvo::Core {
namespace {

using Testing::CoreMessageRecorder;
using Testing::CurrentConsole;
using Testing::flagsText;
using Testing::KeptNode;
using Testing::RecordingConsole;
using Testing::RecordingModule;
using Testing::runInFreshSession;
using Testing::SessionJournal;
using Testing::TemporaryDirectory;

// The names of the modules, the core left out.
std::vector<std::string> namesWithoutCore(const std::vector<Module*>& modules)
{
    std::vector<std::string> names;
    for (Module* module : modules) {
        // Lets the order cases list only their own modules, wherever the core itself comes in the
        // result.
        if (module->getName() != "Core")
            names.push_back(module->getName());
    }
    return names;
}

TEST(HalvoCoreTest, NewCoreStartsWithItsSettingsAndMembers)
{
    runInFreshSession([] {
        HalvoCore* core = HalvoCore::get();
        EXPECT_EQ(core, HalvoCore::get());
        EXPECT_EQ(core->threadCount.get(), static_cast<std::int32_t>(Common::getProcessorCount()));
        EXPECT_EQ(core->undoRedoStackSize.get(), 15);
        for (const bool value : {core->enableDebugLog.get(), core->enableUndoRedo.get(), core->enableAnalytics.get(),
                                 core->deterministicMode.get(), core->enableOocMode.get(),
                                 core->interactiveMode.get()})
            EXPECT_FALSE(value);
        EXPECT_EQ(core->getName(), "Core");
        EXPECT_EQ(core->asModule(), core);
        EXPECT_EQ(core->asEntity(), nullptr);
        EXPECT_EQ(core->getCurrentFile(), "");
        EXPECT_FALSE(core->isModified());
        EXPECT_FALSE(core->isLoading());
        EXPECT_FALSE(core->isResetting());
        EXPECT_FALSE(core->isUnsafeMode());
        // Stays at -1 until a thread is set with setCurrentThreadAsProcessThread.
        EXPECT_EQ(core->getProcessThread(), -1);
        // The session id is appended to the root as it is, with no separator put in between.
        EXPECT_EQ(core->getTempDirectoryPath(), Common::getTemporaryRoot() + core->getSessionId());
        EXPECT_FALSE(core->isRemote());
        EXPECT_NE(core->getMetering(), nullptr);
        EXPECT_FALSE(core->getUndoRedoManager().isEnabled());
        EXPECT_TRUE(core->getDataBase().isAvailableUpdate());
        EXPECT_FALSE(core->getOutOfCoreStore().isOpen());
        EXPECT_EQ(core->getGuizmoProvider().getGuizmo(nullptr), nullptr);
        // The init step: the core is loaded and its console is the session's.
        EXPECT_EQ(core->getLoadedModules(), std::vector<Module*>{core});
        EXPECT_EQ(Common::HalvoCommon::get()->getConsole(), &core->getConsole());
    });
}

TEST(HalvoCoreTest, ConstantsOfTheBuild)
{
    // Has to be changed together with the version the core reports.
    EXPECT_EQ(HalvoCore::getVersion(), "2024.3.0.2");
    EXPECT_FALSE(HalvoCore::getHalvoWebsiteURL().empty());
    EXPECT_EQ(HalvoCore::getProgramDirectory(), Common::getDirectoryName(Common::getProgramPath()));
}

TEST(HalvoCoreTest, FindModuleComparesNamesExactly)
{
    runInFreshSession([] {
        HalvoCore* core = HalvoCore::get();
        RecordingModule scene("Scene");
        core->addModule(&scene);
        // Adding the same module again has no effect: the count below is two, the core and Scene,
        // and a single removal is enough to make Scene unknown.
        core->addModule(&scene);
        EXPECT_EQ(core->getLoadedModules().size(), 2u);
        EXPECT_EQ(core->findModule("Core"), core);
        EXPECT_EQ(core->findModule("Scene"), &scene);
        // Case and trailing blanks count, and an empty name finds nothing.
        for (const char* missing : {"core", "CORE", "Scene ", ""})
            EXPECT_EQ(core->findModule(missing), nullptr) << missing;
        core->removeLoadedModule(&scene);
        EXPECT_EQ(core->findModule("Scene"), nullptr);
    });
}

// The expected orders follow a depth-first walk that lists a module after its dependencies and
// visits each one once. In the diamond, M0 leads to M1 and on to M3, so M3 and M1 are listed; then
// M2 follows, whose dependency M3 is already there, and M0 comes last.
TEST(HalvoCoreTest, ModulesInDependencyOrder)
{
    struct Case
    {
        const char* name;
        int loaded; // modules M0 .. M(loaded - 1) are loaded; U never is
        std::vector<std::vector<int>> dependencies; // per module, by index; -1 is U
        std::vector<std::string> order;
    };
    // In the last case M0 leads to M2 and M2 to M1. M1 depends on M2, which has been reached
    // already, so the walk turns back there and lists M1, M2 and M0.
    const Case cases[] = {
        {"independent modules keep the set's order", 3, {{}, {}, {}}, {"M0", "M1", "M2"}},
        {"a dependency at a higher address comes first", 2, {{1}, {}}, {"M1", "M0"}},
        {"a dependency at a lower address stays first", 2, {{}, {0}}, {"M0", "M1"}},
        {"chain", 3, {{1}, {2}, {}}, {"M2", "M1", "M0"}},
        {"diamond", 4, {{1, 2}, {3}, {3}, {}}, {"M3", "M1", "M2", "M0"}},
        {"a dependency that is not loaded is listed", 1, {{-1}}, {"U", "M0"}},
        {"cycle: the module reached first comes last", 2, {{1}, {0}}, {"M1", "M0"}},
        {"cycle entered from its second module", 3, {{2}, {2}, {1}}, {"M1", "M2", "M0"}},
    };
    runInFreshSession([&] {
        HalvoCore* core = HalvoCore::get();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // One array: the modules' addresses increase with their index.
            RecordingModule modules[] = {RecordingModule("M0"), RecordingModule("M1"), RecordingModule("M2"),
                                         RecordingModule("M3")};
            // Never added to the core, so it can enter the result only as a dependency of a loaded
            // module.
            RecordingModule unloaded("U");
            // Runs over the dependency lists, which may be fewer than the four modules; the
            // remaining modules are not loaded in that case.
            for (std::size_t i = 0; i < c.dependencies.size(); ++i) {
                std::vector<Module*> dependencies;
                for (int index : c.dependencies[i])
                    dependencies.push_back(index < 0 ? static_cast<Module*>(&unloaded) : &modules[index]);
                modules[i].setDependencies(std::move(dependencies));
            }
            for (int i = 0; i < c.loaded; ++i)
                core->addModule(&modules[i]);
            // The result is a list of pointers into the array above, so it has to be read before
            // this pass of the loop ends.
            EXPECT_EQ(namesWithoutCore(core->getModulesInDependencyOrder()), c.order);
            // The core outlives the modules of this case, so they must leave it before the array
            // is destroyed. Otherwise the next case would walk over dangling pointers.
            for (int i = 0; i < c.loaded; ++i)
                core->removeLoadedModule(&modules[i]);
        }
    });
}

// The beforeReset hooks run from dependents to dependencies and the afterReset hooks the other way
// round. As A depends on B, A hears of the reset while B is still untouched, and B is ready again
// before A is told. Without notify the journal ends with the destruction: the afterReset hooks and
// message 1 are left out.
TEST(HalvoCoreTest, ResetRunsTheHooksAroundTheDestruction)
{
    struct Case
    {
        bool notify;
        std::vector<std::string> journal;
    };
    const Case cases[] = {
        {false, {"beforeReset A", "beforeReset B", "message 0", "destroy 1 (0,0,1)"}},
        {true, {"beforeReset A", "beforeReset B", "message 0", "destroy 1 (0,0,1)", "afterReset B", "afterReset A",
                "message 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notify);
        runInFreshSession([&] {
            HalvoCore* core = HalvoCore::get();
            // A depends on B and lies at the higher address, so the set alone would visit B first.
            RecordingModule modules[] = {RecordingModule("B"), RecordingModule("A")};
            RecordingModule& b = modules[0];
            RecordingModule& a = modules[1];
            a.setDependencies({&b});
            // Looks at the core from inside the reset. By the time of A's beforeReset the
            // resetting flag is up, and undo and database updates are already off.
            a.during = [&](const std::string& hook) {
                if (hook != "beforeReset")
                    return;
                EXPECT_TRUE(core->isResetting());
                EXPECT_FALSE(core->getUndoRedoManager().isEnabled());
                EXPECT_FALSE(core->getDataBase().isAvailableUpdate());
            };
            a.load();
            b.load();
            // The setting and the state of the manager are separate values, so both are switched
            // on. The reset has to turn the manager off and later on again.
            core->enableUndoRedo.set(true);
            core->getUndoRedoManager().setEnabled(true);
            KeptNode entity;
            entity.enter();
            core->setCurrentFile("session.hvo");
            core->setModified();
            CoreMessageRecorder recorder(*core);
            // Empties the journal after the set-up, so that the expected lines cover the reset
            // alone.
            SessionJournal::current().clear();

            core->resetSession(c.notify);

            EXPECT_EQ(SessionJournal::current().lines(), c.journal);
            // The entity can still be read after its destruction by the core because the test owns
            // it.
            EXPECT_EQ(flagsText(entity.flags()), "(0,0,1)");
            EXPECT_FALSE(core->isResetting());
            EXPECT_TRUE(core->getDataBase().isAvailableUpdate());
            EXPECT_TRUE(core->getUndoRedoManager().isEnabled());
            // The reset leaves the current file to its caller.
            EXPECT_EQ(core->getCurrentFile(), "session.hvo");
            // A reset does not count as setting a file, so the modified flag stays up as well.
            EXPECT_TRUE(core->isModified());
            // Ids start over after a reset: the destroyed entity had id 1, and the first new one
            // gets 1 again.
            KeptNode next;
            EXPECT_EQ(next.enter().getId(), 1u);
            a.unload();
            b.unload();
        });
    }
}

// The reset puts back the value it found instead of simply switching updates on at its end.
TEST(HalvoCoreTest, ResetKeepsAvailableUpdateOffWhenItWasOff)
{
    runInFreshSession([] {
        HalvoCore* core = HalvoCore::get();
        core->getDataBase().setAvailableUpdate(false);
        core->resetSession(true);
        EXPECT_FALSE(core->getDataBase().isAvailableUpdate());
    });
}

// Lets a hook throw before or after the destruction. In both places the exception has to reach the
// caller, with the resetting flag down and updates and undo restored first.
TEST(HalvoCoreTest, FailedResetRestoresTheSessionAndRethrows)
{
    struct Case
    {
        const char* name;
        bool failBefore;
        bool enableUndoRedo;
    };
    const Case cases[] = {
        {"before reset, undo on", true, true},
        {"before reset, undo off", true, false},
        {"after reset, undo on", false, true},
        {"after reset, undo off", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runInFreshSession([&] {
            HalvoCore* core = HalvoCore::get();
            RecordingModule module("Failing");
            module.load();
            const std::string hook = c.failBefore ? "beforeReset" : "afterReset";
            module.failIn(hook);
            core->enableUndoRedo.set(c.enableUndoRedo);
            // Starts the manager in the opposite state to the setting, which shows where the
            // restored value comes from. With the setting on, the manager begins off and must be
            // on afterwards, so it follows the setting and not its earlier state.
            core->getUndoRedoManager().setEnabled(!c.enableUndoRedo);

            EXPECT_EQ(Halvo::Testing::messageOf([&] { core->resetSession(true); }), hook + " of Failing failed");

            EXPECT_FALSE(core->isResetting());
            EXPECT_TRUE(core->getDataBase().isAvailableUpdate());
            EXPECT_EQ(core->getUndoRedoManager().isEnabled(), c.enableUndoRedo);
            module.unload();
        });
    }
}

// The steps share one core and build on each other, so their order matters and each list of codes
// includes the messages of the earlier steps. Code 2 is sent both when a file is set and at the
// first change after that; later changes add nothing.
TEST(HalvoCoreTest, OnlyTheFirstChangeAfterSettingTheFileIsAnnounced)
{
    runInFreshSession([] {
        HalvoCore* core = HalvoCore::get();
        CoreMessageRecorder recorder(*core);
        // Entities stay registered while later steps add more. A deque grows at its end without
        // moving the elements it already has, which a vector would not promise.
        std::deque<KeptNode> entities;
        struct Step
        {
            const char* name;
            std::function<void()> action;
            std::vector<std::int32_t> codes; // all messages so far
            bool modified;
        };
        // Setting the file adds a message and clears the flag, even when the name stays the same.
        // Registering a public entity counts as a change, while a hidden one, entered with true,
        // leaves both codes and flag alone.
        const Step steps[] = {
            {"first change", [&] { core->setModified(); }, {2}, true},
            {"second change", [&] { core->setModified(); }, {2}, true},
            {"public entity registered", [&] { entities.emplace_back().enter(); }, {2}, true},
            {"file set", [&] { core->setCurrentFile("a.hvo"); }, {2, 2}, false},
            {"hidden entity registered", [&] { entities.emplace_back().enter(true); }, {2, 2}, false},
            {"change after the file was set", [&] { core->setModified(); }, {2, 2, 2}, true},
            {"same file set again", [&] { core->setCurrentFile(core->getCurrentFile()); }, {2, 2, 2, 2}, false},
            {"public entity registered first", [&] { entities.emplace_back().enter(); }, {2, 2, 2, 2, 2}, true},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            step.action();
            EXPECT_EQ(recorder.codes(), step.codes);
            EXPECT_EQ(core->isModified(), step.modified);
        }
        EXPECT_EQ(core->getCurrentFile(), "a.hvo");
    });
}

TEST(HalvoCoreTest, NotifyLoadedEmitsMessageOne)
{
    // The undo setting must make no difference: either way message 1 is the only one sent.
    for (const bool undo : {false, true}) {
        SCOPED_TRACE(undo);
        runInFreshSession([&] {
            HalvoCore* core = HalvoCore::get();
            core->enableUndoRedo.set(undo);
            CoreMessageRecorder recorder(*core);
            core->notifyLoaded();
            EXPECT_EQ(recorder.codes(), std::vector<std::int32_t>{1});
        });
    }
}

// A new core has no connection. Being remote follows from having one installed, and installing
// null makes the core local again.
TEST(HalvoCoreTest, RemoteConnectionOnlyThroughTheSeam)
{
    runInFreshSession([] {
        HalvoCore* core = HalvoCore::get();
        EXPECT_EQ(core->remoteConnection(), nullptr);
        auto connection = std::make_shared<RemoteConnection>();
        RemoteConnectionSeam::install(*core, connection);
        EXPECT_TRUE(core->isRemote());
        EXPECT_EQ(core->remoteConnection(), connection);
        RemoteConnectionSeam::install(*core, nullptr);
        EXPECT_FALSE(core->isRemote());
    });
}

TEST(HalvoCoreTest, ProcessThreadIsTheCallingThreadsNumber)
{
    runInFreshSession([] {
        HalvoCore* core = HalvoCore::get();
        core->setCurrentThreadAsProcessThread();
        // The number is compared on the thread that made the call, since another thread would have
        // a different one.
        EXPECT_EQ(core->getProcessThread(), Common::threadNumber());
    });
}

TEST(HalvoCoreTest, RemoveTempDirectory)
{
    TemporaryDirectory root;
    struct Case
    {
        const char* name;
        std::string path;
        bool existsAfter;
    };
    // A tree with files on two levels and an empty subdirectory, so removing it has to go through
    // the contents as well.
    const std::string full = root / "full";
    std::filesystem::create_directories(full + "/undo/deeper");
    Testing::writeTextFile(full + "/undo/1", "state");
    Testing::writeTextFile(full + "/ooc.db", "store");
    const Case cases[] = {
        {"empty path", "", false},
        {"missing directory", root / "missing", false},
        {"directory with content", full, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runInFreshSession([&] {
            HalvoCore* core = HalvoCore::get();
            RecordingConsole console;
            // Makes the recording console the current one for this scope, so that anything
            // reported during the removal is caught.
            CurrentConsole current(console);
            core->setTempDirectory(c.path);
            core->removeTempDirectory();
            // An empty path is left out of the check, as there is no directory to look for. That
            // case only has to stay silent, as does the missing directory, which is not treated as
            // an error.
            EXPECT_FALSE(!c.path.empty() && std::filesystem::exists(c.path));
            EXPECT_TRUE(console.recorded().empty());
        });
    }
}

TEST(HalvoCoreTest, RemoveTempDirectoryReportsAFailureAndRaisesNothing)
{
    runInFreshSession([] {
        HalvoCore* core = HalvoCore::get();
        RecordingConsole console;
        CurrentConsole current(console);
        // Entries of the process file system cannot be removed, not even by the superuser.
        core->setTempDirectory("/proc/self/fdinfo");
        EXPECT_NO_THROW(core->removeTempDirectory());
        const auto lines = console.recorded();
        // Stops here if the count is wrong, because the checks below index the first line.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].first, 0);
        EXPECT_NE(lines[0].second.find("error while removing"), std::string::npos) << lines[0].second;
        EXPECT_EQ(lines[0].second.back(), '\n');
    });
}

// Fills the session with everything a release has to clear: a log file, an open store, public and
// hidden entities, a module, a message listener and undo. Afterwards it checks each leftover and
// that the session can be used again.
TEST(HalvoCoreTest, ReleaseEmptiesTheSessionAndLeavesNothingBehind)
{
    TemporaryDirectory root;
    const std::string sessionDirectory = root / "session";
    const std::string logPath = root / "log/session.log";
    std::filesystem::create_directories(sessionDirectory + "/undo");
    runInFreshSession([&] {
        HalvoCore* core = HalvoCore::get();
        Common::HalvoCommon* common = Common::HalvoCommon::get();
        common->setLogFile(logPath, false);
        core->setTempDirectory(sessionDirectory);
        // The store puts its ooc.db into the session directory, so the release has to deal with an
        // open store as well as with the directory.
        core->getOutOfCoreStore().open(sessionDirectory);
        ASSERT_TRUE(std::filesystem::exists(sessionDirectory + "/ooc.db"));
        std::deque<KeptNode> entities(3);
        entities[0].enter();
        entities[1].enter(true);
        entities[2].enter();
        // Added, not loaded: load() would have it leave the released core again at its end.
        RecordingModule module("Scene");
        core->addModule(&module);
        auto recorder = std::make_unique<CoreMessageRecorder>(*core);
        core->enableUndoRedo.set(true);
        core->getUndoRedoManager().setEnabled(true);

        // Kept only to compare addresses. After the release the pointer must not be followed, as
        // the console belonged to the core.
        const Common::Console* coreConsole = &core->getConsole();
        core->release();

        // Counts the destructions, so an entity that was missed or destroyed twice fails here. The
        // hidden entity is held to the same rule as the public ones.
        for (const KeptNode& entity : entities) {
            EXPECT_EQ(entity.destroyed(), 1);
            EXPECT_EQ(flagsText(entity.flags()), "(0,0,1)");
        }
        // The recorder outlives the core it listened to, so the release has to detach it.
        EXPECT_FALSE(recorder->isAttached());
        EXPECT_FALSE(std::filesystem::exists(sessionDirectory));
        EXPECT_NE(common->getConsole(), coreConsole);
        // Nothing was reported, also after the release step's own flush.
        common->flushLogFiles();
        EXPECT_EQ(Testing::readTextFile(logPath), "");

        // The next use builds a new core with a fresh registry.
        HalvoCore* next = HalvoCore::get();
        EXPECT_EQ(next->findModule("Core"), next);
        // The test never removed Scene itself, so its absence shows that the new core did not take
        // over the old registry.
        EXPECT_EQ(next->findModule("Scene"), nullptr);
        EXPECT_EQ(common->getConsole(), &next->getConsole());
        KeptNode fresh;
        EXPECT_EQ(fresh.enter().getId(), 1u);
    });
}

} // namespace
} // namespace Halvo::Core
