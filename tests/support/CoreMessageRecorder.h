#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/session/HalvoCore.h"
#include "support/SessionJournal.h"

namespace Halvo::Testing {

// Attached to a core for its life: keeps the code of every core message and writes "message <code>"
// into the session journal, so that the messages can be read in order with the hooks around them.
class CoreMessageRecorder : public Core::SynchronousReceiver
{
public:
    explicit CoreMessageRecorder(Core::HalvoCore& core) : core(core) { core.attach(this); }
    CoreMessageRecorder(const CoreMessageRecorder&) = delete;
    CoreMessageRecorder& operator=(const CoreMessageRecorder&) = delete;
    // A core can only drop all its receivers at once: this detaches the others as well.
    ~CoreMessageRecorder() override
    {
        if (attached.load())
            core.detachAll();
    }

    void handle(Core::IEmitter*, Core::IEmitter::IMessage* message) override
    {
        const std::int32_t code = static_cast<Core::HalvoCore::Message*>(message)->code;
        {
            std::lock_guard<std::mutex> lock(mutex);
            received.push_back(code);
        }
        SessionJournal::current().add("message " + std::to_string(code));
    }
    void detachedFrom(Core::IEmitter*) override { attached.store(false); }

    std::vector<std::int32_t> codes() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }
    bool isAttached() const { return attached.load(); }

private:
    Core::HalvoCore& core;
    mutable std::mutex mutex;
    std::vector<std::int32_t> received;
    std::atomic<bool> attached{true};
};

} // namespace Halvo::Testing
