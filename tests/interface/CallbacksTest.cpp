/*
 * Checks that the callback adapters hand an event's values and user data on to a plain function
 * unchanged. The static_asserts pin the function types at compile time. Events.def is then
 * included twice: the first pass generates a recording function and a check per kind, the second
 * lists those checks in a table that two tests walk. A check reports the addresses it passed
 * through its parameter and what the function received through its return value, so that the test
 * can compare them. The last four tests cover single kinds by hand with concrete values.
 */
#include "HalvoCore/interface/Callbacks.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace Halvo::CoreI {
namespace {

// The function signature of every kind: the user data, then the kind's values by constant reference.
static_assert(std::is_same_v<CPPAfterEntityPropertyChangedCallback::Function,
                             void (*)(void*, const unsigned&, const String&, const int&)>);
static_assert(std::is_same_v<CPPAfterModulePropertyChangedCallback::Function,
                             void (*)(void*, const String&, const String&)>);
static_assert(std::is_same_v<CPPAfterUndoRedoCallback::Function, void (*)(void*)>);
static_assert(std::is_same_v<CPPAtExitCallback::Function, void (*)(void*)>);
static_assert(std::is_same_v<CPPBeforeEntityPropertyChangedCallback::Function,
                             void (*)(void*, const unsigned&, const String&)>);
static_assert(std::is_same_v<CPPBeforeModulePropertyChangedCallback::Function,
                             void (*)(void*, const String&, const String&)>);
static_assert(std::is_same_v<CPPBeforeSessionResetCallback::Function, void (*)(void*)>);
static_assert(std::is_same_v<CPPBeforeUndoRedoCallback::Function, void (*)(void*)>);
static_assert(std::is_same_v<CPPCurrentFileChangedCallback::Function, void (*)(void*)>);
static_assert(std::is_same_v<CPPEnteringUnsafeModeCallback::Function, void (*)(void*)>);
static_assert(std::is_same_v<CPPLeavingUnsafeModeCallback::Function, void (*)(void*)>);
static_assert(std::is_same_v<CPPOnConsoleMessageCallback::Function, void (*)(void*, const String&, const Verbose&)>);
static_assert(std::is_same_v<CPPOnSessionResetCallback::Function, void (*)(void*)>);
static_assert(std::is_same_v<CPPProgressChangedCallback::Function, void (*)(void*, const int&)>);
static_assert(std::is_same_v<CPPProgressStepFinishedCallback::Function, void (*)(void*)>);
static_assert(std::is_same_v<CPPProgressStepStartCallback::Function, void (*)(void*, const String&)>);
static_assert(std::is_same_v<CPPDebugEventCallback::Function, void (*)(void*, const int&)>);
static_assert(std::is_same_v<CPPAfterCustomPropertyAddedCallback::Function,
                             void (*)(void*, const unsigned&, const String&, const int&)>);
static_assert(std::is_same_v<CPPUndoRedoStackChangedCallback::Function, void (*)(void*)>);
// The tests below reach adapters mostly through a reference or pointer to the abstract class,
// which needs this inheritance.
static_assert(std::is_base_of_v<Core::ProgressChangedCallback, CPPProgressChangedCallback>);
static_assert(std::is_abstract_v<Core::ProgressChangedCallback>);

// What a callback saw: how often it ran, its user data and the addresses of the values it received.
struct Recording
{
    int calls = 0;
    // Points at the Recording local to the check, so once that has returned its copy this is good
    // for a null test, not for reading through.
    void* userData = nullptr;
    // Untyped, so that kinds with different value types share one struct. The objects end with the
    // check, so the addresses are compared but not dereferenced.
    std::vector<const void*> addresses;
};

// Declared without a general definition: an event value of a further type fails to link until it
// gets a specialization, which must stand above the first inclusion of Events.def.
template <typename T>
T sampleArgument();
template <>
unsigned sampleArgument<unsigned>()
{
    return 7u;
}
template <>
int sampleArgument<int>()
{
    return -3;
}
template <>
String sampleArgument<String>()
{
    return String("text");
}
template <>
Verbose sampleArgument<Verbose>()
{
    return Verbose(Verbose::WARNING);
}

// Applied to a reference parameter, & yields the address of the object referred to, so a copy made
// anywhere on the way shows up as a different address.
#define HVO_TEST_ADDRESS(Type, name) static_cast<const void*>(&name)
// Each value becomes an object of its own. Two values of the same type, as the two String values
// of AfterModulePropertyChanged, thus have different addresses, and swapping them is noticed
// although their text is equal.
#define HVO_TEST_LOCAL(Type, name) const Type name = sampleArgument<Type>();

struct KindCase
{
    std::string name;
    int argumentCount;
    // Overwrites passed with the addresses of the values it fires, in declaration order.
    Recording (*check)(std::vector<const void*>& passed);
};

// Per kind: a recording function, and a check that builds the adapter, calls it through the
// abstract class with values of the firing code, and returns what the function saw.
#define HVO_EVENT(Kind, count, arguments)                                                             \
    void record##Kind(void* userData HVO_EVENT_EACH(HVO_EVENT_COMMA_PARAMETER, count, arguments))     \
    {                                                                                                 \
        Recording* recording = static_cast<Recording*>(userData);                                     \
        ++recording->calls;                                                                           \
        recording->userData = userData;                                                               \
        recording->addresses = {HVO_EVENT_LIST(HVO_TEST_ADDRESS, count, arguments)};                  \
    }                                                                                                 \
    Recording check##Kind(std::vector<const void*>& passed)                                           \
    {                                                                                                 \
        HVO_EVENT_EACH(HVO_TEST_LOCAL, count, arguments)                                              \
        passed = {HVO_EVENT_LIST(HVO_TEST_ADDRESS, count, arguments)};                                \
        Recording recording;                                                                          \
        std::unique_ptr<Core::Kind##Callback> callback(new CPP##Kind##Callback(&record##Kind));       \
        callback->invoke(HVO_EVENT_EACH(HVO_EVENT_ARGUMENT_COMMA, count, arguments) & recording);     \
        return recording;                                                                             \
    }
#include "HalvoCore/interface/Events.def"

std::vector<KindCase> allKinds()
{
    std::vector<KindCase> kinds;
// Defines HVO_EVENT with a different body, which relies on the first inclusion having left it
// undefined. #Kind gives the bare name, such as "AtExit", without prefix or suffix.
#define HVO_EVENT(Kind, count, arguments) kinds.push_back({#Kind, count, &check##Kind});
#include "HalvoCore/interface/Events.def"
    return kinds;
}

TEST(CallbacksTest, NineteenKindsInTheOrderOfTheirAddMethods)
{
    // Written out by hand rather than derived from Events.def, so adding, moving or reshaping an
    // event there must be repeated here.
    const std::pair<const char*, int> expected[] = {
        {"AfterEntityPropertyChanged", 3},
        {"AfterModulePropertyChanged", 2},
        {"AfterUndoRedo", 0},
        {"AtExit", 0},
        {"BeforeEntityPropertyChanged", 2},
        {"BeforeModulePropertyChanged", 2},
        {"BeforeSessionReset", 0},
        {"BeforeUndoRedo", 0},
        {"CurrentFileChanged", 0},
        {"EnteringUnsafeMode", 0},
        {"LeavingUnsafeMode", 0},
        {"OnConsoleMessage", 2},
        {"OnSessionReset", 0},
        {"ProgressChanged", 1},
        {"ProgressStepFinished", 0},
        {"ProgressStepStart", 1},
        {"DebugEvent", 1},
        {"AfterCustomPropertyAdded", 3},
        {"UndoRedoStackChanged", 0},
    };
    const std::vector<KindCase> kinds = allKinds();
    // Ends the test on a mismatch, because the loop below indexes expected by the size of kinds.
    ASSERT_EQ(kinds.size(), std::size(expected));
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(kinds[i].name, expected[i].first) << "position " << i;
        EXPECT_EQ(kinds[i].argumentCount, expected[i].second) << kinds[i].name;
    }
}

TEST(CallbacksTest, EveryAdapterCallsItsFunctionOnceWithUserDataFirstAndTheSameObjects)
{
    for (const KindCase& kind : allKinds()) {
        SCOPED_TRACE(kind.name);
        std::vector<const void*> passed;
        const Recording recording = kind.check(passed);
        // For a kind without values both address lists are empty even if the function never ran,
        // so there this count is what proves the call.
        EXPECT_EQ(recording.calls, 1);
        EXPECT_NE(recording.userData, nullptr);
        EXPECT_EQ(recording.addresses.size(), static_cast<std::size_t>(kind.argumentCount));
        // No value is copied on the way: the function sees the firing code's own objects, in order.
        EXPECT_EQ(recording.addresses, passed);
    }
}

struct Seen
{
    int calls = 0;
    void* userData = nullptr;
    int progress = 0;
    const String* text = nullptr;
    int level = -1;
};

TEST(CallbacksTest, ProgressChangedPassesUserDataThenTheProgress)
{
    // Without captures the lambda converts to the plain function pointer the adapter takes; the
    // user data is therefore its way to the test's state.
    auto function = [](void* userData, const int& progress) {
        Seen* seen = static_cast<Seen*>(userData);
        ++seen->calls;
        seen->userData = userData;
        seen->progress = progress;
    };
    Seen seen;
    CPPProgressChangedCallback adapter(function);
    Core::ProgressChangedCallback& callback = adapter;
    // invoke takes the user data last, while the function receives it first: (42, &seen) arrives
    // as (&seen, 42).
    callback.invoke(42, &seen);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.userData, &seen);
    EXPECT_EQ(seen.progress, 42);
}

TEST(CallbacksTest, KindWithoutValuesPassesTheUserDataAlone)
{
    auto function = [](void* userData) { ++static_cast<Seen*>(userData)->calls; };
    Seen seen;
    std::unique_ptr<Core::AtExitCallback> callback(new CPPAtExitCallback(function));
    callback->invoke(&seen);
    // A second call through the same adapter must reach the function again, taking calls from 1 to
    // 2.
    callback->invoke(&seen);
    EXPECT_EQ(seen.calls, 2);
}

TEST(CallbacksTest, ConsoleMessageSeesTheFiringTextObjectAndLevel)
{
    auto function = [](void* userData, const String& text, const Verbose& level) {
        Seen* seen = static_cast<Seen*>(userData);
        seen->text = &text;
        seen->level = level;
    };
    Seen seen;
    const String text("a message\n");
    CPPOnConsoleMessageCallback adapter(function);
    // The level is a temporary that lives until this call returns, so the function stores it as an
    // int; text is a named object whose address can still be compared afterwards.
    adapter.invoke(text, Verbose(Verbose::SCRIPT), &seen);
    EXPECT_EQ(seen.text, &text);
    EXPECT_EQ(seen.level, 5);
}

TEST(CallbacksTest, NullUserDataIsPassedOn)
{
    // The expectation sits inside the function because null user data leaves it nowhere to record
    // what it saw.
    auto function = [](void* userData, const int&) { EXPECT_EQ(userData, nullptr); };
    CPPDebugEventCallback adapter(function);
    adapter.invoke(1, nullptr);
}

} // namespace
} // namespace Halvo::CoreI
