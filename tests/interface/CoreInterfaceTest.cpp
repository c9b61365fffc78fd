// The exported class itself: its layout, copies, the session it serves, the check of its handle and
// the factory.

#include "HalvoCore/interface/CoreInterface.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "common/Session.h"
#include "interface/InterfaceTestSupport.h"

namespace Halvo::Testing {
namespace {

using CoreI::CoreInterface;
using CoreI::ICoreInterface;
using CoreI::detail::CoreInterfaceAccess;

static_assert(sizeof(CoreInterface) == 2 * sizeof(void*));
static_assert(std::is_abstract_v<ICoreInterface>);
static_assert(std::has_virtual_destructor_v<ICoreInterface>);
static_assert(!std::is_default_constructible_v<CoreInterface>);
static_assert(!std::is_constructible_v<CoreInterface, void*>, "the constructor from a handle is private");
static_assert(std::is_copy_constructible_v<CoreInterface> && std::is_copy_assignable_v<CoreInterface>);

TEST(CoreInterfaceTest, SessionGivesTheHandleAsStoredAndCopiesShareIt)
{
    int somewhere = 0;
    const CoreInterface stray = CoreInterfaceAccess::bind(&somewhere);
    EXPECT_EQ(stray.session(), &somewhere);
    EXPECT_EQ(CoreInterfaceAccess::bind(nullptr).session(), nullptr);

    const CoreInterface first = CoreI::createCoreInterface();
    const CoreInterface copy(first);
    CoreInterface assigned = stray;
    assigned = first;
    EXPECT_EQ(copy.session(), first.session());
    EXPECT_EQ(assigned.session(), first.session());
    EXPECT_EQ(first.session(), Common::boundSessionOrNull());
}

// The base holds nothing, so its assignment copies nothing.
TEST(CoreInterfaceTest, AssigningThroughTheBaseCopiesNothing)
{
    int a = 0;
    int b = 0;
    CoreInterface left = CoreInterfaceAccess::bind(&a);
    const CoreInterface right = CoreInterfaceAccess::bind(&b);
    ICoreInterface& base = left;
    base = right;
    EXPECT_EQ(left.session(), &a);
}

TEST(CoreInterfaceTest, ACopyWorksOnTheSameSessionAfterTheFirstIsDestroyed)
{
    RecordingLocalInterface work;
    auto first = std::make_unique<CoreInterface>(CoreI::createCoreInterface());
    void* const session = first->session();
    std::unique_ptr<ICoreInterface> copy(new CoreInterface(*first));
    first.reset();
    copy->getVersion();
    copy.reset();
    ASSERT_EQ(work.calls().size(), 1u);
    EXPECT_EQ(work.calls()[0].session, session);
}

// Each call runs in its own object's session; the thread, bound to the session made last, keeps that
// binding across calls of the other.
TEST(CoreInterfaceTest, OneThreadServesTwoSessionsInTurn)
{
    runOnNewThread([] {
        RecordingLocalInterface work;
        CoreInterface one = CoreI::createCoreInterface();
        CoreInterface two = CoreI::createCoreInterface();
        ASSERT_NE(one.session(), two.session());
        for (int round = 0; round < 3; ++round) {
            one.getVersion();
            EXPECT_EQ(Common::boundSessionOrNull(), two.session());
            two.cloneEntity(1);
            EXPECT_EQ(Common::boundSessionOrNull(), two.session());
        }
        const std::vector<WorkSeen> seen = work.calls();
        ASSERT_EQ(seen.size(), 6u);
        for (std::size_t index = 0; index < seen.size(); ++index)
            EXPECT_EQ(seen[index].session, index % 2 == 0 ? one.session() : two.session()) << index;
    });
}

void noProgress(void*, const int&) {}

// Every entry point that binds refuses a handle that is no live session, before binding, and never
// reads through it.
TEST(CoreInterfaceTest, AHandleThatIsNoLiveSessionIsRefusedBeforeBinding)
{
    RecordingLocalInterface work;
    const CoreInterface live = CoreI::createCoreInterface();
    // A block given back: the address sanitizer would report any read through it.
    void* const block = std::malloc(64);
    volatile std::uintptr_t address = reinterpret_cast<std::uintptr_t>(block);
    std::free(block);
    void* const freed = reinterpret_cast<void*>(address);
    int local = 0;
    struct Case
    {
        const char* what;
        void* handle;
    };
    const Case handles[] = {{"null", nullptr},
                            {"freed block", freed},
                            {"another object", &local},
                            {"inside a session", static_cast<char*>(live.session()) + 1}};
    struct Entry
    {
        const char* what;
        void (*call)(CoreInterface& object);
    };
    const Entry entries[] = {
        {"unlogged", [](CoreInterface& object) { object.getVersion(); }},
        {"logged", [](CoreInterface& object) { object.cloneEntity(1); }},
        {"configureFunctionLogger",
         [](CoreInterface& object) { object.configureFunctionLogger(CoreI::String("undo"), true, true, true); }},
        {"add", [](CoreInterface& object) { object.addProgressChangedCallback(&noProgress, nullptr); }},
        {"remove", [](CoreInterface& object) { object.removeProgressChangedCallback(1); }},
    };
    for (const Case& bad : handles) {
        for (const Entry& entry : entries) {
            SCOPED_TRACE(std::string(bad.what) + ", " + entry.what);
            CoreInterface object = CoreInterfaceAccess::bind(bad.handle);
            try {
                entry.call(object);
                ADD_FAILURE() << "accepted";
            } catch (const CoreI::InterruptException&) {
                ADD_FAILURE() << "became a stop";
            } catch (const CoreI::Exception& error) {
                EXPECT_STREQ(error.message.c_str(), "invalid session handle");
            }
            EXPECT_EQ(Common::boundSessionOrNull(), live.session());
            // The check caches only live handles: the live one still works, the bad one is still refused.
            CoreInterface again = live;
            again.getVersion();
            EXPECT_THROW(entry.call(object), CoreI::Exception);
        }
    }
    // Only the live object's calls reached the work.
    const std::vector<WorkSeen> seen = work.calls();
    EXPECT_EQ(seen.size(), std::size(handles) * std::size(entries));
    for (const WorkSeen& call : seen)
        EXPECT_EQ(call.function, "getVersion");
}

// Any live session serves, also one that no factory call made.
TEST(CoreInterfaceTest, AnyLiveSessionIsAcceptedWhoeverMadeIt)
{
    RecordingLocalInterface work;
    Common::Session* made = nullptr;
    runOnNewThread([&made] { made = Common::SessionManager::currentSession(); });
    CoreInterface object = CoreInterfaceAccess::bind(made);
    object.getVersion();
    ASSERT_EQ(work.calls().size(), 1u);
    EXPECT_EQ(work.calls()[0].session, made);
}

TEST(CoreInterfaceTest, TheFactoryMakesANewSessionEachTimeAndBindsTheCaller)
{
    runOnNewThread([] {
        EXPECT_EQ(Common::boundSessionOrNull(), nullptr);
        const CoreInterface first = CoreI::createCoreInterface();
        EXPECT_EQ(Common::boundSessionOrNull(), first.session());
        const CoreInterface second = CoreI::createCoreInterface();
        EXPECT_NE(first.session(), second.session());
        EXPECT_EQ(Common::boundSessionOrNull(), second.session());
    });
}

// Once every session index is taken the factory fails with the interface's exception, also on a
// thread that has no session to log into. Run in a child process: the sessions are never given back.
TEST(CoreInterfaceDeathTest, TheFactoryReportsTheSessionLimit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            try {
                for (;;)
                    CoreI::createCoreInterface();
            } catch (const CoreI::Exception& error) {
                if (std::string(error.message.c_str()) != "too many sessions (at most 1023)")
                    std::exit(2);
            }
            std::string message;
            std::thread([&message] {
                try {
                    CoreI::createCoreInterface();
                } catch (const CoreI::Exception& error) {
                    message = error.message.c_str();
                }
            }).join();
            std::exit(message == "too many sessions (at most 1023)" ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace Halvo::Testing
