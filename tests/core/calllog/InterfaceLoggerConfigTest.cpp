/*
 * Checks the two levels of logging switches and the table of function names behind them. The table
 * is compared with the service description compiled into the program, and names are looked up to
 * the positions that index a session's flags. Tests of those flags run in fresh sessions, where
 * each function starts with everything on. The process-wide switches outlive a session, so the
 * test that changes them has to put them back.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "HalvoCore/interface/Core.pb.h"
#include "common/Exception.h"
#include "core/calllog/CoreFunctions.h"
#include "core/calllog/InterfaceLoggerConfig.h"
#include "support/FreshSession.h"
#include "support/TemporaryRoot.h" // the program's own temporary root

namespace Halvo::Core {
namespace {

using Halvo::Testing::runInFreshSession;

// Also the first index past the table, which one test reads on purpose.
constexpr std::size_t kFunctionCount = static_cast<std::size_t>(kCoreFunctionCount);

// Puts the process-wide switches back as they were, whatever the test did.
class SwitchesRestorer
{
public:
    SwitchesRestorer() : saved(interfaceLoggerSwitches()) {}
    // Runs on an early return from a failed assertion as well, so later tests find the switches
    // unchanged.
    ~SwitchesRestorer() { setInterfaceLoggerSwitches(saved); }

private:
    const FunctionLoggerFlags saved;
};

// Gives one letter or dash per switch, in fixed places: parameters alone read "-P-". A failed
// comparison then shows all three at once.
std::string text(const FunctionLoggerFlags& flags)
{
    return std::string(flags.enableFunction ? "F" : "-") + (flags.enableParameters ? "P" : "-") +
           (flags.enableExecutionTime ? "T" : "-");
}

FunctionLoggerFlags makeFlags(bool function, bool parameters, bool time)
{
    FunctionLoggerFlags flags;
    flags.enableFunction = function;
    flags.enableParameters = parameters;
    flags.enableExecutionTime = time;
    return flags;
}

// Copies the names into strings, so that comparisons go by content and not by pointer.
std::vector<std::string> tableNames()
{
    std::vector<std::string> names;
    for (const char* name : kCoreFunctionNames)
        names.push_back(name);
    return names;
}

// The function table is the service's unary calls less the unsubscribe calls of the event streams,
// in the service's order: the names that configureFunctionLogger takes are those a remote peer knows.
TEST(InterfaceLoggerConfigTest, FunctionTableIsTheServiceUnaryCallsLessTheUnsubscribes)
{
    // A request message serves as the way to its file's description, where the service is looked
    // up by name.
    const google::protobuf::ServiceDescriptor* service =
        GRPC::Core::setPropertyRequest::descriptor()->file()->FindServiceByName("CoreInterface");
    ASSERT_NE(service, nullptr);
    std::vector<std::string> expected;
    int unsubscribes = 0;
    for (int index = 0; index < service->method_count(); ++index) {
        const google::protobuf::MethodDescriptor* method = service->method(index);
        if (method->server_streaming())
            continue;
        const std::string& name = method->name();
        // The suffix "Callback" has 8 letters, and the length test keeps the start of the
        // comparison in range. "removeProgressChangedCallback" has 29, so its last 8 are compared
        // from 21. A name that merely starts with "remove" stays in the expected table.
        if (name.rfind("remove", 0) == 0 && name.size() > 8 && name.compare(name.size() - 8, 8, "Callback") == 0) {
            ++unsubscribes;
            continue;
        }
        expected.push_back(name);
    }
    // The fixed number catches a filter that leaves out too many or too few calls; it changes with
    // the service's event streams.
    EXPECT_EQ(unsubscribes, 19);
    EXPECT_EQ(tableNames(), expected);
}

// Case, a trailing blank and the empty text each make a name unknown, which gives -1. The known
// ids pin positions, so a name inserted ahead of them in the table shifts the numbers expected
// here.
TEST(InterfaceLoggerConfigTest, FunctionIdsAreExactNamesAtTheirPosition)
{
    const struct Case
    {
        const char* name;
        int id;
    } cases[] = {
        {"cloneEntity", 0},
        {"configureFunctionLogger", 1},
        {"setProperty", 56},
        {"setLogFile", 93},
        {"CloneEntity", -1},
        {"setproperty", -1},
        {"cloneEntity ", -1},
        {"", -1},
        {"session", -1},
        {"addProgressChangedCallback", -1},
        {"removeProgressChangedCallback", -1},
        {"addAfterCustomPropertyAddedCallback", -1},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(CoreFunctionLoggerConfig::functionId(item.name), item.id);
    }
    const std::vector<std::string> names = tableNames();
    // A set drops repeats, so the sizes agree only if each name occurs once.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size()) << "names repeat";
}

TEST(InterfaceLoggerConfigTest, ConfigureSetsOneFunctionOfTheCallingSessionOnly)
{
    runInFreshSession([] {
        CoreFunctionLoggerConfig* config = CoreFunctionLoggerConfig::get();
        const int setProperty = CoreFunctionLoggerConfig::functionId("setProperty");
        for (std::size_t id = 0; id < kFunctionCount; ++id)
            ASSERT_EQ(text(config->flags(id)), "FPT") << kCoreFunctionNames[id];

        config->configure("setProperty", makeFlags(false, true, false));
        EXPECT_EQ(text(config->flags(static_cast<std::size_t>(setProperty))), "-P-");
        // The neighbouring function shows that just one entry was written.
        EXPECT_EQ(text(config->flags(static_cast<std::size_t>(setProperty) + 1)), "FPT");
        EXPECT_EQ(text(config->flags(kFunctionCount)), "FPT") << "past the end reads all on";

        // A second session opened while the first is still alive sees its own defaults; the first
        // one's setting is read again afterwards.
        runInFreshSession([&] {
            EXPECT_EQ(text(CoreFunctionLoggerConfig::get()->flags(static_cast<std::size_t>(setProperty))), "FPT");
        });
        EXPECT_EQ(text(CoreFunctionLoggerConfig::get()->flags(static_cast<std::size_t>(setProperty))), "-P-");
    });
}

// The messages quote the name as given. The name "%s%n" shows that it is not itself used as a
// format.
TEST(InterfaceLoggerConfigTest, UnknownNameRaisesAndChangesNothing)
{
    runInFreshSession([] {
        CoreFunctionLoggerConfig* config = CoreFunctionLoggerConfig::get();
        const struct Case
        {
            const char* name;
            const char* message;
        } cases[] = {
            {"SetProperty", "invalid function name ('SetProperty')"},
            {"removeUndoRedoStackChangedCallback", "invalid function name ('removeUndoRedoStackChangedCallback')"},
            {"%s%n", "invalid function name ('%s%n')"},
        };
        for (const Case& item : cases) {
            SCOPED_TRACE(item.name);
            try {
                config->configure(item.name, makeFlags(false, false, false));
                ADD_FAILURE() << "no exception";
            } catch (const Exception& error) {
                EXPECT_EQ(error.getMessage(), item.message);
                EXPECT_EQ(error.getClassName(), "Exception");
            }
        }
        // Read after all the failed attempts, so a partial change by one of them would show here.
        for (std::size_t id = 0; id < kFunctionCount; ++id)
            EXPECT_EQ(text(config->flags(id)), "FPT") << kCoreFunctionNames[id];
    });
}

TEST(InterfaceLoggerConfigTest, ProcessSwitchesAreSharedBySessions)
{
    SwitchesRestorer restorer;
    // Relies on earlier tests in the process having restored the switches.
    EXPECT_EQ(text(interfaceLoggerSwitches()), "FPT");
    // Set in one session and read in the next, which shows that the value belongs to neither.
    runInFreshSession([] { setInterfaceLoggerSwitches(makeFlags(false, true, false)); });
    runInFreshSession([] { EXPECT_EQ(text(interfaceLoggerSwitches()), "-P-"); });
    setInterfaceLoggerSwitches(makeFlags(true, false, true));
    EXPECT_EQ(text(interfaceLoggerSwitches()), "F-T");
}

} // namespace
} // namespace Halvo::Core
