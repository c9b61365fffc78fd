#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "HalvoCore/interface/Events.h"
#include "common/Exception.h"
#include "core/events/EventStreamHooks.h"
#include "core/session/HalvoCore.h"
#include "remote/RemoteConnection.h"
#include "support/FreshSession.h"

namespace Halvo::Testing {

// Stands in for the remote client's event streams while it lives: counts, per kind, the streams
// opened and closed, and can be told to fail. Installed for the whole process from construction to
// destruction.
class FakeEventStreams : public Core::EventStreamHooks
{
public:
    FakeEventStreams() : former(Core::installEventStreamHooks(this)) {}
    ~FakeEventStreams() override { Core::installEventStreamHooks(former); }

#define HVO_EVENT(Kind, count, arguments)                        \
    void add##Kind##Callback() override { call(#Kind, true); }   \
    void remove##Kind##Callback() override { call(#Kind, false); }
#include "HalvoCore/interface/Events.def"

    // Streams of the kind opened (closed) so far; failed attempts are not counted.
    int opened(const std::string& kind) const { return countOf(openedCounts, kind); }
    int closed(const std::string& kind) const { return countOf(closedCounts, kind); }
    // Every attempt in order: "open Kind", "close Kind", with " failed" when it raised.
    std::vector<std::string> calls() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return journal;
    }

    // From now on, opening (closing) a stream of the kind raises Exception with the message; an empty
    // message lets the calls succeed again.
    void failOpening(const std::string& kind, std::string message)
    {
        setFailure(openFailures, kind, std::move(message));
    }
    void failClosing(const std::string& kind, std::string message)
    {
        setFailure(closeFailures, kind, std::move(message));
    }

    // Called at the start of every attempt, outside the fake's lock, with "open Kind" or "close Kind".
    // Set it before the streams are used.
    std::function<void(const std::string& call)> during;

private:
    void call(const char* kind, bool open)
    {
        const std::string name = std::string(open ? "open " : "close ") + kind;
        if (during)
            during(name);
        std::lock_guard<std::mutex> lock(mutex);
        const auto& failures = open ? openFailures : closeFailures;
        const auto failure = failures.find(kind);
        if (failure != failures.end()) {
            journal.push_back(name + " failed");
            throw Exception("%s", "", "", 0, failure->second.c_str());
        }
        journal.push_back(name);
        ++(open ? openedCounts : closedCounts)[kind];
    }

    int countOf(const std::map<std::string, int>& counts, const std::string& kind) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = counts.find(kind);
        return found == counts.end() ? 0 : found->second;
    }

    void setFailure(std::map<std::string, std::string>& failures, const std::string& kind, std::string message)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (message.empty())
            failures.erase(kind);
        else
            failures[kind] = std::move(message);
    }

    Core::EventStreamHooks* const former;
    mutable std::mutex mutex;
    std::map<std::string, int> openedCounts;
    std::map<std::string, int> closedCounts;
    std::map<std::string, std::string> openFailures;
    std::map<std::string, std::string> closeFailures;
    std::vector<std::string> journal;
};

// Makes the core of the calling thread's session remote: it holds a connection with a null channel,
// which nothing in the core dereferences.
inline Core::HalvoCore& enterRemoteMode()
{
    Core::HalvoCore& core = *Core::HalvoCore::get();
    Core::RemoteConnectionSeam::install(core, std::make_shared<Core::RemoteConnection>());
    return core;
}

// Runs the body as runInFreshSession does, in a session whose core is remote.
template <typename Body>
void runInRemoteSession(Body&& body)
{
    runInFreshSession([&body] {
        enterRemoteMode();
        body();
    });
}

} // namespace Halvo::Testing
