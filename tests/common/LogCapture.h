#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/Console.h"
#include "common/HalvoCommon.h"
#include "common/Log.h"

namespace Halvo::Testing {

// A C stream over an anonymous temporary file: a console writes into it or reads from it, and the
// test reads back every byte written.
class CapturedStream
{
public:
    CapturedStream() : stream(std::tmpfile()) {}
    // A stream to read the content from, from its start.
    explicit CapturedStream(const std::string& content) : CapturedStream()
    {
        std::fwrite(content.data(), 1, content.size(), stream);
        std::rewind(stream);
    }
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;
    ~CapturedStream() { std::fclose(stream); }

    std::FILE* get() const { return stream; }

    // Everything written so far.
    std::string text() const
    {
        std::fflush(stream);
        const long end = std::ftell(stream);
        std::rewind(stream);
        std::string result(static_cast<std::size_t>(end), '\0');
        result.resize(std::fread(&result[0], 1, result.size(), stream));
        std::fseek(stream, 0, SEEK_END);
        return result;
    }

    // How much of the content has been read.
    long position() const { return std::ftell(stream); }

private:
    std::FILE* stream;
};

// Holds the stream of a RecordingConsole, as a base so that it is made before the console uses it.
struct CapturedOutput
{
    CapturedStream captured;
};

// A console that writes into a captured stream and remembers the level of every print.
class RecordingConsole : private CapturedOutput, public Common::Console
{
public:
    explicit RecordingConsole(bool interactive = false, std::FILE* input = stdin)
        : CapturedOutput(), Common::Console(interactive, input, captured.get())
    {
    }

    void print(const std::string& text, int level) override
    {
        {
            std::lock_guard<std::mutex> lock(recordMutex);
            prints.emplace_back(level, text);
        }
        Common::Console::print(text, level);
    }

    std::string text() const { return captured.text(); }
    std::vector<std::pair<int, std::string>> recorded() const
    {
        std::lock_guard<std::mutex> lock(recordMutex);
        return prints;
    }

private:
    mutable std::mutex recordMutex;
    std::vector<std::pair<int, std::string>> prints;
};

// Makes a console current in the calling thread's session for the scope.
class CurrentConsole
{
public:
    explicit CurrentConsole(Common::Console& console) { Common::HalvoCommon::get()->setConsole(&console); }
    CurrentConsole(const CurrentConsole&) = delete;
    CurrentConsole& operator=(const CurrentConsole&) = delete;
    ~CurrentConsole() { Common::HalvoCommon::get()->setConsole(nullptr); }
};

// Pins the time of the log stamp for the scope.
class FixedLogClock
{
public:
    explicit FixedLogClock(const Common::LogDateTime& time)
    {
        fixedTime() = time;
        Common::setLogClock([] { return fixedTime(); });
    }
    FixedLogClock(const FixedLogClock&) = delete;
    FixedLogClock& operator=(const FixedLogClock&) = delete;
    ~FixedLogClock() { Common::setLogClock(nullptr); }

private:
    static Common::LogDateTime& fixedTime()
    {
        static Common::LogDateTime time;
        return time;
    }
};

// 9:07:02 on 5 March 2024 and its stamp.
inline Common::LogDateTime testTime()
{
    Common::LogDateTime time;
    time.year = 2024;
    time.month = 3;
    time.day = 5;
    time.hour = 9;
    time.minute = 7;
    time.second = 2;
    return time;
}
inline const std::string kTestStamp = "[2024/03/05  9:07:02] ";

// Runs the body on a new thread, which starts with clean per-thread state and, as it binds to no
// session, gets a session of its own on its first use of one.
template <typename Body>
void runOnFreshThread(Body&& body)
{
    std::thread(std::forward<Body>(body)).join();
}

} // namespace Halvo::Testing
