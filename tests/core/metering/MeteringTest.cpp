/*
 * Checks what the usage-event collector sends, counts and logs. Events go in through produce, and
 * the requests that a loopback server recorded are decrypted and compared as whole texts. Sending
 * happens in the background, so a test either calls stop, which lets the queued events finish, or
 * polls getHandled when a setting must change between events. Expected payloads contain the
 * calling thread's session id and are therefore built on the thread whose session sends. Tests of
 * logging and of the core's release run in fresh sessions.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "MeteringTestSupport.h"
#include "common/HalvoCommon.h"
#include "common/Log.h"
#include "common/LogCapture.h"
#include "common/LogText.h"
#include "common/Session.h"
#include "common/TemporaryDirectory.h"
#include "common/Text.h"
#include "common/ThreadTestSupport.h"
#include "common/io/File.h"
#include "core/metering/Metering.h"
#include "core/metering/MeteringCipher.h"
#include "core/session/HalvoCore.h"
#include "support/FreshSession.h"

namespace Halvo::Core {
namespace {

using Testing::encryptedName;
using Testing::eventually;
using Testing::kMeteringKey;
using Testing::LoopbackHttpServer;
using Testing::LoopbackSocket;
using Testing::openEnvelope;
using Testing::RecordedRequest;
using Testing::Reply;

// The endpoint setting of a loopback server: scheme and authority, no path.
std::string endpointOf(int port)
{
    return "http://127.0.0.1:" + std::to_string(port);
}

// The fixed time and the default id make the payload predictable and let two events be equal. The
// event is allocated with new and handed to produce; the tests do not touch it after that.
MeteringEvent* makeEvent(std::int32_t kind, const std::string& id = "id-1")
{
    auto* event = new MeteringEvent(kind, "evt");
    event->datetime = "2024-03-05 09:07:02";
    event->eventId = id;
    return event;
}

// The members every payload starts with, for the calling thread's session and the given user texts.
std::string payloadHead(const std::string& eventId = "id-1", const std::string& userName = "",
                        const std::string& userCompany = "", const std::string& userEmail = "",
                        const std::string& product = Common::HalvoCommon::get()->getProductName())
{
    // The text stops before the closing brace, so callers append the members of the event kind and
    // "}", or just "}" for a kind without members. The session id is read on each call, so the
    // same session must be current as when the event was sent.
    return "{\"datetime\":\"2024-03-05 09:07:02\",\"event\":\"evt\",\"event_id\":\"" + eventId +
           "\",\"user_name\":\"" + userName + "\",\"user_company\":\"" + userCompany + "\",\"user_email\":\"" +
           userEmail + "\",\"product\":\"" + product + "\",\"product_version\":\"" +
           Common::HalvoCommon::get()->getProductVersion(0) + "\",\"session_id\":\"" +
           HalvoCore::get()->getSessionId() + "\"";
}

// Gives each test a collector setup, a recording server and a temporary directory. GoogleTest
// builds a new fixture object for each test, so the list of requests starts empty, but it grows
// across all the collectors used within one test.
class MeteringTest : public ::testing::Test
{
protected:
    // Creates the thread's session up front; the collectors and the expected payloads both need
    // it.
    void SetUp() override { ASSERT_NE(HalvoCore::get(), nullptr); }

    // A collector of the test thread's session that posts to the server with the test key.
    void configure(Metering& metering)
    {
        metering.setEndpoint(endpointOf(server.port()));
        metering.setKey(kMeteringKey);
    }

    // The events sent through a fresh collector, stopped before the server's requests are read.
    std::vector<RecordedRequest> sendAll(const std::vector<MeteringEvent*>& events,
                                         const std::function<void(Metering&)>& setUp = nullptr)
    {
        // The hook runs after the defaults and before the first event, so it can override the
        // endpoint or key and applies to every event of the call. Without stop, the list of
        // requests could be read while events are still queued.
        Metering metering;
        configure(metering);
        if (setUp)
            setUp(metering);
        for (MeteringEvent* event : events)
            metering.produce(event);
        metering.stop();
        return server.requests();
    }

    std::string sendOne(MeteringEvent* event, const std::function<void(Metering&)>& setUp = nullptr)
    {
        // A function that returns a value cannot use ASSERT, so a wrong number of requests comes
        // back as text such as "requests: 0". That text fails the caller's comparison and shows
        // the number.
        const std::vector<RecordedRequest> requests = sendAll({event}, setUp);
        if (requests.size() != 1)
            return "requests: " + std::to_string(requests.size());
        return openEnvelope(requests[0].body);
    }

    LoopbackHttpServer server;
    Testing::TemporaryDirectory files;
};

TEST_F(MeteringTest, PostsTheEnvelopeToTheAnalyticsPath)
{
    const std::vector<RecordedRequest> requests = sendAll({makeEvent(MeteringEvent::kSystem)});
    ASSERT_EQ(requests.size(), 1u);
    const RecordedRequest& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/analytics/send_event");
    EXPECT_TRUE(request.hasHeaderLine("Content-Type: application/json"));
    // The system text was not set on the event, yet its member is present with an empty value.
    EXPECT_EQ(openEnvelope(request.body), payloadHead() + ",\"system\":\"\"}");
}

TEST_F(MeteringTest, EqualEventsGiveEqualCipherTexts)
{
    // Every text is encrypted from the cipher's initial state.
    const std::vector<RecordedRequest> requests =
        sendAll({makeEvent(MeteringEvent::kSystem), makeEvent(MeteringEvent::kSystem)});
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, requests[1].body);
}

// One row of the payload table: the event to build and the text expected after the common members.
struct PayloadCase
{
    const char* name;
    // Decides which of the event's other fields appear in the payload.
    std::int32_t kind;
    const char* functionName;
    // Names and values in call order; the test splits them into the event's two parallel lists.
    std::vector<std::pair<std::string, std::string>> parameters;
    // The members after the common ones; "{file}" stands for the measured file's path and "{enc:X}" for
    // the encrypted name X ("{enc:file}" for the measured file).
    std::string tail;
    // One name more than values.
    bool extraName = false;
};

// Fills the placeholders of an expected tail. They keep the table readable, since the file's path
// and its encrypted form are known at run time only.
std::string expand(std::string text, const std::string& file)
{
    // This has to come before the loop, which would otherwise take "file" as the name to encrypt.
    text = Common::replaceAll(text, "{enc:file}", encryptedName(file));
    for (std::size_t start; (start = text.find("{enc:")) != std::string::npos;) {
        const std::size_t end = text.find('}', start);
        // The name begins 5 characters after start, behind "{enc:", and ends before the brace. For
        // "{enc:out/x.hvo}" at position 0 the brace is at 14, so 14 - 0 - 5 = 9 characters are
        // taken, "out/x.hvo", and all 15 are replaced.
        text.replace(start, end - start + 1, encryptedName(text.substr(start + 5, end - start - 5)));
    }
    return Common::replaceAll(text, "{file}", file);
}

TEST_F(MeteringTest, PayloadMembersFollowTheEventKindAndFunction)
{
    // The extension is in upper case to show that the format member is lowered to "step". The
    // contents are 5 and 7 bytes long, which gives the expected sizes "5" and "7" and tells the
    // two files apart.
    const std::string file = files / "scene.STEP";
    Testing::writeTextFile(file, "12345");
    const std::string session = files / "saved.hvo";
    Testing::writeTextFile(session, "1234567");
    // File names arrive as quoted parameter values, but the expected encrypted names are made from
    // the bare paths, so the quotes must be gone before encryption.
    const std::string quotedFile = Common::quote(file);
    const std::string quotedSession = Common::quote(session);
    const std::string stepEnc = encryptedName(file);
    const std::string sessionEnc = encryptedName(session);

    // The rows cover the choices made from kind and function name. A trailing number is skipped
    // when the format is derived: "scene.Model.2" gives "model", while "scene.2" has nothing left
    // before the number and gives no format. Paths that do not exist yield no file_size member.
    // For a save, the call event omits the size and the execution time event has it, since the
    // file is complete by then.
    const PayloadCase cases[] = {
        {"call lists its parameters, escaped",
         MeteringEvent::kFunctionCall,
         "algo.tessellate",
         {{"maxSag", "0.1"}, {"name", "\"a\\b \"c\"\t\""}},
         ",\"fnc_name\":\"algo.tessellate\",\"fromScript\":true,\"maxSag\":\"0.1\","
         "\"name\":\"\\\"a\\\\b \\\"c\\\"\t\\\"\"}"},
        {"call without parameters", MeteringEvent::kFunctionCall, "core.resetSession", {},
         ",\"fnc_name\":\"core.resetSession\",\"fromScript\":true}"},
        {"save names its file, not its parameters",
         MeteringEvent::kFunctionCall,
         "core.save",
         {{"other", "1"}, {"fileName", "\"out/x.hvo\""}},
         ",\"fnc_name\":\"core.save\",\"fromScript\":true,\"format\":\"hvo\",\"filename\":\"{enc:out/x.hvo}\"}"},
        {"save without a file name adds neither file members nor parameters",
         MeteringEvent::kFunctionCall,
         "core.save",
         {{"other", "1"}},
         ",\"fnc_name\":\"core.save\",\"fromScript\":true}"},
        {"load measures its file", MeteringEvent::kFunctionCall, "core.load", {{"fileName", quotedSession}},
         ",\"fnc_name\":\"core.load\",\"fromScript\":true,\"format\":\"hvo\",\"file_size\":\"7\","
         "\"filename\":\"" + sessionEnc + "\"}"},
        {"import: format in lower case and the size", MeteringEvent::kFunctionCall, "io.importScene",
         {{"fileName", quotedFile}},
         ",\"fnc_name\":\"io.importScene\",\"fromScript\":true,\"format\":\"step\",\"file_size\":\"5\","
         "\"filename\":\"" + stepEnc + "\"}"},
        {"import of a numbered copy takes the extension before the number", MeteringEvent::kFunctionCall,
         "io.importSceneNoScript",
         {{"fileName", "\"/no/such/dir/scene.Model.2\""}},
         ",\"fnc_name\":\"io.importSceneNoScript\",\"fromScript\":true,\"format\":\"model\","
         "\"filename\":\"{enc:/no/such/dir/scene.Model.2}\"}"},
        {"numbered name without an extension before it", MeteringEvent::kFunctionCall, "io.exportScene",
         {{"fileName", "\"scene.2\""}},
         ",\"fnc_name\":\"io.exportScene\",\"fromScript\":true,\"filename\":\"{enc:scene.2}\"}"},
        {"a name without a dot has no format", MeteringEvent::kFunctionCall, "io.importScene",
         {{"fileName", "\"/no/such/file\""}},
         ",\"fnc_name\":\"io.importScene\",\"fromScript\":true,\"filename\":\"{enc:/no/such/file}\"}"},
        {"importFiles names no format and measures nothing", MeteringEvent::kFunctionCall, "io.importFiles",
         {{"fileName", quotedFile}},
         ",\"fnc_name\":\"io.importFiles\",\"fromScript\":true,\"filename\":\"" + stepEnc + "\"}"},
        {"export does not measure", MeteringEvent::kFunctionCall, "io.exportSelection",
         {{"fileName", quotedFile}},
         ",\"fnc_name\":\"io.exportSelection\",\"fromScript\":true,\"format\":\"step\",\"filename\":\"" +
             stepEnc + "\"}"},
        {"execution time lists the parameters", MeteringEvent::kExecutionTime, "algo.decimate",
         {{"target", "10"}},
         ",\"execution_time\":\"1234\",\"target\":\"10\"}"},
        {"execution time of a save measures the saved file", MeteringEvent::kExecutionTime, "core.save",
         {{"fileName", quotedSession}, {"other", "1"}},
         ",\"execution_time\":\"1234\",\"file_size\":\"7\"}"},
        {"execution time of an export without a file lists nothing", MeteringEvent::kExecutionTime,
         "io.exportScene",
         {{"other", "1"}},
         ",\"execution_time\":\"1234\"}"},
        {"parameter lists of unequal length are read in step", MeteringEvent::kFunctionCall, "algo.decimate",
         {{"a", "1"}},
         ",\"fnc_name\":\"algo.decimate\",\"fromScript\":true,\"a\":\"1\"}", true},
        {"menu", MeteringEvent::kMenu, "", {}, ",\"menu\":\"File\",\"action\":\"Open \\\"x\\\"\"}"},
        {"system", MeteringEvent::kSystem, "", {}, ",\"system\":\"Linux\"}"},
        {"custom", MeteringEvent::kCustom, "", {}, ",\"name\":\"n\",\"data\":\"d\\\\e\"}"},
        {"other kinds carry nothing further", 4, "", {}, "}"},
    };
    // Each row gets its own collector, stopped before its request is read, so a failure in one row
    // cannot silence the next.
    for (const PayloadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // All the optional fields are filled whatever the kind, so a member that leaks into the
        // wrong kind of payload breaks the comparison.
        MeteringEvent* event = makeEvent(c.kind);
        event->functionName = c.functionName;
        event->fromScript = true;
        event->executionTime = 1234;
        for (const auto& parameter : c.parameters) {
            event->parameterNames.push_back(parameter.first);
            event->parameterValues.push_back(parameter.second);
        }
        // Leaves the names "a" and "b" against the single value "1". The payload must contain the
        // pair for "a" and nothing for "b".
        if (c.extraName)
            event->parameterNames.push_back("b");
        event->menu = "File";
        event->action = "Open \"x\"";
        event->system = "Linux";
        event->customName = "n";
        event->customData = "d\\e";
        // The server keeps the requests of earlier rows, so the count is compared with the one
        // before this row, and the newest request is the last in the list.
        const std::size_t before = server.requests().size();
        Metering metering;
        configure(metering);
        metering.produce(event);
        metering.stop();
        const std::vector<RecordedRequest> requests = server.requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(openEnvelope(requests.back().body), payloadHead() + expand(c.tail, file));
    }
}

TEST_F(MeteringTest, UserTextsGoAsDigestsAndTheTagFollowsTheProduct)
{
    // Kind 4 adds no members of its own, which leaves just the common members to compare. The
    // company is left empty on purpose, and the tag "beta" must appear as "[beta]" right after the
    // product name.
    const std::string payload = sendOne(makeEvent(4), [](Metering& metering) {
        metering.setUserTexts("Ann", "", "ann@example.com");
        metering.setProductTag("beta");
    });
    // An unknown user text stays empty rather than becoming the digest of the empty text.
    EXPECT_EQ(payload, payloadHead("id-1", md5Hex("Ann"), "", md5Hex("ann@example.com"),
                                   Common::HalvoCommon::get()->getProductName() + "[beta]") +
                           "}");
    EXPECT_EQ(payload.find(md5Hex("")), std::string::npos);
}

// The ids "id-0" to "id-4" make the order visible, as the events are otherwise equal.
TEST_F(MeteringTest, EventsQueuedBeforeStopAreSentInOrder)
{
    std::vector<MeteringEvent*> events;
    for (int i = 0; i < 5; ++i)
        events.push_back(makeEvent(4, "id-" + std::to_string(i)));
    const std::vector<RecordedRequest> requests = sendAll(events);
    ASSERT_EQ(requests.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(openEnvelope(requests[i].body), payloadHead("id-" + std::to_string(i)) + "}");
}

TEST_F(MeteringTest, WithoutEndpointNothingIsSentAndNothingFails)
{
    Metering metering;
    metering.setKey(kMeteringKey);
    metering.produce(makeEvent(4));
    metering.produce(makeEvent(4));
    // Both events must be through before the endpoint is set. One still in the queue would find
    // the new endpoint and be sent, giving a second request.
    ASSERT_TRUE(eventually([&] { return metering.getHandled() == 2; }));
    EXPECT_EQ(metering.getFailures(), 0u);

    // The settings are read for each event.
    metering.setEndpoint(endpointOf(server.port()));
    metering.produce(makeEvent(4));
    metering.stop();
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(metering.getFailures(), 0u);
}

TEST_F(MeteringTest, FourConsecutiveFailuresSilenceTheSender)
{
    // Sends to this socket's port fail, which supplies the failures to be counted.
    LoopbackSocket refusing(false);
    Metering metering;
    metering.setKey(kMeteringKey);
    metering.setEndpoint(endpointOf(refusing.port()));
    for (int i = 0; i < 4; ++i)
        metering.produce(makeEvent(4));
    // Waiting here makes sure that all four events met the refusing port. Changing the endpoint
    // earlier could let one of them succeed and reset the count.
    ASSERT_TRUE(eventually([&] { return metering.getHandled() == 4; }));
    EXPECT_EQ(metering.getFailures(), 4u);

    metering.setEndpoint(endpointOf(server.port()));
    // The endpoint works now, yet the fifth event must be dropped: it counts as handled, the
    // server gets nothing and the failures stay at 4.
    metering.produce(makeEvent(4));
    metering.stop();
    EXPECT_EQ(metering.getHandled(), 5u);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(metering.getFailures(), 4u);
}

TEST_F(MeteringTest, ASuccessBeforeTheFourthFailureResetsTheCount)
{
    LoopbackSocket refusing(false);
    Metering metering;
    metering.setKey(kMeteringKey);
    std::uint64_t handled = 0;
    // Sends a batch to one port and waits until it is handled, so that the next change of endpoint
    // cannot affect it. The handled count covers the collector's whole life, hence the running
    // total: 3, 4, 7 and then 8.
    auto sendTo = [&](int port, int count) {
        metering.setEndpoint(endpointOf(port));
        for (int i = 0; i < count; ++i)
            metering.produce(makeEvent(4));
        handled += static_cast<std::uint64_t>(count);
        HVO_REQUIRE(eventually([&] { return metering.getHandled() == handled; }));
    };
    // Six sends fail in this test, but in two runs of three. If the success between them did not
    // reset the count, the second run would reach four and the last event would not be sent.
    sendTo(refusing.port(), 3);
    EXPECT_EQ(metering.getFailures(), 3u);
    sendTo(server.port(), 1);
    EXPECT_EQ(metering.getFailures(), 0u);
    sendTo(refusing.port(), 3);
    EXPECT_EQ(metering.getFailures(), 3u);
    sendTo(server.port(), 1);
    metering.stop();
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(metering.getFailures(), 0u);
}

TEST_F(MeteringTest, ASilentServerCostsOneTransferTimeOutPerEvent)
{
    // The last member of the reply makes the server accept requests without answering them.
    LoopbackHttpServer silent(Reply{200, "OK", "", {}, true});
    Metering metering;
    metering.setKey(kMeteringKey);
    metering.setEndpoint(endpointOf(silent.port()));
    // Long enough for a loaded machine to connect and send before the transfer times out, so that
    // the server sees the request it never answers.
    metering.setTransferTimeout(500);
    // Two time-outs stay below the four failures that silence the sender, so both events are
    // tried.
    metering.produce(makeEvent(4));
    metering.produce(makeEvent(4));
    // Ends although the server never answers.
    metering.stop();
    EXPECT_EQ(metering.getFailures(), 2u);
    // One recorded request is enough to show that the time-out struck while waiting for an answer,
    // not for want of a connection.
    EXPECT_FALSE(silent.requests().empty());
}

TEST_F(MeteringTest, HandOverPointsQueueNothing)
{
    Metering metering;
    // Endpoint and key are valid, so an event that did get queued would reach the server and be
    // noticed.
    configure(metering);
    EXPECT_EQ(metering.describeCall("core", "save", {false}, {"fileName"}, {"\"a.hvo\""}), "");
    metering.recordCall("description", "core", "save", 12);
    metering.pushCustomEvent("name", "data");
    metering.stop();
    // Read after stop, so an event still waiting in the queue cannot be missed.
    EXPECT_EQ(metering.getHandled(), 0u);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(MeteringTest, TracksThe39MeteredFunctions)
{
    Metering metering;
    const std::set<std::string>& tracked = metering.getTrackedFunctions();
    // The set holds each name once, so this counts distinct functions and has to change along with
    // the list. The names are module and function joined by a dot.
    EXPECT_EQ(tracked.size(), 39u);
    EXPECT_EQ(tracked.count("io.importScene"), 1u);
    EXPECT_EQ(tracked.count("process.guidedImport"), 1u);
}

// Runs the body in a fresh session whose console records every level, exceptions included.
template <typename Body>
void withRecordedLog(Body body)
{
    // A separate session keeps the replaced console and the widened mask away from the session of
    // the test thread.
    Halvo::Testing::runInFreshSession([&] {
        HalvoCore::get();
        Testing::RecordingConsole console;
        // Declared after the console it refers to, so it is destroyed first.
        Testing::CurrentConsole current(console);
        // Adds the exception level to the mask without clearing the levels already set.
        Common::HalvoCommon::get()->consoleMask |= Common::levelBit(Common::kLevelException);
        body(console);
    });
}

TEST_F(MeteringTest, ABadKeyIsACountedFailureThatNeverShowsTheKey)
{
    // Lengths 0, 31 and 33 are wrong; the last two keys have 32 characters but not all of them are
    // hex digits.
    const char* const keys[] = {
        "", "00112233445566778899aabbccddeef", "00112233445566778899aabbccddeeffa",
        "00112233445566778899aabbccddeefz", "secret-key-secret-key-secret-key",
    };
    for (const char* key : keys) {
        SCOPED_TRACE(key);
        withRecordedLog([&](Testing::RecordingConsole& console) {
            Metering metering;
            // The endpoint works, so the one failure can come from the key alone.
            metering.setEndpoint(endpointOf(server.port()));
            metering.setKey(key);
            metering.produce(makeEvent(4));
            metering.stop();
            EXPECT_EQ(metering.getFailures(), 1u);
            const std::string log = console.text();
            EXPECT_NE(log.find("invalid usage-data key"), std::string::npos) << log;
            // An empty text is found at position 0 of any string, so the search is left out for
            // the empty key.
            if (*key) {
                EXPECT_EQ(log.find(key), std::string::npos) << log;
            }
        });
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(MeteringTest, ASendFailureIsLoggedWithoutTheKey)
{
    LoopbackSocket refusing(false);
    // Only http and https are spoken: another scheme is a failed send, not a file read.
    const std::string endpoints[] = {endpointOf(refusing.port()), "file:///etc/passwd#", "ftp://127.0.0.1:1"};
    for (const std::string& endpoint : endpoints) {
        SCOPED_TRACE(endpoint);
        withRecordedLog([&](Testing::RecordingConsole& console) {
            Metering metering;
            metering.setEndpoint(endpoint);
            metering.setKey(kMeteringKey);
            metering.produce(makeEvent(4));
            metering.stop();
            EXPECT_EQ(metering.getFailures(), 1u);
            const std::string log = console.text();
            // Shows that the failure was logged at all; without this the check for the key would
            // also pass on an empty log.
            EXPECT_NE(log.find("unable to performe request: "), std::string::npos) << log;
            EXPECT_EQ(log.find(kMeteringKey), std::string::npos) << log;
        });
    }
}

TEST_F(MeteringTest, TheCoreStopsItsSenderInItsReleaseStep)
{
    // The core is released inside the test, which must not happen to the session that the fixture
    // set up.
    Halvo::Testing::runInFreshSession([&] {
        HalvoCore* core = HalvoCore::get();
        Metering* metering = core->getMetering();
        ASSERT_NE(metering, nullptr);
        configure(*metering);
        // Built before the release, while the session that sends is still the thread's own and its
        // id can be read.
        const std::string expected = payloadHead("id-9") + "}";
        metering->produce(makeEvent(4, "id-9"));
        // No stop and no waiting here: the release itself has to let the queued event out and end
        // the sender.
        core->release();
        // The event queued before the release went out before the release ended.
        const std::vector<RecordedRequest> requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(openEnvelope(requests[0].body), expected);
    });
}

} // namespace
} // namespace Halvo::Core
