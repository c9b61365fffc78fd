/*
 * Drives HttpClient, CurlGlobalGuard and urlEscape against servers on the loopback interface.
 * Success cases build a Reply with replyWith, send a request and then compare the returned body
 * with what the server recorded. Failure cases go through requestFailure and compare its message
 * with the one failureText builds from a curl error code. The guard tests read process-wide
 * counters, so they measure changes from a starting value and not absolute numbers.
 */
#include "common/Http.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/LoopbackHttpServer.h"
#include "LoopbackTlsServer.h"
#include "common/Exception.h"

namespace Halvo::Common {
namespace {

using Testing::LoopbackHttpServer;
using Testing::LoopbackSocket;
using Testing::LoopbackTlsServer;
using Testing::RecordedRequest;
using Testing::Reply;

constexpr int kConnectTimeoutMs = 5000;

Reply replyWith(int status, const std::string& reason, const std::string& body)
{
    Reply reply;
    reply.status = status;
    reply.reason = reason;
    reply.body = body;
    return reply;
}

std::string failureText(CURLcode code)
{
    // The library's own text for the code follows a fixed prefix, and callers compare the whole
    // message, so the prefix must match the client's character for character.
    return std::string("unable to performe request: ") + curl_easy_strerror(code);
}

// Runs a request expected to fail and returns the message it raised with.
std::string requestFailure(HttpClient& client, const std::string& url)
{
    try {
        client.request(url, "", false, {});
    } catch (const ExceptionCore& error) {
        EXPECT_EQ(error.getClassName(), "ExceptionCore");
        return error.getMessage();
    }
    // FAIL() returns without a value and so cannot be used in a function returning a string;
    // ADD_FAILURE records the failure and lets the function go on to its return.
    ADD_FAILURE() << "request to " << url << " did not fail";
    return "";
}

TEST(HttpClientTest, BodyAndUploadFlagChooseTheMethod)
{
    struct Case
    {
        const char* label;
        std::string body;
        bool upload;
        std::string method;
        std::string received;
    };
    // The explicit length of 5 keeps the zero byte and the two letters after it; built from the
    // literal alone, the string would end at "ab".
    const std::string withZero("ab\0cd", 5);
    const std::string large(20000, 'u');
    const Case cases[] = {
        {"empty body is a GET", "", false, "GET", ""},
        {"a body makes a POST", "{\"event\":1}", false, "POST", "{\"event\":1}"},
        {"a POSTed text ends at its first zero byte", withZero, false, "POST", "ab"},
        {"upload makes a PUT", "payload", true, "PUT", "payload"},
        {"upload of nothing is still a PUT", "", true, "PUT", ""},
        {"an upload keeps zero bytes", withZero, true, "PUT", withZero},
        {"an upload sends every byte", large, true, "PUT", large},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new server for each case keeps its record to that case's single request.
        LoopbackHttpServer server(replyWith(200, "OK", "answer"));
        HttpClient client(kConnectTimeoutMs);
        EXPECT_EQ(client.request(server.url("/path?q=1"), c.body, c.upload, {}), "answer");
        const std::vector<RecordedRequest> requests = server.requests();
        // Stops here if the count is wrong, since the lines below index the first request.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, c.method);
        EXPECT_EQ(requests[0].target, "/path?q=1");
        EXPECT_EQ(requests[0].body, c.received);
        // The announced length counts bytes, zero bytes included: 5 for withZero and 0 for the
        // empty upload.
        if (c.upload) {
            EXPECT_TRUE(requests[0].hasHeaderLine("Content-Length: " + std::to_string(c.body.size())));
        }
    }
}

TEST(HttpClientTest, SendsEveryHeaderLineInOrder)
{
    LoopbackHttpServer server(replyWith(200, "OK", "{}"));
    HttpClient client(kConnectTimeoutMs);
    client.request(server.url("/analytics/send_event"), "{\"a\":1}", false,
                   {"Content-Type: application/json", "X-Halvo-Trace: one two"});

    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::vector<std::string>& lines = requests[0].headerLines;
    const auto type = std::find(lines.begin(), lines.end(), "Content-Type: application/json");
    const auto trace = std::find(lines.begin(), lines.end(), "X-Halvo-Trace: one two");
    // Both lines must be found before their positions are subtracted. Only their relative order is
    // tested, as the client library adds header lines of its own.
    ASSERT_NE(type, lines.end());
    ASSERT_NE(trace, lines.end());
    EXPECT_LT(type - lines.begin(), trace - lines.begin());
}

TEST(HttpClientTest, AnyCompletedAnswerReturnsItsBody)
{
    struct Case
    {
        Reply reply;
        std::string expected;
    };
    Reply redirect = replyWith(302, "Found", "moved away");
    redirect.headerLines = {"Location: /elsewhere"};
    const Case cases[] = {
        {replyWith(404, "Not Found", "no such page"), "no such page"},
        {replyWith(500, "Internal Server Error", "broken"), "broken"},
        {replyWith(204, "No Content", ""), ""},
        // Redirects are not followed: the answer that names the new place is the result.
        {redirect, "moved away"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.status);
        LoopbackHttpServer server(c.reply);
        HttpClient client(kConnectTimeoutMs);
        EXPECT_EQ(client.request(server.url("/update"), "", false, {}), c.expected);
        // One recorded request also proves that the redirect was not followed, because Location
        // names a path on this same server and a follow-up would be recorded as a second one.
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

TEST(HttpClientTest, LargeBodyArrivesWhole)
{
    std::string body;
    // Appends "0,1,2," and so on until the body reaches at least 1 MiB (1048576 bytes). The
    // running numbers make a lost, repeated or swapped piece show up in the comparison, which a
    // body of one repeated letter would not.
    for (int i = 0; body.size() < (1u << 20); ++i)
        body += std::to_string(i) + ',';
    LoopbackHttpServer server(replyWith(200, "OK", body));
    HttpClient client(kConnectTimeoutMs);
    EXPECT_EQ(client.request(server.url(), "", false, {}), body);
}

TEST(HttpClientTest, RefusedConnectionRaisesWithLibraryText)
{
    // Bound but not listening: the port is ours and every connection to it is refused.
    const LoopbackSocket closed(false);
    HttpClient client(kConnectTimeoutMs);
    EXPECT_EQ(requestFailure(client, "http://127.0.0.1:" + std::to_string(closed.port()) + "/"),
              failureText(CURLE_COULDNT_CONNECT));
}

TEST(HttpClientTest, OnlyHttpAndHttpsAreAccepted)
{
    // Most of the URLs below point at this live server's port, so a refused connection cannot be
    // the reason for their failure: the scheme itself has to be rejected.
    LoopbackHttpServer server;
    const std::string port = std::to_string(server.port());
    const std::string urls[] = {
        "file:///etc/hostname",
        "ftp://127.0.0.1:" + port + "/",
        "dict://127.0.0.1:" + port + "/d:word",
        "gopher://127.0.0.1:" + port + "/",
        "telnet://127.0.0.1:" + port,
    };
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        HttpClient client(kConnectTimeoutMs);
        EXPECT_EQ(requestFailure(client, url), failureText(CURLE_UNSUPPORTED_PROTOCOL));
    }
    // No request may have reached the server under any of the schemes.
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClientTest, TransferTimeOutEndsASilentServer)
{
    Reply silent;
    silent.silent = true;
    LoopbackHttpServer server(silent);
    // The second argument limits the transfer to 200, far below the connect limit of 5000. The
    // connection itself succeeds, so the connect limit alone would not end the wait for an answer.
    HttpClient client(kConnectTimeoutMs, 200);
    EXPECT_EQ(requestFailure(client, server.url()), failureText(CURLE_OPERATION_TIMEDOUT));
}

TEST(HttpClientTest, UnverifiableTlsPeerIsRefused)
{
    LoopbackTlsServer server;
    HttpClient client(kConnectTimeoutMs);
    // The client is given no setting that would make it accept this server's certificate, so the
    // handshake must end in a verification error before any answer is returned.
    EXPECT_EQ(requestFailure(client, server.url()), failureText(CURLE_PEER_FAILED_VERIFICATION));
}

TEST(CurlGlobalGuardTest, LibraryStartsWithFirstUserAndStopsWithLast)
{
    const int users = curlUseCount();
    const int starts = curlStartCount();
    // The library starts when the count leaves zero. With no users at the outset each cycle below
    // adds one start; if something else already holds a reference, the count never falls to zero
    // here and no start is added.
    const int startsPerCycle = users == 0 ? 1 : 0;
    {
        // Two clients overlap, so the count rises by two but the library starts at most once. The
        // closing brace destroys both, which ends the first cycle before the third client is made.
        HttpClient first(kConnectTimeoutMs);
        HttpClient second(kConnectTimeoutMs);
        EXPECT_EQ(curlUseCount(), users + 2);
        EXPECT_EQ(curlStartCount(), starts + startsPerCycle);
    }
    EXPECT_EQ(curlUseCount(), users);

    // A new user after the clean-up starts the library again, and it works.
    LoopbackHttpServer server(replyWith(200, "OK", "again"));
    HttpClient third(kConnectTimeoutMs);
    // From zero users this is the second start; with an earlier user still present the number of
    // starts has not moved.
    EXPECT_EQ(curlStartCount(), starts + 2 * startsPerCycle);
    EXPECT_EQ(third.request(server.url(), "", false, {}), "again");
}

TEST(CurlGlobalGuardTest, GuardHoldsOneReference)
{
    const int users = curlUseCount();
    {
        CurlGlobalGuard guard;
        EXPECT_EQ(curlUseCount(), users + 1);
        EXPECT_EQ(urlEscape("a b"), "a%20b");
        // Whatever reference urlEscape may take for its own work must be given back by the time it
        // returns, leaving just the guard's.
        EXPECT_EQ(curlUseCount(), users + 1);
    }
    EXPECT_EQ(curlUseCount(), users);
}

TEST(UrlEscapeTest, EncodesEveryByteButUnreservedOnes)
{
    struct Case
    {
        std::string text;
        std::string expected;
    };
    // Escapes use upper-case hex digits, and a space becomes %20, not a plus sign. Bytes outside
    // ASCII are encoded one at a time, so the two UTF-8 bytes of the accented letter give %C3%A9.
    // The string with a zero byte shows that the length comes from the string object and not from
    // a terminator.
    const Case cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b&c=d/e?f#g", "a%20b%26c%3Dd%2Fe%3Ff%23g"},
        {"caf\xc3\xa9", "caf%C3%A9"},
        {std::string("a\0b", 3), "a%00b"},
        {"100%", "100%25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(urlEscape(c.text), c.expected);
    }
}

} // namespace
} // namespace Halvo::Common
