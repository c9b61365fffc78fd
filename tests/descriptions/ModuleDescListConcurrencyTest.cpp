/*
 * Runs the registry from several threads at once and compares totals after the threads have been
 * joined. One test counts registrations against the removal messages a receiver hears, one reads a
 * module under the registry's lock while it is being added and removed, and one parses the same
 * file in parallel against a shared registry. The worker threads record trouble in atomic
 * counters, and the main thread checks these at the end.
 */
#include "descriptions/ModuleDescList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/Exception.h"
#include "common/ThreadTestSupport.h"
#include "common/TemporaryDirectory.h"
#include "descriptions/CoreFixture.h"
#include "descriptions/ModuleDescReader.h"

namespace Halvo::Core {
namespace {

using Common::ThreadLock;
using Testing::StartGate;

// Counts what receivers hear; deliveries come from every removing thread.
class CountingReceiver : public SynchronousReceiver
{
public:
    void handle(IEmitter*, IEmitter::IMessage* message) override
    {
        // The cast gives null for a message of another type, which is then left out of the counts.
        const auto* removal = dynamic_cast<const ModuleDescListMessage*>(message);
        if (!removal)
            return;
        if (removal->kind == ModuleDescListMessage::kFunctionRemoved)
            ++functionsRemoved;
        else if (removal->moduleName == "Shared")
            ++sharedRemoved;
        else
            ++modulesRemoved;
    }

    // Atomic because removing threads may deliver at the same time as the others count.
    std::atomic<int> functionsRemoved{0};
    std::atomic<int> modulesRemoved{0};
    std::atomic<int> sharedRemoved{0};
};

// Builds an unregistered module with functions f0, f1 and so on in group "G". With count 2 a
// removal announces f0 and f1, plus the logger function if the registration added one.
std::shared_ptr<ModuleDesc> moduleWithFunctions(const std::string& name, int count)
{
    auto module = ModuleDesc::create(name);
    for (int i = 0; i < count; ++i)
        module->addFunction(std::make_shared<FunctionDesc>("f" + std::to_string(i), module), "G");
    return module;
}

// Threads register, look up and remove modules of their own and fight over one shared name: every
// registration is removed exactly once and announced once.
TEST(ModuleDescListConcurrencyTest, RegistrationsAndRemovalsFromManyThreads)
{
    CountingReceiver receiver;
    ModuleDescList registry;
    registry.attach(&receiver);
    registry.addModule(Testing::loadCoreFixture(), false);

    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    std::atomic<int> sharedRegistered{0};
    std::atomic<int> wrong{0};
    StartGate gate(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Holds the threads back until all four have arrived, so that their rounds overlap
            // instead of running one after another.
            gate.arriveAndWait();
            for (int round = 0; round < kRounds; ++round) {
                // Thread and round make the name unique, for example "T2-17", so a clash on it
                // would be an error of the registry.
                const std::string name = "T" + std::to_string(t) + "-" + std::to_string(round);
                auto own = moduleWithFunctions(name, 2);
                registry.addModule(own, true);
                if (registry.getModule(name) != own || !own->findFunction("configureFunctionLogger"))
                    ++wrong;
                try {
                    registry.addModule(moduleWithFunctions("Shared", 1), false);
                    // Reached only when the registration succeeded. Another thread may remove the
                    // module before this count goes up, which does no harm because the totals are
                    // compared after the join.
                    ++sharedRegistered;
                } catch (const Exception&) {
                    // Another thread holds the name at the moment.
                }
                registry.removeModule(name);
                if (registry.hasModule(name))
                    ++wrong;
                // Spreads the removals over the rounds: thread 1 removes in rounds 1, 4, 7, while
                // threads 0 and 3 both try in rounds 0, 3, 6 and so compete for the same removal.
                if (round % 3 == t % 3)
                    registry.removeModule("Shared");
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // The last "Shared" may have outlived the loops. Without this removal the count of removals
    // could be one short of the registrations.
    registry.removeModule("Shared");

    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(receiver.modulesRemoved.load(), kThreads * kRounds);
    EXPECT_EQ(receiver.sharedRemoved.load(), sharedRegistered.load());
    // Two own functions and the logger function per module, one function per shared module.
    EXPECT_EQ(receiver.functionsRemoved.load(), kThreads * kRounds * 3 + sharedRegistered.load());
    EXPECT_TRUE(registry.hasModule("Core"));
}

// A reader that holds the registry's lock sees a registered description whole while another thread
// removes it.
TEST(ModuleDescListConcurrencyTest, ReadersUnderTheLockSeeWholeDescriptions)
{
    ModuleDescList registry;
    registry.addModule(Testing::loadCoreFixture(), false);
    constexpr int kFunctions = 8;
    constexpr int kRounds = 300;
    std::atomic<bool> done{false};
    std::atomic<int> partial{0};

    std::thread reader([&] {
        while (!done.load()) {
            // The lock has to span the lookup and the counting. A removal takes the visible
            // functions out before the module goes, so a reader without the lock could count fewer
            // than 8.
            ThreadLock lock(registry.mutex());
            if (!registry.hasModule("Geom"))
                continue;
            const std::shared_ptr<ModuleDesc> module = registry.getModule("Geom");
            int count = 0;
            for (const auto& [groupName, group] : module->groups)
                count += static_cast<int>(group->getFunctions().size());
            if (count != kFunctions)
                ++partial;
        }
    });
    for (int round = 0; round < kRounds; ++round) {
        registry.addModule(moduleWithFunctions("Geom", kFunctions), false);
        registry.removeModule("Geom");
    }
    // Set after the last removal; the reader finishes its current pass and leaves the loop, which
    // lets the join return.
    done = true;
    reader.join();
    EXPECT_EQ(partial.load(), 0);
}

// Reads on several threads share the registry and the XML library.
TEST(ModuleDescListConcurrencyTest, ReadsOnSeveralThreadsShareTheRegistry)
{
    ModuleDescList registry;
    registry.addModule(Testing::loadCoreFixture(), false);
    const Testing::TemporaryDirectory directory;
    const std::string path = directory / "scene.xml";
    Testing::writeTextFile(path, R"(<module name='Scene'><include module='Core'/><include module='Units'/>
        <function name='place'><parameters><p type='Length' name='x' optional='1' default='0'/>
        <p type='String' name='label' optional='1' default='here'/></parameters></function></module>)");
    // "Units" is in the map but not in the registry, so each read parses it anew, while "Core"
    // comes from the registry. The threads only read this map.
    const std::map<std::string, std::string> includes = {
        {"Units", "<module name='Units'><include module='Core'/><decltype name='Length' type='Float'/></module>"}};

    constexpr int kThreads = 4;
    constexpr int kRounds = 25;
    std::atomic<int> wrong{0};
    StartGate gate(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            gate.arriveAndWait();
            for (int round = 0; round < kRounds; ++round) {
                auto module = ModuleDesc::create("");
                try {
                    loadModuleDescFile(*module, &registry, path, includes, false);
                } catch (const Exception&) {
                    // An exception that left the thread function would end the whole process, so
                    // it is counted here and reported after the join.
                    ++wrong;
                    continue;
                }
                const auto place = module->findFunction("place");
                // The default of the optional text parameter arrives in quotes, and "Core",
                // reached through the includes, must be the registered object and not a second
                // reading of it.
                if (!place || place->parameters.size() != 2 || place->parameters[1]->defaultValue != "\"here\"" ||
                    module->findModule("Core") != registry.getModule("Core"))
                    ++wrong;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
} // namespace Halvo::Core
