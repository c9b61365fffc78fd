/*
 * Lets three threads print and one draw progress on the same recording console, then parses the
 * recorded text as a sequence of blanks, progress lines and printed lines. The parser steps from
 * piece to piece and counts those that do not fit. It starts after the threads have joined, so the
 * text no longer changes.
 */
#include "common/Console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/HalvoCommon.h"
#include "LogCapture.h"
#include "ThreadTestSupport.h"

namespace Halvo::Common {
namespace {

using Testing::RecordingConsole;
using Testing::runOnFreshThread;

// Threads print whole lines while another draws the progress line: every print comes out whole, and
// a drawn progress line is always blanked before the next text.
TEST(ConsoleConcurrencyTest, PrintsAndProgressLinesNeverInterleave)
{
    constexpr int kPrinters = 3;
    constexpr int kLines = 300;
    constexpr int kProgressRounds = 20;
    runOnFreshThread([] {
        RecordingConsole console;
        Session* session = SessionManager::currentSession();
        Testing::StartGate gate(kPrinters + 1);
        std::vector<std::thread> threads;
        for (int t = 0; t < kPrinters; ++t) {
            threads.emplace_back([&, t] {
                bindSession(session);
                gate.arriveAndWait();
                for (int i = 0; i < kLines; ++i)
                    console.print("printer " + std::to_string(t) + " line " + std::to_string(i) + "\n", kLevelInfo);
            });
        }
        threads.emplace_back([&] {
            // The new thread joins the test's session because showProgress reads the console mask
            // from the session of the calling thread.
            bindSession(session);
            gate.arriveAndWait();
            for (int round = 0; round < kProgressRounds; ++round) {
                for (int percent = 0; percent <= 100; ++percent)
                    console.showProgress(percent);
            }
        });
        for (std::thread& thread : threads)
            thread.join();

        const std::string text = console.text();
        // 58 characters, the length of a progress line, so the parser advances equally over
        // either.
        const std::string blank = std::string(57, ' ') + "\r";
        // "[", '#' cells then '_' cells (50 in all), "]", the percent in three columns, " %\r".
        const auto isProgressLine = [](const std::string& candidate) {
            if (candidate.size() != 58 || candidate[0] != '[' || candidate[51] != ']' ||
                candidate.compare(55, 3, " %\r") != 0)
                return false;
            const std::string cells = candidate.substr(1, 50);
            const std::size_t done = cells.find_first_not_of('#');
            int percent = -1;
            // With all 50 cells '#', done is npos and there is no tail of '_' to check.
            return (done == std::string::npos || cells.find_first_not_of('_', done) == std::string::npos) &&
                   std::sscanf(candidate.c_str() + 52, "%3d", &percent) == 1 && percent >= 0 && percent <= 100;
        };
        const auto isPrintedLine = [](const std::string& candidate) {
            int printer = -1;
            int line = -1;
            // Rebuilding the line catches what sscanf lets pass, such as extra text after the
            // second number.
            return std::sscanf(candidate.c_str(), "printer %d line %d", &printer, &line) == 2 &&
                   candidate == "printer " + std::to_string(printer) + " line " + std::to_string(line) + "\n";
        };
        int lines = 0;
        int bad = 0;
        // True from a progress line until the next blank; a printed line met meanwhile is bad.
        // Progress lines may follow one another without a blank.
        bool pending = false;
        for (std::size_t at = 0; at < text.size();) {
            if (text.compare(at, blank.size(), blank) == 0) {
                pending = false;
                at += blank.size();
            } else if (text[at] == '[') {
                if (!isProgressLine(text.substr(at, 58)))
                    ++bad;
                pending = true;
                at += 58;
            } else {
                const std::size_t end = text.find('\n', at);
                if (end == std::string::npos || pending || !isPrintedLine(text.substr(at, end + 1 - at)))
                    ++bad;
                ++lines;
                at = end == std::string::npos ? text.size() : end + 1;
            }
        }
        EXPECT_EQ(bad, 0);
        // 3 printers with 300 lines each make 900. A line lost whole leaves nothing malformed
        // behind, so only this count reveals it.
        EXPECT_EQ(lines, kPrinters * kLines);
    });
}

} // namespace
} // namespace Halvo::Common
