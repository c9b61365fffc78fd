/*
 * Runs the collector under real threads and judges the outcome by the requests a loopback server
 * recorded. One test changes the settings of a shared collector while several threads queue
 * events; the other gives each thread its own session and collector. A start gate makes the
 * threads overlap, and the requests are read after the threads are joined and the senders have
 * finished.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "MeteringTestSupport.h"
#include "common/ThreadTestSupport.h"
#include "core/metering/Metering.h"
#include "core/session/HalvoCore.h"

namespace Halvo::Core {
namespace {

using Testing::kMeteringKey;
using Testing::kOtherMeteringKey;
using Testing::LoopbackHttpServer;
using Testing::openEnvelope;
using Testing::RecordedRequest;

std::string endpointOf(const LoopbackHttpServer& server)
{
    return "http://127.0.0.1:" + std::to_string(server.port());
}

// The text of a member in a compact payload, empty when absent.
std::string member(const std::string& payload, const std::string& name)
{
    // The search includes the opening quote of the value, so a member with an unquoted value
    // counts as absent. The value ends at the next quote, which suits ids but not texts with
    // escaped quotes.
    const std::string key = "\"" + name + "\":\"";
    const std::size_t start = payload.find(key);
    if (start == std::string::npos)
        return std::string();
    const std::size_t valueStart = start + key.size();
    return payload.substr(valueStart, payload.find('"', valueStart) - valueStart);
}

TEST(MeteringConcurrencyTest, SettingsChangeWhileSeveralThreadsProduce)
{
    constexpr int kProducers = 4;
    constexpr int kEventsEach = 8;
    LoopbackHttpServer server;
    HalvoCore::get();
    Metering metering;
    metering.setEndpoint(endpointOf(server));
    metering.setKey(kMeteringKey);

    // The gate counts the four producers and the thread that changes the settings, five arrivals
    // in all.
    Testing::StartGate start(kProducers + 1);
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p) {
        threads.emplace_back([&, p] {
            HVO_REQUIRE(start.arriveAndWait());
            for (int i = 0; i < kEventsEach; ++i) {
                auto* event = new MeteringEvent(MeteringEvent::kSystem, "evt");
                // Thread and index make each id unique, from "0-0" to "3-7", so a lost or repeated
                // event can be told apart.
                event->eventId = std::to_string(p) + "-" + std::to_string(i);
                metering.produce(event);
            }
        });
    }
    threads.emplace_back([&] {
        HVO_REQUIRE(start.arriveAndWait());
        // Both keys are valid, so whichever one an event meets, its request must still decrypt.
        // The user texts, tag and time-out change too, to overlap with the sender reading them.
        for (int i = 0; i < 50; ++i) {
            metering.setKey(i % 2 ? kMeteringKey : kOtherMeteringKey);
            metering.setUserTexts("user" + std::to_string(i), "company", "mail");
            metering.setProductTag("tag" + std::to_string(i));
            metering.setTransferTimeout(5000 + i);
        }
    });
    for (std::thread& thread : threads)
        thread.join();
    metering.stop();

    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(kProducers * kEventsEach));
    std::set<std::string> ids;
    for (const RecordedRequest& request : requests) {
        // An event may have been encrypted under either key. The first 12 characters of a payload,
        // {"datetime":, tell whether the right one was tried.
        std::string payload = openEnvelope(request.body, kMeteringKey);
        if (payload.compare(0, 12, "{\"datetime\":") != 0)
            payload = openEnvelope(request.body, kOtherMeteringKey);
        ASSERT_EQ(payload.compare(0, 12, "{\"datetime\":"), 0) << "decrypts with neither key";
        ids.insert(member(payload, "event_id"));
    }
    // With 32 requests, 32 different ids leave no room for a repeated event.
    EXPECT_EQ(ids.size(), requests.size()) << "each event sent once";
}

TEST(MeteringConcurrencyTest, EachSessionsSenderSendsItsOwnSessionId)
{
    constexpr int kSessions = 3;
    LoopbackHttpServer server;
    Testing::StartGate start(kSessions);
    std::vector<std::thread> sessions;
    for (int s = 0; s < kSessions; ++s) {
        // HalvoCore::get gives each thread its own session, so the settings made here belong to
        // that session's collector.
        sessions.emplace_back([&] {
            HalvoCore* core = HalvoCore::get();
            Metering* metering = core->getMetering();
            metering->setEndpoint(endpointOf(server));
            metering->setKey(kMeteringKey);
            const std::string id = core->getSessionId();
            HVO_REQUIRE(start.arriveAndWait());
            for (int i = 0; i < 3; ++i) {
                auto* event = new MeteringEvent(4, "evt");
                // The event carries the session id its producer saw, to be compared with the one
                // the sender adds.
                event->eventId = id;
                metering->produce(event);
            }
            // The release stops the sender once the queued events are out.
            core->release();
        });
    }
    for (std::thread& session : sessions)
        session.join();

    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(kSessions * 3));
    std::set<std::string> ids;
    for (const RecordedRequest& request : requests) {
        const std::string payload = openEnvelope(request.body);
        const std::string id = member(payload, "event_id");
        // An absent member reads as empty, so without the length check two missing ids would
        // compare as equal.
        EXPECT_EQ(id.size(), 64u) << payload;
        EXPECT_EQ(member(payload, "session_id"), id);
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kSessions));
}

} // namespace
} // namespace Halvo::Core
