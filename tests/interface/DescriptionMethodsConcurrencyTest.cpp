/*
 * Stress test of the description registry: one thread registers and removes the module DescChurn
 * thirty times while three readers query it, each through its own copy of the interface object.
 * The readers run until the churn thread sets done, and failures counts the library errors that an
 * absent module doesn't explain. The values read aren't compared; what is checked is how the calls
 * end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "HalvoCore/interface/CoreInterface.h"
#include "common/TemporaryDirectory.h"
#include "descriptions/ModuleDescList.h"
#include "interface/SceneInterfaceSupport.h"

namespace Halvo::Testing {
namespace {

using CoreI::CoreInterface;

// Readers convert descriptions (and add groups) while another thread registers and removes modules:
// the bodies hold the registry's lock, so no reader meets a description half gone.
TEST(DescriptionMethodsConcurrencyTest, ReadsWhileAnotherThreadRegistersAndRemovesModules)
{
    TemporaryDirectory directory;
    withSceneSession([&](CoreInterface& core) {
        if (!Core::ModuleDescList::instance().hasModule("Core"))
            core.getModuleDescFromXML((std::string(HALVO_TEST_DATA_DIR) + "/descriptions/Core.xml").c_str(), true);
        const std::string path = directory / "DescChurn.xml";
        writeTextFile(
            path, "<module name='DescChurn'><include module='Core'/>"
                  "<decltype name='Pair'><struct><field name='a' type='Int'/></struct></decltype>"
                  "<group name='G'><function name='f'><parameters><p type='Int' name='x'/></parameters></function>"
                  "<event name='e'/></group></module>");
        std::atomic<bool> done{false};
        std::atomic<int> failures{0};
        std::thread churn([&] {
            CoreInterface mine = core;
            for (int i = 0; i < 30; ++i) {
                mine.getModuleDescFromXML(path.c_str(), true);
                mine.removeModule("DescChurn");
            }
            done = true;
        });
        std::vector<std::thread> readers;
        for (int r = 0; r < 3; ++r) {
            readers.emplace_back([&, r] {
                CoreInterface mine = core;
                while (!done) {
                    try {
                        mine.getModules();
                        // The file declares only the group G, so each reader asks for a group the
                        // module lacks: G0, G1 or G2. A removal drops the added groups with the
                        // module, so this path comes up again after the next registration.
                        mine.getFunctions("DescChurn", ("G" + std::to_string(r)).c_str());
                        mine.getType("DescChurn", "Pair");
                        mine.getEvent("DescChurn", "e");
                    } catch (const CoreI::Exception& error) {
                        // The module may be absent at any moment; any other failure is a fault.
                        if (std::string(error.message.c_str()) != "Unknown module DescChurn")
                            ++failures;
                    }
                }
            });
        }
        // Joined before failures is read and before the locals that the threads hold by reference
        // go away. The readers can end because done is set by now.
        churn.join();
        for (std::thread& reader : readers)
            reader.join();
        EXPECT_EQ(failures.load(), 0);
    });
}

} // namespace
} // namespace Halvo::Testing
