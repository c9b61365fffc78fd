/*
 * Four threads send eight requests each to one loopback server through clients of their own, while
 * guards made beside them push the shared use count up and down. After the joins the test checks
 * three things: the use count is back where it began, each thread got its eight answers, and the
 * server recorded the 32 expected bodies.
 */
#include "common/Http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "support/LoopbackHttpServer.h"

namespace Halvo::Common {
namespace {

constexpr int kThreads = 4;
constexpr int kRequestsPerThread = 8;

TEST(HttpConcurrencyTest, ClientsOnManyThreadsShareTheLibrary)
{
    const int users = curlUseCount();
    Testing::Reply reply;
    reply.body = "stored";
    Testing::LoopbackHttpServer server(reply);

    // Sized before the threads start, so that each thread appends to its own element and the outer
    // vector never moves.
    std::vector<std::vector<std::string>> answers(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRequestsPerThread; ++i) {
                // A guard made and dropped beside each request makes start-ups and clean-ups race.
                { CurlGlobalGuard churn; }
                HttpClient client(5000);
                answers[t].push_back(client.request(server.url("/event"), std::to_string(t * 100 + i), false,
                                                    {"Content-Type: text/plain"}));
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(curlUseCount(), users);
    for (const std::vector<std::string>& perThread : answers)
        EXPECT_EQ(perThread, std::vector<std::string>(kRequestsPerThread, "stored"));
    std::vector<std::string> bodies;
    for (const Testing::RecordedRequest& request : server.requests())
        bodies.push_back(request.body);
    std::vector<std::string> expected;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kRequestsPerThread; ++i)
            expected.push_back(std::to_string(t * 100 + i));
    }
    // Arrival order across threads is arbitrary, so both lists are sorted as text before they are
    // compared.
    std::sort(bodies.begin(), bodies.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(bodies, expected);
}

} // namespace
} // namespace Halvo::Common
