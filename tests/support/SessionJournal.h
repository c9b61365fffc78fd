#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "common/SessionSingleton.h"

namespace Halvo::Testing {

// The lines written by the kit's objects in one session, in the order they were written: the
// destructions of the scene entities, the hooks of recording modules and the core messages heard by
// a CoreMessageRecorder. One journal per session, so that tests of parallel sessions stay apart.
class SessionJournal : public Common::SessionSingleton<SessionJournal>
{
public:
    SessionJournal() = default;

    // The calling thread's session's journal.
    static SessionJournal& current() { return *get(); }

    void add(std::string line)
    {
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
    mutable std::mutex mutex;
    std::vector<std::string> entries;
};

} // namespace Halvo::Testing
