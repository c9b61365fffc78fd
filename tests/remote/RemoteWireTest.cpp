/*
 * Checks the remote client at the level of encoded bytes. Interface calls go through a
 * RemoteConnection to a recording server, which keeps the requests and gives prepared replies. For
 * requests, the tests compare the recorded bytes with expected hex; for replies, they set bytes or
 * a status with answer() first, then make the call and check the value it returns or the message
 * it raises. The fixture holds one server and one client session per test, and connect() can put a
 * new channel between them midway.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "HalvoCore/interface/CoreInterface.h"
#include "core/session/HalvoCore.h"
#include "remote/RecordingWireServer.h"
#include "remote/RemoteConnection.h"
#include "remote/WireTestSupport.h"
#include "support/InterfaceText.h"

namespace Halvo::Testing {
namespace {

// Wider than 32 bits, so a handle cut short on its way would show in the bytes. It is only sent
// and compared, never dereferenced here.
void* const kHandle = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x1122334455ull));

// A session whose core is served by the recording server, seen byte by byte.
class RemoteWireTest : public ::testing::Test
{
protected:
    RemoteWireTest() { connect(wire.channel()); }
    // The body runs before the members are destroyed, so the core drops its connection while both
    // the client and the server still exist.
    ~RemoteWireTest() override { Core::RemoteConnectionSeam::install(*Core::HalvoCore::get(), nullptr); }

    void connect(std::shared_ptr<grpc::Channel> channel)
    {
        // Binding comes first because HalvoCore::get() takes no session: the connection has to
        // land on the core of this client.
        Common::bindSession(client.session());
        Core::RemoteConnectionSeam::install(*Core::HalvoCore::get(),
                                            std::make_shared<Core::RemoteConnection>(std::move(channel)));
    }

    // Declared before the client and so destroyed after it.
    RecordingWireServer wire;
    CoreI::CoreInterface client = CoreI::createCoreInterface();
};

TEST_F(RemoteWireTest, RequestsCarryTheArgumentsByFieldNumber)
{
    struct Case
    {
        const char* rpc;
        std::function<void(CoreI::CoreInterface&)> call;
        const char* hex;
    } const cases[] = {
        // Text goes out up to its first NUL.
        {"setProperty",
         [](CoreI::CoreInterface& core) { core.setProperty(7, CoreI::String(std::string("ab\0cd", 5)), "v"); },
         "08 07 12 02 61 62 1A 01 76"},
        // An empty list is still a present field.
        {"deleteEntities", [](CoreI::CoreInterface& core) { core.deleteEntities(CoreI::List<unsigned>()); }, "0A 00"},
        {"deleteEntities",
         [](CoreI::CoreInterface& core) {
             // The outer 0A 05 is the list message of five bytes, the inner 0A 03 its packed
             // numbers: 01 is 1, and 300 takes two bytes, AC 02 (44 plus 2 times 128).
             CoreI::List<unsigned> ids(2);
             ids.data[0] = 1;
             ids.data[1] = 300;
             core.deleteEntities(ids);
         },
         "0A 05 0A 03 01 AC 02"},
        // The script level travels as 3.
        {"addConsoleVerbose", [](CoreI::CoreInterface& core) { core.addConsoleVerbose(CoreI::Verbose::SCRIPT); },
         "08 03"},
        {"log", [](CoreI::CoreInterface& core) { core.log("m", CoreI::Verbose::WARNING); }, "0A 01 6D 10 01"},
        {"getVersion", [](CoreI::CoreInterface& core) { core.getVersion(); }, ""},
        // Handles go out as their 64-bit value.
        {"parallelFinish", [](CoreI::CoreInterface& core) { core.parallelFinish(kHandle); }, "08 D5 88 CD 91 92 02"},
        {"getEntitiesByType", [](CoreI::CoreInterface& core) { core.getEntitiesByType(12000, true); },
         "08 E0 5D 10 01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rpc) + " " + c.hex);
        // An rpc can occur in several cases and its requests accumulate, so the count before the
        // call shows that this call sent exactly one.
        const std::size_t before = wire.requests(c.rpc).size();
        EXPECT_EQ(interfaceMessageOf([&] { c.call(client); }), kNothingRaised);
        const std::vector<std::string> seen = wire.requests(c.rpc);
        ASSERT_EQ(seen.size(), before + 1);
        EXPECT_EQ(hexOf(seen.back()), c.hex);
    }
    EXPECT_EQ(interfaceMessageOf([this] { client.parallelAddJob(kHandle, [](void* const&) {}, kHandle); }),
              "parallelAddJob cannot send a job function to a remote core");
    // Both refusals are raised on the client side, and the loop below confirms that neither rpc
    // reached the server.
    EXPECT_EQ(interfaceMessageOf([this] { client.addLogFileVerbose(4); }), "invalid Verbose value");
    for (const std::string& rpc : wire.rpcs()) {
        EXPECT_NE(rpc, "parallelAddJob");
        EXPECT_NE(rpc, "addLogFileVerbose");
        EXPECT_NE(rpc, "configureFunctionLogger");
    }
}

TEST_F(RemoteWireTest, RepliesAreReadWholeAndMissingFieldsAreEmpty)
{
    // The text a, NUL, b has a length of 3 on the wire; the String it becomes counts a closing NUL
    // as well, hence 4 bytes.
    wire.answer("getVersion", {bytesOf("0A 03 61 00 62")});
    const CoreI::String version = client.getVersion();
    EXPECT_EQ(std::string(version.data, version.size), std::string("a\0b\0", 4));

    wire.answer("getModules", {""});
    EXPECT_EQ(client.getModules().count, 0u);
    wire.answer("getEvent", {""});
    EXPECT_STREQ(client.getEvent("m", "e").name.c_str(), "");

    // The outer length 4 covers the inner list, whose two packed bytes are the entities 5 and 6.
    wire.answer("getEntitiesByType", {bytesOf("0A 04 0A 02 05 06")});
    const CoreI::List<unsigned> entities = client.getEntitiesByType(1, false);
    ASSERT_EQ(entities.count, 2u);
    EXPECT_EQ(entities.data[1], 6u);

    wire.answer("parallelStart", {bytesOf("08 D5 88 CD 91 92 02")});
    EXPECT_EQ(client.parallelStart(false, "jobs", 2), kHandle);
}

TEST_F(RemoteWireTest, FailedCallsRaiseTheirStatusMessage)
{
    struct Case
    {
        RecordingWireServer::Answer answer;
        const char* message; // the start of the raised message
    } const cases[] = {
        {{"", grpc::StatusCode::UNIMPLEMENTED, "whatever the peer says"}, "Unimplemented remote service : Core"},
        {{"", grpc::StatusCode::NOT_FOUND, "gone"}, "Error : gone"},
        {{"", grpc::StatusCode::UNKNOWN, ""}, "Error : "},
        // A reply cut inside its text does not parse.
        {{bytesOf("0A 05 61 62")}, "Error : No message returned for unary request"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        wire.answer("getVersion", c.answer);
        EXPECT_EQ(interfaceMessageOf([this] { client.getVersion(); }), c.message);
    }
}

TEST_F(RemoteWireTest, AReplyOverTheChannelLimitFailsWholeUnlessTheLimitIsRaised)
{
    const std::string big(5 * 1024 * 1024, 'x');
    // Field 1, length 5 MiB as a varint.
    std::string reply = bytesOf("0A 80 80 C0 02");
    reply += big;
    wire.answer("getVersion", {reply});
    // Only the start is compared: rfind with position 0 matches nowhere but at the beginning.
    const std::string message = interfaceMessageOf([this] { client.getVersion(); });
    EXPECT_EQ(message.rfind("Error : Received message larger than max", 0), 0u) << message;

    // The same session gets a new connection with an 8 MiB limit, and the 5 MiB answer set above
    // is now accepted.
    connect(wire.channel(8 * 1024 * 1024));
    const CoreI::String version = client.getVersion();
    EXPECT_EQ(version.size, big.size() + 1);
}

} // namespace
} // namespace Halvo::Testing
