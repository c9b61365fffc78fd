#pragma once

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <exception>
#include <fstream>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "common/ThreadTestSupport.h"

namespace Halvo::Testing {

// Runs the threads of one test row and watches them. When they are not all done by the deadline it
// prints the row, each of its threads still running with the step it last reached, and every thread
// of the process (the library's pool and consumer threads among them) with its kernel name, state and
// wait channel; then it stops the program, as threads that wait for each other cannot be unwound.
//
//     Watchdog row("undo beside an editor");
//     row.start("editor", [&] { ... Watchdog::step("setProperty"); ... });
//     row.start("undoer", [&] { ... });
//     row.join();   // rethrows the first exception a body raised
class Watchdog
{
public:
    explicit Watchdog(std::string row, std::chrono::seconds deadline = kDeadline)
        : row(std::move(row)), deadline(deadline), watcher([this] { watch(); })
    {
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    ~Watchdog()
    {
        joinThreads();
        {
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        }
        changed.notify_all();
        watcher.join();
    }

    // Runs body on a new thread, named for the report (its kernel name too, cut to 15 bytes).
    void start(const std::string& name, std::function<void()> body)
    {
        Slot* slot;
        {
            std::lock_guard<std::mutex> lock(mutex);
            slot = &slots.emplace_back();
            slot->name = name;
        }
        slot->thread = std::thread([this, slot, body = std::move(body)] {
            current() = slot;
            slot->kernelId.store(static_cast<long>(::syscall(SYS_gettid)));
            ::pthread_setname_np(::pthread_self(), slot->name.substr(0, 15).c_str());
            try {
                body();
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex);
                if (!failure)
                    failure = std::current_exception();
            }
            slot->done.store(true);
            changed.notify_all();
        });
    }

    // Records the step the calling thread of the row reaches (a literal: it is kept as given).
    static void step(const char* what)
    {
        if (Slot* slot = current())
            slot->step.store(what);
    }

    // Waits for the row's threads, then raises the first exception one of them raised.
    void join()
    {
        joinThreads();
        std::lock_guard<std::mutex> lock(mutex);
        if (failure)
            std::rethrow_exception(std::exchange(failure, nullptr));
    }

private:
    struct Slot
    {
        std::string name;
        std::thread thread;
        std::atomic<const char*> step{"started"};
        std::atomic<long> kernelId{0};
        std::atomic<bool> done{false};
    };

    static Slot*& current()
    {
        thread_local Slot* slot = nullptr;
        return slot;
    }

    void joinThreads()
    {
        for (Slot& slot : slots) {
            if (slot.thread.joinable())
                slot.thread.join();
        }
        std::lock_guard<std::mutex> lock(mutex);
        joined = true;
        changed.notify_all();
    }

    bool allDone()
    {
        for (Slot& slot : slots) {
            if (!slot.done.load())
                return false;
        }
        return true;
    }

    void watch()
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (changed.wait_for(lock, deadline, [this] { return finished || joined || (!slots.empty() && allDone()); }))
            return;
        report();
        std::abort();
    }

    static std::string readFirstLine(const std::string& path)
    {
        std::ifstream file(path);
        std::string line;
        std::getline(file, line);
        return line;
    }

    void report()
    {
        std::fprintf(stderr, "row \"%s\" is stuck after %lld s; its threads still running:\n", row.c_str(),
                     static_cast<long long>(deadline.count()));
        for (Slot& slot : slots) {
            if (!slot.done.load())
                std::fprintf(stderr, "  %s (kernel id %ld): at \"%s\"\n", slot.name.c_str(), slot.kernelId.load(),
                             slot.step.load());
        }
        std::fprintf(stderr, "every thread of the process (id, name, state, wait channel):\n");
        if (DIR* tasks = ::opendir("/proc/self/task")) {
            while (dirent* entry = ::readdir(tasks)) {
                if (entry->d_name[0] == '.')
                    continue;
                const std::string task = std::string("/proc/self/task/") + entry->d_name;
                const long id = std::atol(entry->d_name);
                std::fprintf(stderr, "  %s %s %c %s\n", entry->d_name, readFirstLine(task + "/comm").c_str(),
                             threadState(id), readFirstLine(task + "/wchan").c_str());
            }
            ::closedir(tasks);
        }
        std::fflush(stderr);
    }

    const std::string row;
    const std::chrono::seconds deadline;
    std::mutex mutex;
    std::condition_variable changed;
    // A list: slots stay where they are while others are added.
    std::list<Slot> slots;
    std::exception_ptr failure;
    bool joined = false;
    bool finished = false;
    std::thread watcher;
};

} // namespace Halvo::Testing
