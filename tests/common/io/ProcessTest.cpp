/*
 * Checks starting child processes and asking the system about this one: memory, processors, paths,
 * time, environment and text formatting. A helper program runs as the child and reports what it
 * received through its exit code or a file in a temporary directory, which the test then reads
 * back. Some tests touch process-wide state such as the working directory or the environment, so
 * they put it back or use a name of their own.
 */
#include "common/io/Process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <sstream>

#include "common/Exception.h"
#include "common/TemporaryDirectory.h"
#include "common/ThreadTestSupport.h"
#include "support/ErrorText.h"

namespace Halvo::Common {
namespace {

namespace fs = std::filesystem;
using Testing::readTextFile;
using Testing::TemporaryDirectory;

const std::string kHelper = HALVO_PROCESS_HELPER;

using Halvo::Testing::messageOf;

// Takes a piece for each zero byte, so every piece must be terminated and text after the last zero
// is dropped. The content "a", zero, zero gives "a" and an empty piece, which keeps empty
// arguments visible.
std::vector<std::string> splitAtZeros(const std::string& content)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t zero; (zero = content.find('\0', start)) != std::string::npos; start = zero + 1)
        pieces.push_back(content.substr(start, zero - start));
    return pieces;
}

// Formats through a variadic front so that formattedLength gets a real argument list.
int lengthOf(const char* format, ...) HVO_PRINTF_FORMAT(1, 2);
int lengthOf(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int length = formattedLength(format, arguments);
    va_end(arguments);
    return length;
}

TEST(ProcessTest, RunProcessReturnsTheExitCode)
{
    // 255 is the largest code that fits in the eight bits a waiting parent gets from an exit
    // status.
    for (int code : {0, 3, 255}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(runProcess(kHelper, {"exit", std::to_string(code)}, true, false, ""), code);
    }
}

TEST(ProcessTest, ArgumentsArriveUnchanged)
{
    TemporaryDirectory root;
    const std::string out = root / "args";
    // A shell would split, expand or run many of these, and a careless join would lose the empty
    // one. They survive only if each is handed to the child as a separate argument.
    const std::vector<std::string> arguments = {
        "two words", "\"double quoted\"", "'single'", "a;b", "; rm -rf /", "$HOME", "`id`",
        "back\\slash\\", "", "tab\there", "new\nline", "caf\xc3\xa9", "*",
    };
    std::vector<std::string> command = {"args", out};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ASSERT_EQ(runProcess(kHelper, command, true, false, ""), 0);
    EXPECT_EQ(splitAtZeros(readTextFile(out)), arguments);
}

TEST(ProcessTest, WorkingDirectory)
{
    TemporaryDirectory root;
    fs::create_directory(root / "work");
    const std::string out = root / "cwd";
    ASSERT_EQ(runProcess(kHelper, {"cwd", out}, true, false, root / "work"), 0);
    // Both sides are made canonical because the temporary directory may itself be reached through
    // a symbolic link.
    EXPECT_EQ(fs::canonical(readTextFile(out)), fs::canonical(root / "work"));

    // An empty working directory leaves the child in the directory of this process.
    ASSERT_EQ(runProcess(kHelper, {"cwd", out}, true, false, ""), 0);
    EXPECT_EQ(fs::canonical(readTextFile(out)), fs::current_path());
}

TEST(ProcessTest, RelativeExecutableIsFoundFromThisProcessDirectory)
{
    TemporaryDirectory root;
    const fs::path helper = kHelper;
    const fs::path previous = fs::current_path();
    fs::current_path(helper.parent_path());
    int code = -1;
    std::string message;
    try {
        // The child is to work in the temporary directory, which has no helper in it. The bare
        // file name can only be found if it is resolved against the directory of this process.
        code = runProcess(helper.filename().string(), {"exit", "4"}, true, false, root.str());
    } catch (const Exception& error) {
        message = error.getMessage();
    }
    // The working directory belongs to the whole process, so it is restored before any
    // expectation, and the exception is caught above so that a failure gets here too.
    fs::current_path(previous);
    EXPECT_EQ(message, "");
    EXPECT_EQ(code, 4);
}

TEST(ProcessTest, OnlyTheStandardStreamsAreInherited)
{
    TemporaryDirectory root;
    // Opened without close-on-exec: only the start-up of the child can keep it out.
    const int inheritable = ::open("/dev/null", O_RDONLY);
    // Descriptors 0 to 2 are the standard streams. If one of them were closed, open could return
    // its number, and the check below would prove nothing.
    ASSERT_GE(inheritable, 3);
    const std::string out = root / "fds";
    ASSERT_EQ(runProcess(kHelper, {"fds", out}, true, false, ""), 0);
    ::close(inheritable);
    std::istringstream descriptors(readTextFile(out));
    for (int descriptor; descriptors >> descriptor;)
        EXPECT_LT(descriptor, 3);
}

TEST(ProcessTest, NoWaitReturnsWhileTheProcessRuns)
{
    TemporaryDirectory root;
    const std::string go = root / "go";
    const std::string done = root / "done";
    // The child cannot finish before the go file exists, which is made only after runProcess returned.
    EXPECT_EQ(runProcess(kHelper, {"wait-for", go, done}, false, false, ""), 0);
    // The child waits for a file that does not exist yet, so finding the done file here would mean
    // that it had not waited.
    EXPECT_FALSE(fs::exists(done));
    Testing::writeTextFile(go, "");
    ASSERT_TRUE(Testing::eventually([&] { return fs::exists(done); }));
    EXPECT_EQ(readTextFile(done), "done");
}

TEST(ProcessTest, RunProcessFailures)
{
    TemporaryDirectory root;
    const std::string missing = root / "missing";
    Testing::writeTextFile(root / "notExecutable", "#!/bin/sh\n");
    struct Case
    {
        std::string executable;
        std::string workingDirectory;
        std::string message;
    };
    // A path that is missing or is a directory is refused with a message of its own. The other two
    // fail at process creation, with errno 13 (EACCES) for a file without execute permission and 2
    // (ENOENT) for a missing working directory.
    const Case cases[] = {
        {missing, "", "Executable " + missing + " not found"},
        {root.str(), "", "Executable " + root.str() + " not found"},
        {root / "notExecutable", "", "Process creation failed (errno=13)"},
        {kHelper, root / "noSuchDirectory", "Process creation failed (errno=2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.executable);
        if (c.message.find("errno=13") != std::string::npos && ::geteuid() == 0)
            continue; // root may run anything
        EXPECT_EQ(messageOf([&] { runProcess(c.executable, {"exit", "0"}, true, false, c.workingDirectory); }),
                  c.message);
    }
}

TEST(ProcessTest, MemoryFigures)
{
    std::uint64_t totalVirtual = 0, freePhysical = 0, totalPhysical = 0;
    const std::uint64_t freeVirtual = getMemoryStatus(&totalVirtual, &freePhysical, &totalPhysical);
    EXPECT_GT(freeVirtual, 0u);
    EXPECT_LT(freeVirtual, totalVirtual);
    EXPECT_GT(freePhysical, 0u);
    EXPECT_LE(freePhysical, totalPhysical);
}

TEST(ProcessTest, PeakProcessMemoryFollowsTouchedMemory)
{
    constexpr std::size_t kSize = 64 << 20;
    const std::uint64_t before = getPeakProcessMemory();
    EXPECT_GT(before, 0u);
    // Filling with 1 writes to the whole block of 64 MiB, so its pages become resident; memory
    // that is merely reserved would not raise the peak.
    std::vector<char> block(kSize, 1);
    const std::uint64_t after = getPeakProcessMemory();
    // A peak cannot fall, so this holds even if earlier work in the process had already reached a
    // higher one.
    EXPECT_GE(after, before);
    EXPECT_GE(after, kSize);
    EXPECT_EQ(block[kSize / 2], 1);
}

TEST(ProcessTest, ProcessorCountAndPageSize)
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    ASSERT_EQ(::sched_getaffinity(0, sizeof mask, &mask), 0);

    // The count is computed once per process, so a narrowed mask is tried in a fresh one, which runs
    // this test up to here and the block below; the exit code is the count.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child narrows its affinity to the lowest processor it was allowed and must exit with 1.
    // Code 100 means the narrowing failed, and the cap of 99 keeps a large count from being
    // mistaken for it.
    EXPECT_EXIT(
        {
            cpu_set_t one;
            CPU_ZERO(&one);
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
                if (CPU_ISSET(cpu, &mask)) {
                    CPU_SET(cpu, &one);
                    break;
                }
            }
            if (::sched_setaffinity(0, sizeof one, &one) != 0)
                std::_Exit(100);
            std::_Exit(static_cast<int>(std::min<std::uint32_t>(getProcessorCount(), 99)));
        },
        ::testing::ExitedWithCode(1), "");

    // The narrowing happened in the child alone, so this process still has its full mask.
    EXPECT_EQ(getProcessorCount(), static_cast<std::uint32_t>(CPU_COUNT(&mask)));
    EXPECT_EQ(getPageSize(), static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));
}

TEST(ProcessTest, ProgramPathNamesThisProgram)
{
    const std::string path = getProgramPath();
    // Calling front on an empty string is undefined, so the test has to stop here if there is no
    // path.
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    EXPECT_EQ(fs::canonical(path), fs::canonical("/proc/self/exe"));
}

TEST(ProcessTest, DateTimeFillsOnlyWhatIsAsked)
{
    for (bool local : {false, true}) {
        SCOPED_TRACE(local);
        // The time fields start at -1, a value no clock gives, so a field that was written can be
        // told from one that was left alone.
        int year = 0, month = 0, day = 0, hour = -1, minute = -1, second = -1, weekday = -1;
        std::time_t before = std::time(nullptr);
        getDateTime(year, month, day, nullptr, nullptr, nullptr, nullptr, local);
        EXPECT_EQ(hour, -1);
        getDateTime(year, month, day, &hour, &minute, &second, &weekday, local);
        std::time_t after = std::time(nullptr);
        // The clock may tick between the calls, so the times just before and just after are both
        // accepted. If the second changes from 59 to 0 in between, the result matches one of the
        // two.
        std::tm expected[2];
        if (local) {
            localtime_r(&before, &expected[0]);
            localtime_r(&after, &expected[1]);
        } else {
            gmtime_r(&before, &expected[0]);
            gmtime_r(&after, &expected[1]);
        }
        bool matches = false;
        // In std::tm years count from 1900 and months from 0, so tm_year 100 and tm_mon 0 stand
        // for year 2000, month 1.
        for (const std::tm& e : expected)
            matches = matches || (year == e.tm_year + 1900 && month == e.tm_mon + 1 && day == e.tm_mday
                                  && hour == e.tm_hour && minute == e.tm_min && second == e.tm_sec
                                  && weekday == e.tm_wday);
        EXPECT_TRUE(matches) << year << "-" << month << "-" << day << " " << hour << ":" << minute << ":"
                             << second << " weekday " << weekday;
    }
}

TEST(ProcessTest, EnvironmentVariableIsKeptOnceFound)
{
    const std::string name = "HVO_TEST_" + makeRandomName().substr(0, 16);
    // The variable does not exist yet. The miss must not be kept, or the value set next would stay
    // hidden.
    EXPECT_EQ(getEnvironmentVariable(name), "");
    ASSERT_EQ(::setenv(name.c_str(), "first", 1), 0);
    EXPECT_EQ(getEnvironmentVariable(name), "first");
    ASSERT_EQ(::setenv(name.c_str(), "second", 1), 0);
    // Once found, a value is answered from memory, so a later change in the environment is not
    // seen.
    EXPECT_EQ(getEnvironmentVariable(name), "first");
    ::unsetenv(name.c_str());
}

TEST(ProcessTest, RandomNamesAreLowerCaseAndFresh)
{
    std::set<std::string> names;
    for (int i = 0; i < 100; ++i) {
        const std::string name = makeRandomName();
        ASSERT_EQ(name.size(), 64u);
        for (char c : name)
            ASSERT_TRUE(c >= 'a' && c <= 'z') << name;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 100u);
}

TEST(ProcessTest, FormattedLength)
{
    EXPECT_EQ(lengthOf("%d", 12345), 5);
    // The text is "abc=-7": three letters, the equals sign and two characters for the number.
    EXPECT_EQ(lengthOf("%s=%d", "abc", -7), 6);
    EXPECT_EQ(lengthOf("%s", ""), 0);
    // An unpaired surrogate cannot be converted to a multibyte text.
    EXPECT_EQ(lengthOf("%ls", L"\xD800"), -1);
}

TEST(ProcessTest, PadString)
{
    struct Case
    {
        std::string text;
        int width;
        char fill;
        bool left;
        std::string expected;
    };
    // The width is a minimum: longer texts are not cut, and a zero or negative width adds nothing.
    // The flag puts the fill before the text, so "7" becomes "07" with it and "7 " without.
    const Case cases[] = {
        {"7", 2, '0', true, "07"}, {"12", 2, '0', true, "12"}, {"7", 2, ' ', false, "7 "},
        {"123", 2, '0', true, "123"}, {"", 3, '-', true, "---"}, {"x", 0, '0', true, "x"},
        {"x", -5, '0', false, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + "/" + std::to_string(c.width));
        EXPECT_EQ(padString(c.text, c.width, c.fill, c.left), c.expected);
    }
}

} // namespace
} // namespace Halvo::Common
