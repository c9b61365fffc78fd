#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace Halvo::Testing {

// Long enough for a loaded sanitizer run; reached only when the code under test is stuck.
constexpr std::chrono::seconds kDeadline{60};

// Polls until the condition holds; false when the deadline passed first.
template <typename Condition>
bool eventually(Condition condition)
{
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A test whose threads are stuck cannot unwind: report and stop the program.
#define HVO_REQUIRE(condition)                                                                   \
    do {                                                                                         \
        if (!(condition)) {                                                                      \
            std::fprintf(stderr, "%s:%d: required condition failed: %s\n", __FILE__, __LINE__,  \
                         #condition);                                                            \
            std::fflush(stderr);                                                                 \
            std::abort();                                                                        \
        }                                                                                        \
    } while (0)

// A one-shot gate: threads wait until it is opened.
class Gate
{
public:
    void open()
    {
        std::lock_guard<std::mutex> lock(mutex);
        opened = true;
        changed.notify_all();
    }

    // False when the deadline passed first.
    bool wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kDeadline, [this] { return opened; });
    }

    // False when the time passed first: for a window that the code under test may rightly keep shut.
    bool waitAtMost(std::chrono::milliseconds time)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, time, [this] { return opened; });
    }

    bool isOpen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return opened;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool opened = false;
};

// Holds threads until all of them have arrived, so that they start their work together.
class StartGate
{
public:
    explicit StartGate(int count) : waiting(count) {}

    // False when the deadline passed first.
    bool arriveAndWait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (--waiting <= 0) {
            arrived.notify_all();
            return true;
        }
        return arrived.wait_for(lock, kDeadline, [this] { return waiting <= 0; });
    }

private:
    std::mutex mutex;
    std::condition_variable arrived;
    int waiting;
};

// The calling thread's kernel name.
inline std::string currentKernelName()
{
    std::ifstream file("/proc/thread-self/comm");
    std::string name;
    std::getline(file, name);
    return name;
}

// The calling thread's nice value (field 19 of its stat line, counted after the command name).
inline int currentNice()
{
    std::ifstream file("/proc/thread-self/stat");
    std::string line;
    std::getline(file, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int index = 3; index <= 19; ++index)
        fields >> field;
    return std::stoi(field);
}

// The state letter of a thread of this process (R running, S sleeping, ...); 0 when it is gone.
inline char threadState(long kernelId)
{
    std::ifstream file("/proc/self/task/" + std::to_string(kernelId) + "/stat");
    std::string line;
    if (!std::getline(file, line) || line.rfind(')') == std::string::npos || line.rfind(')') + 2 >= line.size())
        return 0;
    return line[line.rfind(')') + 2];
}

} // namespace Halvo::Testing
