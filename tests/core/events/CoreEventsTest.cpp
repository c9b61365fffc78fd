// The events that the core itself fires: reset, current file, release, console and property changes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "HalvoCore/interface/Callbacks.h"
#include "HalvoCore/interface/String.h"
#include "HalvoCore/interface/Verbose.h"
#include "common/LogCapture.h"
#include "common/TemporaryDirectory.h"
#include "common/io/Process.h"
#include "core/TestOwners.h"
#include "core/events/CoreEventManager.h"
#include "core/property/PropertyDeclaration.h"
#include "core/session/CoreConsole.h"
#include "core/session/HalvoCore.h"
#include "core/session/Module.h"
#include "support/EventProbe.h"
#include "support/EventRecorder.h"
#include "support/FreshSession.h"
#include "support/KeptNode.h"

namespace Halvo::Core {
namespace {

using Testing::CapturedStream;
using Testing::EventProbe;
using Testing::EventRecorder;
using Testing::KeptNode;
using Testing::OptionalLevel;
using Testing::OptionalLevelTool;
using Testing::runInFreshSession;
using Testing::TemporaryDirectory;

using Texts = std::vector<std::string>;

// An entity with a plain property (the node's Count) and one that can be unset.
class PropertyEntity : public KeptNode
{
public:
    // Both properties are offered under the names the tests look up with findProperty: "Count"
    // from the node's own count and "Level" from the optional field below.
    void listProperties(std::vector<PropertyContainer>& out, bool) override
    {
        out.push_back(describeProperty(this, count));
        // The shared tool works on the field's raw storage, which is how Level can be unset as
        // well as set.
        out.push_back(OptionalLevelTool::instance().describe(this, level.storage(), false));
    }

    OptionalLevel level;
};

// A module with one integer property. The name it returns is the one the event texts carry, as in
// "BeforeModulePropertyChanged(Settings, Depth)".
class SettingsModule : public Module
{
public:
    HVO_DECLARE_PROPERTY(Depth, Integer, 2, "1", "", true);

    std::string getName() const override { return "Settings"; }
    void listProperties(std::vector<PropertyContainer>& out, bool) override
    {
        out.push_back(describeProperty(this, depth));
    }

    // Starts at the declared default of 1, so the first "2" or "3" that a test sets is a real
    // change and fires the events.
    _DepthProperty depth{1};
};

// Each row runs in its own fresh session, so the callbacks and the node of the first row cannot
// add to the counts of the second.
TEST(CoreEventsTest, ResetAnnouncesItsStartAndOnlyWithNotifyItsEnd)
{
    struct Case
    {
        bool notify;
        Texts events;
    };
    const Case cases[] = {
        {false, {"BeforeSessionReset()"}},
        {true, {"BeforeSessionReset()", "OnSessionReset()"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notify);
        runInFreshSession([&] {
            HalvoCore* core = HalvoCore::get();
            CoreEventManager* manager = CoreEventManager::get();
            // The node lives on the stack, so its destroyed() counter can still be read after the
            // reset has taken it out of the database.
            KeptNode entity;
            entity.enter();
            EventRecorder recorder;
            // The entities are still there at the start and gone at the end.
            Texts seen;
            // Counts when called, not when defined: each callback reports the size of the database
            // at the moment it runs.
            const auto entities = [&] { return std::to_string(core->getDataBase().getAllEntities(true).size()); };
            // Both probes are registered in both rows. Without notify, the missing "after" entry
            // therefore shows that the end callback was not called, not that nobody listened.
            manager->addBeforeSessionResetCallback(std::make_unique<EventProbe<BeforeSessionResetCallback>>(
                                                       [&] { seen.push_back("before " + entities()); }),
                                                   nullptr);
            manager->addOnSessionResetCallback(
                std::make_unique<EventProbe<OnSessionResetCallback>>([&] { seen.push_back("after " + entities()); }),
                nullptr);

            core->resetSession(c.notify);

            EXPECT_EQ(recorder.texts(), c.events);
            const Texts expected = c.notify ? Texts{"before 1", "after 0"} : Texts{"before 1"};
            EXPECT_EQ(seen, expected);
            // Holds for both rows: the reset empties the session whether or not it announces its
            // end.
            EXPECT_EQ(entity.destroyed(), 1);
        });
    }
}

// The steps share one session and build on each other, so their order matters. The event fires
// each time the file is set, even to the same name, and once more when an unmodified session is
// first changed.
TEST(CoreEventsTest, CurrentFileChangedOnSettingTheFileAndOnTheFirstChangeAfterIt)
{
    runInFreshSession([] {
        HalvoCore* core = HalvoCore::get();
        PropertyEntity visible;
        visible.enter();
        PropertyEntity hidden;
        // Entered with true, this node's changes do not count as changes to the file: the fifth
        // step leaves the count at 2.
        hidden.enter(true);
        // Set before the recorder exists, so its own event is not counted, and it leaves the
        // session unmodified so that the first step can fire.
        core->setCurrentFile("start.hvo");
        EventRecorder recorder;
        // Counts this one kind over the whole recording, because the property changes below also
        // record events of their own.
        const auto fired = [&] {
            int count = 0;
            for (const auto& event : recorder.events())
                count += (event.kind == "CurrentFileChanged");
            return count;
        };
        struct Step
        {
            const char* name;
            std::function<void()> action;
            int fired; // so far
        };
        int value = 0;
        // The value grows with every call, since setting an equal value would change nothing and
        // fire nothing. A failed assertion leaves only this lambda; the remaining steps still run.
        const auto change = [&](PropertyEntity& entity) {
            ASSERT_TRUE(entity.findProperty("Count").setValue(std::to_string(++value), true, false));
        };
        // Setting "a.hvo" brings the count to 2 and clears the modified state. The hidden change
        // keeps it clear, so the next public change gives 3 and the one after it nothing. Setting
        // the same file again gives 4 and clears the state once more, so the last change gives 5.
        const Step steps[] = {
            {"first change", [&] { core->setModified(); }, 1},
            {"second change", [&] { core->setModified(); }, 1},
            {"public entity changed while modified", [&] { change(visible); }, 1},
            {"file set", [&] { core->setCurrentFile("a.hvo"); }, 2},
            {"hidden entity changed", [&] { change(hidden); }, 2},
            {"public entity changed first", [&] { change(visible); }, 3},
            {"public entity changed again", [&] { change(visible); }, 3},
            {"same file set again", [&] { core->setCurrentFile("a.hvo"); }, 4},
            {"change after that", [&] { core->setModified(); }, 5},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            step.action();
            EXPECT_EQ(fired(), step.fired);
        }
    });
}

TEST(CoreEventsTest, AtExitFiresOnceWhenTheCoreIsReleased)
{
    TemporaryDirectory root;
    // A directory below the temporary root, so that release can remove it while the root stays
    // with its own guard.
    const std::string directory = root / "session";
    std::filesystem::create_directories(directory);
    runInFreshSession([&] {
        HalvoCore* core = HalvoCore::get();
        core->setTempDirectory(directory);
        KeptNode entity;
        entity.enter();
        {
            EventRecorder recorder;
            Texts seen;
            // The probe notes the state at the moment of the event, which pins the order inside
            // release. The bool from exists() becomes "1" or "0" in the text.
            CoreEventManager::get()->addAtExitCallback(std::make_unique<EventProbe<AtExitCallback>>([&] {
                                                           // After the entities, before the directory.
                                                           seen.push_back("destroyed " +
                                                                          std::to_string(entity.destroyed()));
                                                           seen.push_back("directory " +
                                                                          std::to_string(std::filesystem::exists(
                                                                              directory)));
                                                       }),
                                                       nullptr);

            core->release();

            // The list is compared whole, so it also shows that release destroys the entities
            // without firing the reset events.
            EXPECT_EQ(recorder.texts(), Texts{"AtExit()"});
            // The inner parentheses are needed: without them the macro would take the comma in the
            // braces as a separator between its arguments.
            EXPECT_EQ(seen, (Texts{"destroyed 1", "directory 1"}));
            EXPECT_FALSE(std::filesystem::exists(directory));
        }
    });
}

// Levels 3, 4 and 6 are printed without reaching the callback; the other levels from 0 to 8 do
// both, callback first.
TEST(CoreEventsTest, ConsoleMessagesReachTheCallbacksBeforeTheyArePrinted)
{
    struct Case
    {
        int level;
        bool forwarded;
    };
    const Case cases[] = {
        {0, true}, {1, true}, {2, true}, {3, false}, {4, false}, {5, true}, {6, false}, {7, true}, {8, true},
    };
    runInFreshSession([&] {
        // The callback captures nothing and gets this struct through its user data. It is
        // registered once for all rows, so each row points output at its own stream and empties
        // calls before printing.
        struct Seen
        {
            CapturedStream* output = nullptr;
            Texts calls;
        };
        Seen seen;
        CoreEventManager::get()->addOnConsoleMessageCallback(
            std::make_unique<CPPOnConsoleMessageCallback>(
                [](void* userData, const CoreI::String& text, const CoreI::Verbose& level) {
                    Seen& seen = *static_cast<Seen*>(userData);
                    // Reads the captured output from inside the callback. Had the message been
                    // printed first, the quotes would hold its text instead of nothing.
                    seen.calls.push_back(std::string(text.c_str()) + " at " + std::to_string(level) +
                                         ", printed so far: \"" + seen.output->text() + "\"");
                }),
            &seen);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.level);
            CapturedStream output;
            seen.output = &output;
            seen.calls.clear();
            // This console is built by hand, yet its messages reach the callback, because that is
            // registered with the event manager and not with a console.
            CoreConsole console(stdin, output.get());
            // The percent sign checks that the text is passed on as it is: used as a printf
            // format, "% o" would be read as a conversion.
            const std::string text = "100% of level " + std::to_string(c.level) + "\n";

            console.print(text, c.level);

            const std::string call = text + " at " + std::to_string(c.level) + ", printed so far: \"\"";
            const Texts expected = c.forwarded ? Texts{call} : Texts{};
            EXPECT_EQ(seen.calls, expected);
            EXPECT_EQ(output.text(), text);
        }
    });
}

// The rows share one entity and one module and run in order. "The same value" needs the 3 or 2 set
// by the row before it, and the unset row needs the 6 that Level got just before.
TEST(CoreEventsTest, PropertyChangesAreAnnouncedBeforeAndAfter)
{
    struct Case
    {
        const char* name;
        const char* owner; // "entity", "module" or "core"
        const char* property;
        std::function<void(const PropertyContainer&)> change;
        Texts events; // "%d" stands for the entity's id
    };
    // The text is captured by value because the returned function outlives this call. The result
    // of setValue is ignored, since some rows pass a text that is refused.
    const auto set = [](std::string text) {
        return [text](const PropertyContainer& property) { property.setValue(text, true, false); };
    };
    // Past the bound, whatever the processor count.
    const std::string tooManyThreads =
        std::to_string(std::max<std::int64_t>(HalvoCore::kThreadCountLimit, Common::getProcessorCount()) + 1);
    // A refused or equal value fires neither event. Level shows the case in between: it starts
    // unset, so "5" fires the first event, but the property stays unset and the second never
    // comes. "6" then fires both.
    const Case cases[] = {
        {"entity: a new value", "entity", "Count", set("3"),
         {"BeforeEntityPropertyChanged(%d, Count)", "AfterEntityPropertyChanged(%d, Count, 12000)"}},
        {"entity: the same value", "entity", "Count", set("3"), {}},
        {"entity: a text that is no value", "entity", "Count", set("three"), {}},
        // The property keeps its unset state: nothing changed after all.
        {"entity: an unset property given its default text", "entity", "Level", set("5"),
         {"BeforeEntityPropertyChanged(%d, Level)"}},
        {"entity: an unset property given another value", "entity", "Level", set("6"),
         {"BeforeEntityPropertyChanged(%d, Level)", "AfterEntityPropertyChanged(%d, Level, 12000)"}},
        {"entity: unset", "entity", "Level", [](const PropertyContainer& property) { property.unset(); },
         {"BeforeEntityPropertyChanged(%d, Level)", "AfterEntityPropertyChanged(%d, Level, 12000)"}},
        {"module: a new value", "module", "Depth", set("2"),
         {"BeforeModulePropertyChanged(Settings, Depth)", "AfterModulePropertyChanged(Settings, Depth)"}},
        {"module: the same value", "module", "Depth", set("2"), {}},
        {"module: a text that is no value", "module", "Depth", set("0x10"), {}},
        {"core module: a setting", "core", "EnableAnalytics", set("True"),
         {"BeforeModulePropertyChanged(Core, EnableAnalytics)", "AfterModulePropertyChanged(Core, EnableAnalytics)"}},
        {"core module: a refused setting", "core", "ThreadCount", set(tooManyThreads), {}},
    };
    runInFreshSession([&] {
        HalvoCore* core = HalvoCore::get();
        PropertyEntity entity;
        entity.enter();
        SettingsModule module;
        core->setModified(); // no CurrentFileChanged among the events below
        EventRecorder recorder;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // The recorder serves all rows, so it is emptied to leave only the events of the
            // current one.
            recorder.clear();
            const std::string which = c.owner;
            // The casts give the branches one common type, so the reference binds to the chosen
            // object itself.
            PropertiesOwner& owner = which == "entity" ? static_cast<PropertiesOwner&>(entity)
                                     : which == "module" ? static_cast<PropertiesOwner&>(module)
                                                         : *core->findModule("Core");

            c.change(owner.findProperty(c.property));

            Texts expected;
            for (std::string text : c.events) {
                // The id is known only once the entity exists, so it is filled in here: with id 7,
                // "(%d, Count)" becomes "(7, Count)". Module texts have no placeholder and pass
                // unchanged.
                const auto id = text.find("%d");
                if (id != std::string::npos)
                    text.replace(id, 2, std::to_string(entity.getId()));
                expected.push_back(text);
            }
            EXPECT_EQ(recorder.texts(), expected);
        }
    });
    // The tool is shared by the whole program.
    OptionalLevelTool::instance().afterValueSetCalls = 0;
}

// Repeats the kinds of action from the tests above in one session, then looks for a single
// DebugEvent in everything recorded.
TEST(CoreEventsTest, NothingInProcessFiresDebugEvent)
{
    runInFreshSession([] {
        HalvoCore* core = HalvoCore::get();
        EventRecorder recorder;
        PropertyEntity entity;
        entity.enter();
        SettingsModule module;
        core->setCurrentFile("a.hvo");
        ASSERT_TRUE(entity.findProperty("Count").setValue("4", true, false));
        ASSERT_TRUE(module.findProperty("Depth").setValue("3", true, false));
        for (int level = 0; level <= 8; ++level) {
            CapturedStream output;
            // The temporary console ends with this statement, before the stream it writes to.
            CoreConsole(stdin, output.get()).print("message\n", level);
        }
        // With notify, so that the event at the end of the reset is covered too. It comes before
        // release, which ends the core.
        core->resetSession(true);
        core->release();

        Texts kinds;
        for (const auto& event : recorder.events())
            kinds.push_back(event.kind);
        // Guards the check below, which would also pass if the recorder had heard nothing.
        EXPECT_GT(kinds.size(), 10u);
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "DebugEvent"), 0);
    });
}

} // namespace
} // namespace Halvo::Core
