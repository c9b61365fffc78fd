#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/Console.h"
#include "common/HalvoCommon.h"
#include "common/LogCapture.h"
#include "common/Session.h"
#include "core/parallel/Progress.h"
#include "support/EventRecorder.h"

namespace Halvo::Testing {

// A console that records what the progress manager asks of its progress line: "show N" per
// showProgress and "end 'text'" per endProgress, and draws into a captured stream as a console does.
class ProgressLineRecorder : public RecordingConsole
{
public:
    void showProgress(int percent) override
    {
        note("show " + std::to_string(percent));
        if (onShow)
            onShow(percent);
        RecordingConsole::showProgress(percent);
    }
    void endProgress(const std::string& text) override
    {
        note("end '" + text + "'");
        RecordingConsole::endProgress(text);
    }

    std::vector<std::string> calls() const
    {
        std::lock_guard<std::mutex> lock(callsMutex);
        return recorded;
    }
    // The calls since the last take.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(callsMutex);
        std::vector<std::string> result;
        result.swap(recorded);
        return result;
    }

    // Runs inside showProgress, under the progress manager's mutex; set it before the console is used.
    std::function<void(int)> onShow;

private:
    void note(std::string call)
    {
        std::lock_guard<std::mutex> lock(callsMutex);
        recorded.push_back(std::move(call));
    }

    mutable std::mutex callsMutex;
    std::vector<std::string> recorded;
};

// The calling thread's session with a recorder of its events and a progress-line recorder as its
// console, for the scope.
class ProgressSession
{
public:
    ProgressSession() : session(Common::SessionManager::currentSession()), current(console) {}
    ProgressSession(const ProgressSession&) = delete;
    ProgressSession& operator=(const ProgressSession&) = delete;

    Core::ProgressManager& manager() const { return *Core::ProgressManager::get(); }

    // The progress events recorded so far ("ProgressChanged(25)"), in order.
    std::vector<std::string> progressEvents() const
    {
        std::vector<std::string> result;
        for (const std::string& text : events.texts()) {
            if (text.rfind("Progress", 0) == 0)
                result.push_back(text);
        }
        return result;
    }
    // The progress events since the last take.
    std::vector<std::string> takeProgressEvents()
    {
        std::vector<std::string> result = progressEvents();
        events.clear();
        return result;
    }

    Common::Session* const session;
    // Made first: its registration makes the session's core, whose console would replace the
    // recorder below.
    EventRecorder events;
    ProgressLineRecorder console;

private:
    CurrentConsole current;
};

// Binds the calling thread to a session for the scope, then back to its previous binding.
class BoundTo
{
public:
    explicit BoundTo(Common::Session* session) : previous(Common::boundSessionOrNull())
    {
        Common::bindSession(session);
    }
    BoundTo(const BoundTo&) = delete;
    BoundTo& operator=(const BoundTo&) = delete;
    ~BoundTo() { Common::bindSession(previous); }

private:
    Common::Session* const previous;
};

} // namespace Halvo::Testing
