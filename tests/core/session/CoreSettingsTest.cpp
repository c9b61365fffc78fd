/*
 * Checks the core's settings from the text a caller sets to the effect it has in the session. A
 * setting is set and read as text through its container, and the result is compared with the typed
 * value in the core. Some settings also act on other state: EnableDebugLog on the session-log
 * mask, EnableUndoRedo on the history, DeterministicMode on the registry, while ThreadCount
 * determines the worker count. A snapshot of such state shows which settings leave it alone and
 * that restoring the defaults brings it back.
 */
#include "core/session/HalvoCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/HalvoCommon.h"
#include "common/io/Process.h"
#include "core/property/PropertyContainer.h"
#include "core/session/Module.h"
#include "support/ErrorText.h"
#include "support/FreshSession.h"

// The settings are reached as the interface reaches them: the module "Core" among the loaded modules,
// then its properties by name or by listing. Each test runs in a session of its own, since the
// settings, the session-log mask and the registry's switch are per session.
namespace Halvo::Core {
namespace {

using Halvo::Testing::runInFreshSession;

// Goes through the lookup by name on purpose, so that each test using it also proves that the core
// is listed as its own module.
Module& coreModule()
{
    HalvoCore& core = *HalvoCore::get();
    Module* module = core.findModule("Core");
    EXPECT_EQ(module, &core);
    // The failure is recorded; the core itself lets the test go on.
    return module ? *module : core;
}

// Keeps the order of the containers, so the listing test checks the order of the settings along
// with their names.
std::vector<std::string> names(const std::vector<PropertyContainer>& containers)
{
    std::vector<std::string> out;
    for (const PropertyContainer& container : containers)
        out.push_back(container.getName());
    return out;
}

// An unknown name gives a container without an owner, not an exception; the error comes only when
// the container is used.
PropertyContainer setting(const std::string& name)
{
    return coreModule().findProperty(name);
}

// The default of ThreadCount depends on the machine, so the expected text is computed here and not
// written out.
std::string processorCountText()
{
    return std::to_string(Common::getProcessorCount());
}

TEST(CoreSettingsTest, ListingShowsFiveSettingsAndAllAddsTheTwoHiddenOnes)
{
    runInFreshSession([] {
        Module& module = coreModule();
        std::vector<PropertyContainer> listed;
        // The flag asks for the hidden settings too. With false, InteractiveMode and
        // DeterministicMode are left out; with true they follow after the five others.
        module.listProperties(listed, false);
        EXPECT_EQ(names(listed), (std::vector<std::string>{"ThreadCount", "EnableDebugLog", "EnableUndoRedo",
                                                            "EnableAnalytics", "EnableOocMode"}));
        std::vector<PropertyContainer> all;
        module.listProperties(all, true);
        EXPECT_EQ(names(all),
                  (std::vector<std::string>{"ThreadCount", "EnableDebugLog", "EnableUndoRedo", "EnableAnalytics",
                                            "EnableOocMode", "InteractiveMode", "DeterministicMode"}));
        for (const PropertyContainer& container : all)
            EXPECT_EQ(container.owner, &module) << container.getName();
    });
}

TEST(CoreSettingsTest, EachSettingIsDescribedAsDeclared)
{
    runInFreshSession([] {
        HalvoCore& core = *HalvoCore::get();
        struct Case
        {
            const char* name;
            // The address of the property's storage in the core. Comparing addresses shows that a
            // container refers to the live value and holds no copy of it.
            void* value;
            // Tools belong to a session, so the table has to be filled inside the session under
            // test.
            _PropertyTool* tool;
            std::int32_t type;
            // A string and not a literal pointer, because the text for ThreadCount is built at run
            // time.
            std::string defaultText;
            const char* description;
        } cases[] = {
            {"ThreadCount", core.threadCount.storage(), HalvoCore::ThreadCount_Tool_::get(), 2, processorCountText(),
             ""},
            {"EnableDebugLog", core.enableDebugLog.storage(), HalvoCore::EnableDebugLog_Tool_::get(), 9, "False",
             "Enable advanced debug log generation. Log file is available at: "
             "%APPDATA%/{ProductName}/lastSession{Id}.log"},
            {"EnableUndoRedo", core.enableUndoRedo.storage(), HalvoCore::EnableUndoRedo_Tool_::get(), 9, "False",
             "Enable the Undo Redo system. Will result in higher memory consumption"},
            {"EnableAnalytics", core.enableAnalytics.storage(), HalvoCore::EnableAnalytics_Tool_::get(), 9, "False",
             "Enable usage data collection"},
            {"EnableOocMode", core.enableOocMode.storage(), HalvoCore::EnableOocMode_Tool_::get(), 9, "False",
             "Save meshes and models out of core to save RAM"},
            {"InteractiveMode", core.interactiveMode.storage(), HalvoCore::InteractiveMode_Tool_::get(), 9, "False",
             ""},
            {"DeterministicMode", core.deterministicMode.storage(), HalvoCore::DeterministicMode_Tool_::get(), 9,
             "False", ""},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const PropertyContainer container = setting(c.name);
            EXPECT_EQ(container.owner, &core);
            EXPECT_EQ(container.value, c.value);
            EXPECT_EQ(container.tool, c.tool);
            EXPECT_EQ(container.getName(), c.name);
            EXPECT_EQ(container.type, c.type);
            EXPECT_EQ(container.subType, 0);
            // Holds for the two hidden settings as well: being left out of the listing does not
            // make them read-only.
            EXPECT_TRUE(container.editable);
            EXPECT_FALSE(container.user);
            EXPECT_FALSE(container.isVirtual);
            EXPECT_EQ(container.group, "");
            EXPECT_EQ(container.defaultValue, c.defaultText);
            EXPECT_EQ(container.description, c.description);
            // A new session shows the defaults.
            EXPECT_TRUE(container.isSet());
            EXPECT_EQ(container.getValue(), c.defaultText);
        }
    });
}

TEST(CoreSettingsTest, UndoRedoStackSizeIsFoundNeitherWayAndKeepsFifteen)
{
    runInFreshSession([] {
        HalvoCore& core = *HalvoCore::get();
        const PropertyContainer found = setting("UndoRedoStackSize");
        // The missing owner is how a caller recognises a failed lookup without provoking the
        // error.
        EXPECT_EQ(found.owner, nullptr);
        EXPECT_EQ(Halvo::Testing::messageOf([&] { found.getValue(); }), "the property has not been found");
        EXPECT_EQ(Halvo::Testing::messageOf([&] { found.setValue("20"); }), "the property has not been found");
        // The refused write of 20 has not reached the core.
        EXPECT_EQ(core.undoRedoStackSize.get(), 15);
        // Its declaration is complete all the same.
        const PropertyContainer described = describeProperty(&core, core.undoRedoStackSize);
        // This container was built straight from the property, without the lookup by name, and
        // therefore can be read.
        EXPECT_EQ(described.getName(), "UndoRedoStackSize");
        EXPECT_EQ(described.type, 2);
        EXPECT_EQ(described.defaultValue, "15");
        EXPECT_EQ(described.description, "");
        EXPECT_EQ(described.getValue(), "15");
    });
}

TEST(CoreSettingsTest, TheVirtualFormCopiesTheValueAndDescribesItself)
{
    runInFreshSession([] {
        HalvoCore& core = *HalvoCore::get();
        // Values other than the defaults, so that a form filled with the default instead of the
        // current value would be noticed. The default of EnableOocMode is False; that of
        // ThreadCount is the processor count, which is why 7 tells less on a machine with 7
        // processors.
        ASSERT_TRUE(setting("ThreadCount").setValue("7"));
        ASSERT_TRUE(setting("EnableOocMode").setValue("True"));
        struct Case
        {
            const char* name;
            const char* text;
            std::int32_t type;
            const char* description;
        } cases[] = {
            {"ThreadCount", "7", 2, ""},
            {"EnableOocMode", "True", 9, "Save meshes and models out of core to save RAM"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::unique_ptr<VirtualProperty> form = setting(c.name).newVirtualProperty();
            ASSERT_NE(form, nullptr);
            EXPECT_EQ(form->getName(), c.name);
            EXPECT_EQ(form->toString(), c.text);
            const PropertyContainer described = form->describe(&core);
            EXPECT_EQ(described.owner, &core);
            // The owner is the core but the value lies in the form, so this container reads the
            // form's copy and must not outlive the form.
            EXPECT_EQ(described.value, form->storage());
            EXPECT_TRUE(described.isVirtual);
            EXPECT_EQ(described.getName(), c.name);
            EXPECT_EQ(described.type, c.type);
            EXPECT_EQ(described.description, c.description);
            EXPECT_EQ(described.getValue(), c.text);
            // A clone carries both the name and the current value, not just the kind of property.
            std::unique_ptr<VirtualProperty> copy = form->clone();
            EXPECT_EQ(copy->getName(), c.name);
            EXPECT_EQ(copy->toString(), c.text);
        }
        // The copy is free-standing: changing it leaves the core's value.
        std::unique_ptr<VirtualProperty> form = setting("ThreadCount").newVirtualProperty();
        // The form starts as a copy of 7. Setting 3 in it must not write through to the core.
        EXPECT_TRUE(form->fromString("3"));
        EXPECT_EQ(core.threadCount.get(), 7);
    });
}

// The larger of 1024 and the processor count, so the default always fits: with 16 processors the
// limit is 1024, with 2000 it is 2000. The template argument is spelled out because the two
// operands differ in type.
std::int32_t threadCountLimit()
{
    return static_cast<std::int32_t>(std::max<std::uint32_t>(1024, Common::getProcessorCount()));
}

TEST(CoreSettingsTest, ThreadCountTakesCountsUpToTheLimitOnly)
{
    runInFreshSession([] {
        HalvoCore& core = *HalvoCore::get();
        const std::int32_t limit = threadCountLimit();
        struct Case
        {
            std::string text;
            // Whether setValue accepts the text. Only the upper end is limited: zero and negative
            // counts are taken and stored as they are.
            bool taken;
            std::int32_t value;  // when taken
        } cases[] = {
            {"1025", limit >= 1025, 1025},
            {std::to_string(limit), true, limit},
            {std::to_string(limit + 1), false, 0},
            {"2147483647", false, 0},
            {"0", true, 0},
            {"1", true, 1},
            {"-5", true, -5},
            {"-2147483648", true, std::numeric_limits<std::int32_t>::min()},
            // The integer form: the leading zero is skipped, "x10" is no number.
            {"0x10", false, 0},
            {"12abc", false, 0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text);
            const PropertyContainer threadCount = setting("ThreadCount");
            // Each case starts from 2, a value no case sets, so a refused text shows as 2 and
            // cannot be mistaken for the result of the case before.
            ASSERT_TRUE(threadCount.setValue("2"));
            EXPECT_EQ(threadCount.setValue(c.text), c.taken);
            // For 12abc this is 2: the leading digits are not taken as 12, the whole text is
            // refused.
            const std::int32_t expected = c.taken ? c.value : 2;
            EXPECT_EQ(core.threadCount.get(), expected);
            EXPECT_EQ(threadCount.getValue(), std::to_string(expected));
            // The free-standing form refuses the same texts.
            std::unique_ptr<VirtualProperty> form = threadCount.newVirtualProperty();
            EXPECT_EQ(form->fromString(c.text), c.taken);
        }
    });
}

// Counts below 2 give no workers. The smallest integer is in the table because taking one from it
// would overflow, and the largest because its result, 2147483646, must come out exact.
TEST(CoreSettingsTest, WorkerCountIsThreadCountLessOneWithoutOverflow)
{
    struct Case
    {
        std::int32_t threadCount;
        std::uint32_t workers;
    } cases[] = {
        {std::numeric_limits<std::int32_t>::min(), 0},
        {-5, 0},
        {0, 0},
        {1, 0},
        {2, 1},
        {1024, 1023},
        {std::numeric_limits<std::int32_t>::max(), 2147483646u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threadCount);
        EXPECT_EQ(HalvoCore::workerCountFor(c.threadCount), c.workers);
    }
    runInFreshSession([] {
        HalvoCore& core = *HalvoCore::get();
        // Without any write the count follows from the default, one less than the processors.
        EXPECT_EQ(core.getWorkerCount(), Common::getProcessorCount() - 1);
        ASSERT_TRUE(setting("ThreadCount").setValue("-5"));
        // The setting itself keeps -5; only the derived worker count stops at 0.
        EXPECT_EQ(core.getWorkerCount(), 0u);
    });
}

TEST(CoreSettingsTest, EnableDebugLogSetsAndClearsOnlyTheDebugBit)
{
    runInFreshSession([] {
        std::atomic<std::int32_t>& mask = Common::HalvoCommon::get()->sessionLogMask;
        // The mask of a new session, with the debug bit 0x80 off.
        EXPECT_EQ(mask.load(), 0x4F);
        // The steps share one session and their order matters: each starts from the switch as the
        // step before left it, while the mask is overwritten. This is how False on 0xC0 meets a
        // switch that is already off and leaves bit 0x80 standing.
        struct Step
        {
            const char* text;
            std::int32_t before;
            std::int32_t after;
        } steps[] = {
            {"True", 0x4F, 0xCF},
            // Twice: the bit is set once.
            {"True", 0xCF, 0xCF},
            {"False", 0xCF, 0x4F},
            // Already false: nothing changes, also a bit set by other means.
            {"False", 0x4F, 0x4F},
            {"False", 0xC0, 0xC0},
            // The other bits stay as they are.
            {"1", 0x7FFF0001, 0x7FFF0081},
            {"0", 0x7FFF00FF, 0x7FFF007F},
            {"TRUE", 0, 0x80},
            // A refused text changes nothing.
            {"yes", 0x4F, 0x4F},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(step.text) + " on " + std::to_string(step.before));
            // Written past the setting, so the mask and the switch can disagree on purpose.
            mask.store(step.before);
            // The result is not checked, since the last text is refused. The mask shows the
            // outcome: True on 0x4F gives 0x4F | 0x80 = 0xCF, and 0 on 0x7FFF00FF clears just that
            // bit to give 0x7FFF007F.
            setting("EnableDebugLog").setValue(step.text);
            EXPECT_EQ(mask.load(), step.after);
        }
        // Left by TRUE in the step before the last. The refused yes changed neither the mask nor
        // the value, and the text reads back in its normal spelling.
        EXPECT_EQ(setting("EnableDebugLog").getValue(), "True");
    });
}

TEST(CoreSettingsTest, EnableUndoRedoSwitchesTheHistory)
{
    runInFreshSession([] {
        UndoRedoManager& history = HalvoCore::get()->getUndoRedoManager();
        const PropertyContainer enableUndoRedo = setting("EnableUndoRedo");
        EXPECT_FALSE(history.isEnabled());
        EXPECT_TRUE(enableUndoRedo.setValue("True"));
        EXPECT_TRUE(history.isEnabled());
        // Refused while the history is on, so a refusal that fell back to False would show in the
        // next line.
        EXPECT_FALSE(enableUndoRedo.setValue("on"));
        EXPECT_TRUE(history.isEnabled());
        EXPECT_EQ(enableUndoRedo.getValue(), "True");
        EXPECT_TRUE(enableUndoRedo.setValue("False"));
        EXPECT_FALSE(history.isEnabled());
    });
}

// The setting and the registry's switch run opposite to each other: True turns isAvailableUpdate
// off and False turns it on again.
TEST(CoreSettingsTest, DeterministicModeSwitchesFreedIdReuse)
{
    runInFreshSession([] {
        DataBase& registry = HalvoCore::get()->getDataBase();
        const PropertyContainer deterministic = setting("DeterministicMode");
        EXPECT_EQ(deterministic.getValue(), "False");
        EXPECT_TRUE(registry.isAvailableUpdate());
        EXPECT_TRUE(deterministic.setValue("True"));
        EXPECT_FALSE(registry.isAvailableUpdate());
        EXPECT_EQ(deterministic.getValue(), "True");
        // Refused while the setting is True; the registry must stay switched off.
        EXPECT_FALSE(deterministic.setValue("maybe"));
        EXPECT_FALSE(registry.isAvailableUpdate());
        EXPECT_TRUE(deterministic.setValue("False"));
        EXPECT_TRUE(registry.isAvailableUpdate());
    });
}

// What the reactions touch, to show that a setting left them alone.
struct Effects
{
    std::int32_t sessionLogMask;
    bool undo;
    bool availableUpdate;
    bool consoleInteractive;

    // Reads the state of the current session, so it has to be called inside one, and snapshots can
    // be compared only if taken in the same session or in equal starting states.
    static Effects now()
    {
        HalvoCore& core = *HalvoCore::get();
        Common::HalvoCommon& common = *Common::HalvoCommon::get();
        return Effects{common.sessionLogMask.load(), core.getUndoRedoManager().isEnabled(),
                       core.getDataBase().isAvailableUpdate(), common.getConsole()->isInteractive()};
    }
    // A state added to the snapshot must be added here too, or a change to it would go unnoticed.
    bool operator==(const Effects& other) const
    {
        return sessionLogMask == other.sessionLogMask && undo == other.undo &&
               availableUpdate == other.availableUpdate && consoleInteractive == other.consoleInteractive;
    }
};

TEST(CoreSettingsTest, InteractiveModeAnalyticsAndOocAreStoredAndReportedOnly)
{
    runInFreshSession([] {
        HalvoCore& core = *HalvoCore::get();
        struct Case
        {
            const char* name;
            // Reads the typed value in the core at the time of the call, so one table row can be
            // checked after True and again after False.
            std::function<bool()> value;
        } cases[] = {
            {"InteractiveMode", [&] { return core.interactiveMode.get(); }},
            {"EnableAnalytics", [&] { return core.enableAnalytics.get(); }},
            {"EnableOocMode", [&] { return core.enableOocMode.get(); }},
        };
        // Interactive as setInteractiveMode would make it: InteractiveMode false must not clear it.
        Common::HalvoCommon::get()->getConsole()->interactive.store(true);
        // Taken after the console was made interactive, so the comparisons expect that flag to
        // stay on.
        const Effects before = Effects::now();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_TRUE(setting(c.name).setValue("True"));
            EXPECT_TRUE(c.value());
            EXPECT_EQ(setting(c.name).getValue(), "True");
            EXPECT_TRUE(Effects::now() == before);
            // Setting False is tried as well as True because a reaction could act on either
            // change.
            EXPECT_TRUE(setting(c.name).setValue("False"));
            EXPECT_FALSE(c.value());
            EXPECT_TRUE(Effects::now() == before);
        }
    });
}

TEST(CoreSettingsTest, RestoringTheDefaultsUndoesEveryEffect)
{
    runInFreshSession([] {
        HalvoCore& core = *HalvoCore::get();
        // Taken before the first write; the end of the test compares against it.
        const Effects fresh = Effects::now();
        std::vector<PropertyContainer> all;
        // Hidden settings are included, since DeterministicMode is one of those with an effect to
        // undo.
        coreModule().listProperties(all, true);
        for (const PropertyContainer& container : all)
            ASSERT_TRUE(container.setValue(container.getName() == "ThreadCount" ? "3" : "True")) << container.getName();
        EXPECT_EQ(core.threadCount.get(), 3);
        // Guards the last check: had nothing changed here, the equality at the end would prove
        // nothing. The debug bit, the history and the registry's switch should all differ by now.
        EXPECT_FALSE(Effects::now() == fresh);

        // As the interface restores a default: the default text, notified, not forced.
        for (const PropertyContainer& container : all) {
            SCOPED_TRACE(container.getName());
            // The containers were listed before the writes and still serve here, as the default
            // text is kept apart from the current value.
            container.setValue(container.defaultValue, true, false);
            EXPECT_EQ(container.getValue(), container.defaultValue);
        }
        EXPECT_EQ(core.threadCount.get(), static_cast<std::int32_t>(Common::getProcessorCount()));
        EXPECT_EQ(core.getWorkerCount(), Common::getProcessorCount() - 1);
        // The debug bit is cleared from 0xCF to 0x4F, the history is off and the registry's switch
        // is on again.
        EXPECT_TRUE(Effects::now() == fresh);
    });
}

TEST(CoreSettingsTest, OnlyTheSocketProtocolTypeHasLabels)
{
    runInFreshSession([] {
        Module& module = coreModule();
        EXPECT_EQ(module.getEnumLabels(50), (Module::EnumLabels{{0, "UDP"}, {1, "TCP"}}));
        // 2 and 9 are the types of the settings above, and 49 and 51 sit on either side of 50. A
        // type without labels gives an empty result, also for 0 and -1.
        for (const int type : {1, 0, 2, 9, 38, 49, 51, -1}) {
            SCOPED_TRACE(type);
            EXPECT_TRUE(module.getEnumLabels(type).empty());
        }
    });
}

TEST(CoreSettingsTest, EachSessionHasItsOwnSettingsAndTools)
{
    HalvoCore::ThreadCount_Tool_* firstTool = nullptr;
    runInFreshSession([&] {
        // Both values differ from what a new session shows, apart from a machine with 5
        // processors, and the second also changes the log mask.
        ASSERT_TRUE(setting("ThreadCount").setValue("5"));
        ASSERT_TRUE(setting("EnableDebugLog").setValue("True"));
        firstTool = HalvoCore::ThreadCount_Tool_::get();
    });
    runInFreshSession([&] {
        EXPECT_EQ(setting("ThreadCount").getValue(), processorCountText());
        EXPECT_EQ(setting("EnableDebugLog").getValue(), "False");
        // The debug bit set in the first session does not carry over: 0x4F here, not 0xCF.
        EXPECT_EQ(Common::HalvoCommon::get()->sessionLogMask.load(), 0x4F);
        EXPECT_NE(setting("ThreadCount").tool, firstTool);
    });
}

} // namespace
} // namespace Halvo::Core
