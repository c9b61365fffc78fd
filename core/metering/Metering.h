#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/Http.h"
#include "common/Session.h"
#include "common/thread/Consumer.h"
#include "common/thread/Mutex.h"
#include "common/thread/Producer.h"

namespace Halvo::Core {

// One usage event handed to the session's usage-data sender. The data that the sender reads depends
// on the kind; the fields of other kinds are ignored.
class MeteringEvent : public Common::Producer::Product
{
public:
    enum Kind : std::int32_t
    {
        kFunctionCall = 0,
        kExecutionTime = 1,
        kMenu = 2,
        kSystem = 3,
        kCustom = 6,
    };

    // name is the event's name, sent as "event".
    MeteringEvent(std::int32_t kind, std::string name);

    virtual std::int32_t kind() const { return eventKind; }
    virtual std::string name() const { return eventName; }

    // Sent unchanged.
    std::string datetime;
    std::string eventId;

    // Function call and execution time. Parameter values are in their interface text form (texts
    // quoted); the two lists are read in step up to the shorter one.
    std::string functionName;
    bool fromScript = false;
    std::int32_t executionTime = 0;
    std::vector<std::string> parameterNames;
    std::vector<std::string> parameterValues;
    // Menu.
    std::string menu;
    std::string action;
    // System.
    std::string system;
    // Custom.
    std::string customName;
    std::string customData;

private:
    std::int32_t eventKind;
    std::string eventName;
};

// The session's usage-data collector: a producer whose consumer, a thread named "Metering" at the
// lowest priority, turns each event into a compact JSON text, encrypts it (AES-128 CFB, the key also
// serving as the initialisation vector), wraps its Base64 text in a JSON envelope and posts it to
// "/analytics/send_event" on the configured host. After four consecutive failed sends the sender
// drops every later event.
//
// Where and to whom data go are per-session runtime settings, all empty by default: with no endpoint
// nothing is sent at all. The sender copies them under a lock for each event, so a change applies
// from the next event on. The key is never logged, shown or sent.
class Metering : public Common::Producer
{
public:
    // Posts have a connection time-out of 5000 ms and an overall transfer time-out of 10 s by default,
    // so that a silent server cannot hold the sender, its stop or the core's release for long.
    static constexpr int kConnectTimeoutMs = 5000;
    static constexpr int kDefaultTransferTimeoutMs = 10000;
    static constexpr std::uint64_t kMaxFailures = 4;

    // Starts the sender thread, bound to the calling thread's session. Does not ask for the core.
    Metering();
    // Stops the sender when stop was not called; never raises.
    ~Metering() override;
    Metering(const Metering&) = delete;
    Metering& operator=(const Metering&) = delete;

    // Hands the end marker to the sender and waits for it to end, after the events queued before.
    // Later calls do nothing. Never raises: a failure to end the thread is logged.
    void stop();

    // The host, as scheme and authority ("https://host" or "http://host:port"); empty: send nothing.
    void setEndpoint(const std::string& endpoint);
    // 32 hexadecimal digits. Checked at each send: a key of any other form makes that send fail.
    void setKey(const std::string& key);
    // The user's name, company and e-mail address; empty when unknown.
    void setUserTexts(const std::string& name, const std::string& company, const std::string& email);
    // Appended to the product name in brackets when not empty.
    void setProductTag(const std::string& tag);
    // The overall time-out of one post, in milliseconds; values below 1 are taken as 1 (a post
    // without a limit could hang the sender).
    void setTransferTimeout(int milliseconds);

    // Hand-over points of the interface's call logger and of the hosts' custom events. Nothing is
    // queued from them: describeCall returns the empty text, and the other two do nothing.
    std::string describeCall(const std::string& moduleName, const std::string& functionName,
                             const std::vector<bool>& entityFlags, const std::vector<std::string>& names,
                             const std::vector<std::string>& values) const;
    void recordCall(const std::string& description, const std::string& moduleName,
                    const std::string& functionName, std::int64_t elapsedMilliseconds);
    void pushCustomEvent(const std::string& name, const std::string& data);

    // The names ("module.function") of the interface functions whose calls are metered.
    const std::set<std::string>& getTrackedFunctions() const { return trackedFunctions; }

    // Consecutive failed sends, and events the sender has finished with (sent, dropped or failed).
    std::uint64_t getFailures() const { return sender.failures.load(std::memory_order_acquire); }
    std::uint64_t getHandled() const { return sender.handled.load(std::memory_order_acquire); }

private:
    struct Settings
    {
        std::string endpoint;
        std::string key;
        std::string userName;
        std::string userCompany;
        std::string userEmail;
        std::string productTag;
        int transferTimeoutMs = kDefaultTransferTimeoutMs;
    };

    class Sender : public Common::Consumer
    {
    public:
        explicit Sender(const Metering& owner);
        ~Sender() override;

        std::atomic<std::uint64_t> failures{0};
        std::atomic<std::uint64_t> handled{0};

    protected:
        void begin() override;
        void consume(Common::Producer::Product* product) override;

    private:
        void send(const MeteringEvent& event, const Settings& settings);

        const Metering& owner;
        Common::CurlGlobalGuard curl;
        Common::Session* session;
    };

    Settings copySettings() const;

    // Declared before the sender, which reads them until it ends.
    mutable Common::Mutex settingsMutex;
    Settings settings;
    Sender sender;
    std::set<std::string> trackedFunctions;
    std::atomic<bool> stopped{false};
};

} // namespace Halvo::Core
