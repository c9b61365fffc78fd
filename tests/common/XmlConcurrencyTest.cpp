/*
 * Runs four threads that each acquire, parse, check and release 25 times, then expects the use
 * count back at its starting value and 25 good parses per thread. Each thread adds only to its own
 * slot, and the slots are read after the joins, so the tally needs no lock.
 */
#include "common/Xml.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace Halvo::Common {
namespace {

constexpr int kThreads = 4;
constexpr int kRounds = 25;

// Each thread acquires the library only around its own parse, so the library keeps starting and
// stopping while other threads parse.
TEST(XmlConcurrencyTest, ParsersOnManyThreadsShareTheLibrary)
{
    const int users = xmlPlatformUseCount();
    std::vector<int> parsed(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                acquireXmlPlatform();
                {
                    // The inner block destroys the document before the release, which may stop the
                    // library. Thread 2 in round 7 expects id 2007.
                    const std::string id = std::to_string(t * 1000 + round);
                    const auto document =
                        XmlDocument::parseString("<module id='" + id + "'><function/><function/></module>");
                    const XmlElement root = document->getRootElement();
                    if (root.getIntAttribute("id") == t * 1000 + round && root.countChildElements("function") == 2)
                        ++parsed[t];
                }
                releaseXmlPlatform();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(xmlPlatformUseCount(), users);
    EXPECT_EQ(parsed, std::vector<int>(kThreads, kRounds));
}

} // namespace
} // namespace Halvo::Common
