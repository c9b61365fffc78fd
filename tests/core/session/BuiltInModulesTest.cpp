/*
 * Checks how built-in modules get from the process-wide list of makers into a core. Two makers are
 * registered at start-up, and a shared flag decides whether they give a module or null, so each
 * test switches them on for its own scope. The tests look first at the list alone, then at the
 * cores of new sessions, which hold instances made by it, and last at a core that has been
 * released.
 */
#include "core/session/BuiltInModules.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/session/HalvoCore.h"
#include "support/FreshSession.h"
#include "support/RecordingModule.h"

namespace Halvo::Core {
namespace {

using Testing::RecordingModule;
using Testing::runInFreshSession;

// The list is process-wide and keeps its makers: these make a module only while the test wants one,
// so the other tests of the program meet cores without it.
std::atomic<bool> makeModules{false};

std::unique_ptr<Module> makeFirst()
{
    return makeModules.load() ? std::make_unique<RecordingModule>("BuiltInFirst") : nullptr;
}

std::unique_ptr<Module> makeSecond()
{
    return makeModules.load() ? std::make_unique<RecordingModule>("BuiltInSecond") : nullptr;
}

// The left side runs first, so BuiltInFirst stands ahead of BuiltInSecond in the list. If the
// first registration gave false, the second would be skipped and the first test would fail on this
// flag.
const bool registered = registerBuiltInModule(&makeFirst) && registerBuiltInModule(&makeSecond);

struct Enabled
{
    // Bound to a scope, so the flag goes off again also when a failed ASSERT leaves the test
    // early.
    Enabled() { makeModules.store(true); }
    ~Enabled() { makeModules.store(false); }
};

TEST(BuiltInModulesTest, MakersGiveOneInstanceEachInRegistrationOrder)
{
    ASSERT_TRUE(registered);
    EXPECT_TRUE(makeBuiltInModules().empty()) << "makers that give null are left out";
    Enabled enabled;
    const std::vector<std::unique_ptr<Module>> modules = makeBuiltInModules();
    ASSERT_EQ(modules.size(), 2u);
    EXPECT_EQ(modules[0]->getName(), "BuiltInFirst");
    EXPECT_EQ(modules[1]->getName(), "BuiltInSecond");
    EXPECT_NE(makeBuiltInModules()[0].get(), nullptr);
}

TEST(BuiltInModulesTest, EveryNewCoreJoinsInstancesOfItsOwn)
{
    Enabled enabled;
    Module* first = nullptr;
    Module* second = nullptr;
    runInFreshSession([&] {
        HalvoCore* core = HalvoCore::get();
        first = core->findModule("BuiltInFirst");
        ASSERT_NE(first, nullptr);
        EXPECT_NE(core->findModule("BuiltInSecond"), nullptr);
        // The core counts itself as a module: Core and the two built-in ones make 3.
        EXPECT_EQ(core->getLoadedModules().size(), 3u);
        EXPECT_NE(core->findModule("Core"), nullptr);
    });
    runInFreshSession([&] { second = HalvoCore::get()->findModule("BuiltInFirst"); });
    EXPECT_NE(second, nullptr);
    EXPECT_NE(first, second);
}

TEST(BuiltInModulesTest, ReleasedCoreLeavesItsModules)
{
    Enabled enabled;
    runInFreshSession([] {
        HalvoCore* core = HalvoCore::get();
        ASSERT_NE(core->findModule("BuiltInFirst"), nullptr);
        core->releaseCoreSession();
        EXPECT_EQ(core->findModule("BuiltInFirst"), nullptr);
        EXPECT_EQ(core->findModule("BuiltInSecond"), nullptr);
        // The core's own entry is gone as well, not just the two built-in ones.
        EXPECT_TRUE(core->getLoadedModules().empty());
    });
}

} // namespace
} // namespace Halvo::Core
