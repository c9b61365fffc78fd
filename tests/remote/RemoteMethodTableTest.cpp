#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "HalvoCore/interface/CoreInterface.h"
#include "common/Session.h"
#include "common/TemporaryDirectory.h"
#include "core/session/HalvoCore.h"
#include "remote/RemoteConnection.h"
#include "remote/RemoteTestServer.h"
#include "support/InterfaceText.h"
#include "support/SceneModule.h"

namespace Halvo::Testing {
namespace {

// One argument per parameter type; texts name a path in the test's directory, so that the methods
// that write files write there.
struct Samples
{
    std::string path;
};
Samples* samples = nullptr;

template <typename T>
T sample();
template <> unsigned sample<unsigned>() { return 1; }
template <> bool sample<bool>() { return true; }
template <> int sample<int>() { return 2; }
template <> CoreI::String sample<CoreI::String>() { return CoreI::String(samples->path.c_str()); }
template <> CoreI::PropertyType sample<CoreI::PropertyType>() { return CoreI::PropertyType::STRING; }
template <> CoreI::Verbose sample<CoreI::Verbose>() { return CoreI::Verbose::WARNING; }
template <> void* sample<void*>() { return nullptr; }
template <> std::function<void(void* const&)> sample<std::function<void(void* const&)>>()
{
    return [](void* const&) {};
}
template <> CoreI::List<unsigned> sample<CoreI::List<unsigned>>()
{
    CoreI::List<unsigned> list(1);
    list.data[0] = 1;
    return list;
}
template <> CoreI::List<CoreI::String> sample<CoreI::List<CoreI::String>>()
{
    CoreI::List<CoreI::String> list(1);
    list.data[0] = "a";
    return list;
}
template <> CoreI::List<CoreI::PropertyType> sample<CoreI::List<CoreI::PropertyType>>()
{
    CoreI::List<CoreI::PropertyType> list(1);
    list.data[0] = CoreI::PropertyType::STRING;
    return list;
}

// A result as text, enough to tell two results apart.
std::string describe(const CoreI::String& text) { return std::string(text.data, text.size); }
template <typename T>
std::enable_if_t<std::is_arithmetic_v<T>, std::string> describe(T value) { return std::to_string(value); }
std::string describe(const CoreI::StringPair& pair) { return describe(pair.key) + "=" + describe(pair.value); }
std::string describe(const CoreI::PropertyInfo& info)
{
    return describe(info.name) + ":" + describe(info.value) + ":" + std::to_string(info.type) + ":" +
           describe(info.editable) + describe(info.isSet) + describe(info.user);
}
std::string describe(const CoreI::EventDesc& event) { return describe(event.module) + "." + describe(event.name); }
std::string describe(const CoreI::FunctionDesc& function)
{
    return describe(function.module) + "." + describe(function.name) + "/" + std::to_string(function.parameters.count);
}
std::string describe(const CoreI::GroupDesc& group)
{
    return describe(group.name) + "/" + std::to_string(group.functions.count);
}
std::string describe(const CoreI::TypeDesc& type)
{
    return describe(type.module) + "." + describe(type.name) + "/" + std::to_string(type.type);
}
std::string describe(const CoreI::ModuleDesc& module)
{
    return describe(module.name) + "/" + std::to_string(module.groups.count) + "/" + std::to_string(module.types.count);
}
std::string describe(const CoreI::EnumPropertyInfo& info)
{
    return describe(info.name) + "/" + std::to_string(info.values.count) + "/" + std::to_string(info.labels.count);
}
std::string describe(const CoreI::checkForUpdatesReturn& value)
{
    return describe(value.newVersionAvailable) + describe(value.newVersion);
}
std::string describe(const CoreI::getInterfaceLoggerConfigurationReturn& value)
{
    return describe(value.functionEnabled) + describe(value.parametersEnabled) + describe(value.executionTimeEnabled);
}
// Varies from one moment or session to the next: only its presence is compared.
std::string describe(const CoreI::availableMemoryReturn&) { return "memory"; }
// Job groups started by the table, finished at its end.
std::vector<void*> startedGroups;
std::string describe(void* handle)
{
    startedGroups.push_back(handle);
    return "handle";
}
template <typename T>
std::string describe(const CoreI::List<T>& list)
{
    std::string text = "[";
    for (std::uint64_t i = 0; i < list.count; ++i)
        text += describe(list.data[i]) + ",";
    return text + "]";
}

// What a call gave: its result, or its failure's message (kNothingRaised when it answered).
struct Outcome
{
    std::string result;
    std::string failure;
};

template <typename Call>
Outcome outcomeOf(Call call)
{
    Outcome outcome;
    outcome.failure = interfaceMessageOf([&] {
        if constexpr (std::is_void_v<decltype(call())>) {
            call();
            outcome.result = "void";
        } else {
            outcome.result = describe(call());
        }
    });
    return outcome;
}

struct MethodCall
{
    const char* name;
    std::function<Outcome(CoreI::CoreInterface&)> call;
};

#define HVO_TEST_SAMPLE(Type, name, pass) sample<Type>()
#define HVO_TEST_CALL_yes(name, count, parameters) \
    {#name, [](CoreI::CoreInterface& core) { \
         return outcomeOf([&core] { return core.name(HVO_CORE_LIST(HVO_TEST_SAMPLE, count, parameters)); }); \
     }},
#define HVO_TEST_CALL_no(name, count, parameters)
#define HVO_CORE_METHOD(name, Result, frame, remote, count, parameters) \
    HVO_TEST_CALL_##remote(name, count, parameters)
#define HVO_CORE_CALLBACK(Kind)
const MethodCall kForwarded[] = {
#include "HalvoCore/interface/CoreInterface.def"
};
#undef HVO_TEST_CALL_yes
#undef HVO_TEST_CALL_no

// Every forwarded method, called with the same arguments on a remote session and on a twin session
// in process, both with the Scene module: the call reaches the server once and answers the same, a
// failure as "Error : " and the in-process message.
TEST(RemoteMethodTableTest, EveryForwardedMethodAnswersAsTheSameCallInProcess)
{
    TemporaryDirectory directory;
    Samples given{directory / "sample"};
    samples = &given;

    CoreI::CoreInterface served = CoreI::createCoreInterface();
    SceneModule servedScene;
    servedScene.load();
    CoreI::CoreInterface twin = CoreI::createCoreInterface();
    SceneModule twinScene;
    twinScene.load();
    RemoteTestServer server(std::make_unique<CoreTestService>(served));
    CoreI::CoreInterface client = CoreI::createCoreInterface();
    Core::RemoteConnectionSeam::install(*Core::HalvoCore::get(),
                                        std::make_shared<Core::RemoteConnection>(server.channel()));

    // Results tied to the session or the moment, compared by their presence only.
    const std::set<std::string> varying = {"getTempDirectory", "getMemoryUsagePeak", "stopProcess"};
    EXPECT_EQ(sizeof kForwarded / sizeof kForwarded[0], 93u);
    int answered = 0;
    for (const MethodCall& method : kForwarded) {
        SCOPED_TRACE(method.name);
        const Outcome local = method.call(twin);
        const Outcome remote = method.call(client);
        const std::string name = method.name;
        if (name == "parallelAddJob") {
            EXPECT_EQ(remote.failure, "parallelAddJob cannot send a job function to a remote core");
            EXPECT_EQ(server.calls(name), 0);
            continue;
        }
        EXPECT_EQ(server.calls(name), 1);
        answered += remote.failure == kNothingRaised ? 1 : 0;
        EXPECT_EQ(remote.failure, local.failure == kNothingRaised ? kNothingRaised : "Error : " + local.failure);
        if (varying.count(name) == 0)
            EXPECT_EQ(remote.result, local.result);
        else
            EXPECT_EQ(remote.result.empty(), local.result.empty());
    }
    EXPECT_EQ(server.calls("configureFunctionLogger"), 0);
    // Most samples make sense to the Scene session: the table is not a list of equal failures.
    EXPECT_GT(answered, 50) << answered;

    // parallelStart ran on the twin first, then remotely.
    ASSERT_EQ(startedGroups.size(), 2u);
    twin.parallelFinish(startedGroups[0]);
    client.parallelFinish(startedGroups[1]);
    EXPECT_EQ(server.calls("parallelFinish"), 2);
    startedGroups.clear();

    Core::RemoteConnectionSeam::install(*Core::HalvoCore::get(), nullptr);
    server.shutdown();
    Common::bindSession(twin.session());
    Core::HalvoCore::get()->resetSession(false);
    twinScene.unload();
    Common::bindSession(served.session());
    Core::HalvoCore::get()->resetSession(false);
    servedScene.unload();
    samples = nullptr;
}

} // namespace
} // namespace Halvo::Testing
