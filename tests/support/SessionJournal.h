#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "common/SessionSingleton.h"

namespace Halvo::Testing {

// The lines written by the kit's objects in one session, in the order they were written: the
// destructions of the scene entities, the hooks of recording modules and the core messages heard by
// a CoreMessageRecorder. One journal per session, so that tests of parallel sessions stay apart.
// Journaling is a switch of the whole process, off until a program turns it on: the kit's objects are
// also the example module of libHalvoCoreExample.so, where nothing reads the lines and a host would
// keep one for every destroyed node for as long as it runs. The test programs, which read them, turn
// it on as they start (JournalOn.cpp); benchmarks, soaks and fuzzers leave it off, so that they time
// the library rather than the kit's bookkeeping. The kit's hook counters keep counting either way.
class SessionJournal : public Common::SessionSingleton<SessionJournal>
{
public:
    SessionJournal() = default;

    // The calling thread's session's journal.
    static SessionJournal& current() { return *get(); }

    // Off by default. While off, add drops its line and the kit's destructions build none.
    static bool isEnabled() { return enabled.load(std::memory_order_relaxed); }
    static void setEnabled(bool on) { enabled.store(on, std::memory_order_relaxed); }

    // Switches journaling off for a scope and puts back what was there before.
    class Disabled
    {
    public:
        Disabled() : previous(enabled.exchange(false, std::memory_order_relaxed)) {}
        Disabled(const Disabled&) = delete;
        Disabled& operator=(const Disabled&) = delete;
        ~Disabled() { setEnabled(previous); }

    private:
        bool previous;
    };

    void add(std::string line)
    {
        if (!isEnabled())
            return;
        std::lock_guard<std::mutex> lock(mutex);
        entries.push_back(std::move(line));
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return entries;
    }
    // The lines that begin with prefix, in order.
    std::vector<std::string> linesStartingWith(const std::string& prefix) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> found;
        for (const std::string& line : entries) {
            if (line.compare(0, prefix.size(), prefix) == 0)
                found.push_back(line);
        }
        return found;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        entries.clear();
    }

private:
    inline static std::atomic<bool> enabled{false};

    mutable std::mutex mutex;
    std::vector<std::string> entries;
};

} // namespace Halvo::Testing
