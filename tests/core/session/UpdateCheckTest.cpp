/*
 * Runs the update check against an HTTP server on the loopback interface that answers with
 * prepared replies. The check sends a GET naming the product, parses the XML reply, turns the
 * offered version into a number and compares it with that of the running version. Only a newer
 * version fills the caller's strings; malformed replies and failed requests raise instead. The
 * address and the version number are also tested directly, without any request.
 */
#include "core/session/HalvoCore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/HalvoCommon.h"
#include "common/Http.h"
#include "common/Xml.h"
#include "core/session/detail/UpdateCheck.h"
#include "support/ErrorText.h"
#include "support/LoopbackHttpServer.h"

namespace Halvo::Core {
namespace {

using Halvo::Testing::classAndMessageOf;
using Halvo::Testing::LoopbackHttpServer;
using Halvo::Testing::LoopbackSocket;
using Halvo::Testing::Reply;

Reply replyWith(const std::string& body)
{
    Reply reply;
    reply.body = body;
    return reply;
}

// Puts its arguments into the document unescaped, so a case can pass further elements, or entities
// that the parser has to resolve.
std::string versionReply(const std::string& number, const std::string& more = "<url>https://get.example/new</url>")
{
    return "<?xml version=\"1.0\"?><version><number>" + number + "</number>" + more + "</version>";
}

// The update site points at a loopback server for the test; the process-wide settings come back after.
class UpdateCheckTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The site and the time-out are static settings shared by the whole process, so they are
        // saved before a test changes them.
        savedSite = HalvoCore::getUpdateSiteURL();
        savedTimeout = HalvoCore::getUpdateCheckTimeoutMs();
        HalvoCore::setUpdateSiteURL(server.url(""));
    }
    void TearDown() override
    {
        HalvoCore::setUpdateSiteURL(savedSite);
        HalvoCore::setUpdateCheckTimeoutMs(savedTimeout);
    }

    LoopbackHttpServer server;
    std::string savedSite;
    int savedTimeout = 0;
};

TEST_F(UpdateCheckTest, OfferedVersionsAgainstTheRunningOne)
{
    struct Case
    {
        const char* name;
        std::string body;
        // "true", "false" or the class and message raised.
        std::string outcome;
        std::string info;
    };
    // Versions compare as numbers with two decimal digits for each later piece, and the running
    // 2024.3.0.2 gives 2024030002. So 2024.3.0.3 gives 2024030003 and is newer, while 2024.2.100.0
    // carries over to 2024030000 and is not. Empty pieces are dropped before counting; any count
    // other than four raises.
    const Case cases[] = {
        {"the running version", versionReply("2024.3.0.2"), "false", ""},
        {"one build later", versionReply("2024.3.0.3"), "true", ""},
        {"next year", versionReply("2025.1.0.0"), "true", ""},
        {"empty piece dropped", versionReply("2024..3.0.3"), "true", ""},
        {"piece that is no number", versionReply("2024.3.0.x"), "false", ""},
        {"carried into the next piece", versionReply("2024.2.100.0"), "false", ""},
        {"key beyond 32 bits", versionReply("3000.1.0.0"), "true", ""},
        {"older", versionReply("2023.9.9.9"), "false", ""},
        {"three pieces", versionReply("2024.3.1"), "ExceptionCore: Invalid version numver on server", ""},
        {"five pieces", versionReply("2024.3.0.2.1"), "ExceptionCore: Invalid version numver on server", ""},
        {"empty number", versionReply(""), "ExceptionCore: Invalid version numver on server", ""},
        {"escaped information",
         versionReply("2024.4.0.0", "<url>https://get.example/new</url><info>&amp;lt;b&amp;gt;New&amp;lt;/b&amp;gt;</info>"),
         "true", "<b>New</b>"},
        {"root named Version", "<Version><number>2025.1.0.0</number><url>u</url></Version>",
         "ExceptionCore: Request for software update fails", ""},
        {"no number", "<version><url>u</url></version>", "ExceptionCore: Request for software update fails", ""},
        {"no url", "<version><number>2025.1.0.0</number></version>", "ExceptionCore: Request for software update fails",
         ""},
        {"not XML", "Service unavailable", "ExceptionCore: Request for software update fails", ""},
        {"empty reply", "", "ExceptionCore: Request for software update fails", ""},
    };
    HalvoCore* core = HalvoCore::get();
    // Compared against after each case, so uses of the library made elsewhere do not matter.
    const int xmlUsers = Common::xmlPlatformUseCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.setReply(replyWith(c.body));
        // A recognisable start value shows whether the check wrote to an output, which an empty
        // string could not.
        std::string version = "old", link = "old", info = "old";
        std::string outcome;
        // An exception skips the assignment and leaves outcome empty, so the two kinds of result
        // are told apart by the text raised.
        const std::string raised = classAndMessageOf([&] {
            outcome = core->checkForUpdates(&version, &link, &info) ? "true" : "false";
        });
        if (c.outcome == "true" || c.outcome == "false") {
            EXPECT_EQ(raised, "no exception");
            EXPECT_EQ(outcome, c.outcome);
        } else {
            EXPECT_EQ(raised, c.outcome);
        }
        if (c.outcome == "true") {
            EXPECT_NE(version, "old");
            EXPECT_EQ(link, "https://get.example/new");
            // The information is unescaped twice: the XML parser turns &amp;lt; into &lt;, and a
            // second pass turns that into an opening bracket.
            EXPECT_EQ(info, c.info);
        } else {
            // Nothing is given back unless a newer version is offered.
            EXPECT_EQ(version + link + info, "oldoldold");
        }
        // Every parse gives its use of the XML library back, also on the failing roads.
        EXPECT_EQ(Common::xmlPlatformUseCount(), xmlUsers);
    }
}

TEST_F(UpdateCheckTest, NewerVersionFillsOnlyTheOutputsGiven)
{
    server.setReply(replyWith(versionReply("2025.1.0.0", "<url>https://get.example/2025</url><info>News</info>")));
    HalvoCore* core = HalvoCore::get();
    // Each output may be null, and the answer is still given when all of them are.
    EXPECT_TRUE(core->checkForUpdates(nullptr, nullptr, nullptr));
    std::string version, link;
    EXPECT_TRUE(core->checkForUpdates(&version, &link, nullptr));
    EXPECT_EQ(version, "2025.1.0.0");
    EXPECT_EQ(link, "https://get.example/2025");
}

TEST_F(UpdateCheckTest, AsksTheSiteWithAGetNamingTheProduct)
{
    // Offers the running version itself, so the answer is false and only the request matters.
    server.setReply(replyWith(versionReply("2024.3.0.2")));
    EXPECT_FALSE(HalvoCore::get()->checkForUpdates(nullptr, nullptr, nullptr));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target,
              "/version.php?product=" + Common::urlEscape(Common::HalvoCommon::get()->getProductName()));
    EXPECT_EQ(requests[0].body, "");
}

TEST(UpdateCheckAddressTest, ProductNameCannotChangeTheRequest)
{
    struct Case
    {
        const char* product;
        const char* url;
    };
    // Reserved characters are percent-encoded: & and = could otherwise add a parameter, # would
    // cut the address short, and a slash becomes %2F. Dots and letters pass unchanged.
    const Case cases[] = {
        {"HalvoSDK", "https://site.example/version.php?product=HalvoSDK"},
        {"Halvo SDK", "https://site.example/version.php?product=Halvo%20SDK"},
        {"Halvo&admin=1", "https://site.example/version.php?product=Halvo%26admin%3D1"},
        {"../../etc#x", "https://site.example/version.php?product=..%2F..%2Fetc%23x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        EXPECT_EQ(detail::updateRequestURL("https://site.example", c.product), c.url);
    }
}

TEST(UpdateCheckAddressTest, VersionKeys)
{
    struct Case
    {
        const char* version;
        bool valid;
        std::int64_t key;
    };
    const Case cases[] = {
        {"2024.3.0.2", true, 2024030002},
        {"2024.2.100.0", true, 2024030000},
        {"3000.1.0.0", true, 3000010000},
        {"1.2.3.4", true, 1020304},
        {".1..2.3.4.", true, 1020304},
        {"1.2.3", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        std::int64_t key = -1;
        EXPECT_EQ(detail::versionKey(c.version, key), c.valid);
        // The key is compared only for a valid version; callers have to look at the result first.
        if (c.valid) {
            EXPECT_EQ(key, c.key);
        }
    }
}

TEST_F(UpdateCheckTest, SilentSiteEndsAsAFailedRequest)
{
    // A second server beside the fixture's, which takes the request but never answers it.
    LoopbackHttpServer silent([] {
        Reply reply;
        reply.silent = true;
        return reply;
    }());
    HalvoCore::setUpdateSiteURL(silent.url(""));
    // Keeps the wait short, as the default is 30 seconds; TearDown puts the old value back.
    HalvoCore::setUpdateCheckTimeoutMs(200);
    std::string version = "old";
    const std::string raised = classAndMessageOf([&] { HalvoCore::get()->checkForUpdates(&version, nullptr, nullptr); });
    EXPECT_EQ(raised.rfind("ExceptionCore: unable to performe request: ", 0), 0u) << raised;
    EXPECT_EQ(version, "old");
    // The request did arrive, so the failure comes from the missing answer and not from a failed
    // connection.
    EXPECT_EQ(silent.requests().size(), 1u);
}

TEST_F(UpdateCheckTest, UnreachableSiteEndsAsAFailedRequest)
{
    const LoopbackSocket closed(false);
    HalvoCore::setUpdateSiteURL("http://127.0.0.1:" + std::to_string(closed.port()));
    const std::string raised = classAndMessageOf([] { HalvoCore::get()->checkForUpdates(nullptr, nullptr, nullptr); });
    // A site that cannot be reached raises with the same opening words as one that stays silent,
    // so callers can treat both alike.
    EXPECT_EQ(raised.rfind("ExceptionCore: unable to performe request: ", 0), 0u) << raised;
}

TEST_F(UpdateCheckTest, TimeOutSetting)
{
    // Every test gives the setting back: what was found is the default.
    EXPECT_EQ(savedTimeout, 30000);
    struct Case
    {
        int given;
        int kept;
    };
    // 0 would leave the request without any time-out.
    for (const Case& c : {Case{5000, 5000}, Case{1, 1}, Case{0, 1}, Case{-20, 1}}) {
        SCOPED_TRACE(c.given);
        HalvoCore::setUpdateCheckTimeoutMs(c.given);
        EXPECT_EQ(HalvoCore::getUpdateCheckTimeoutMs(), c.kept);
    }
}

} // namespace
} // namespace Halvo::Core
