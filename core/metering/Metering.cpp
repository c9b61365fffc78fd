/*
 * Turns queued usage events into encrypted JSON posts on a consumer thread. For each event the
 * sender copies the settings under a lock, builds a payload that depends on the event's kind,
 * encrypts it, wraps its Base64 text in a second JSON object and posts that. Setters on other
 * threads share only the locked settings with it, and the counters are atomic. After a run of
 * failures no more posts are made, yet events are still consumed and counted.
 */
#include "core/metering/Metering.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <exception>
#include <utility>

#include "common/Exception.h"
#include "common/HalvoCommon.h"
#include "common/LogText.h"
#include "common/Text.h"
#include "common/TextConvert.h"
#include "common/io/File.h"
#include "common/io/MemoryBuffer.h"
#include "core/metering/JSONWriter.h"
#include "core/metering/MeteringCipher.h"
#include "core/session/HalvoCore.h"

namespace Halvo::Core {

namespace {

constexpr std::uint64_t kBufferGrowth = 256;

// The constructor copies this table into the set that getTrackedFunctions returns. The sender does
// not consult it, so an event naming another function is still sent.
const char* const kTrackedFunctions[] = {
    "io.importScene",
    "io.importFiles",
    "io.importSceneNoScript",
    "io.exportScene",
    "io.exportSceneNoScript",
    "io.exportSelection",
    "io.exportSelectionNoScript",
    "core.resetSession",
    "core.load",
    "core.save",
    "algo.repairCAD",
    "algo.tessellate",
    "algo.retessellate",
    "algo.repairMesh",
    "algo.orientPolygonFaces",
    "algo.orientPolygonFacesAdvanced",
    "algo.deletePatches",
    "algo.removeHoles",
    "algo.decimate",
    "algo.decimateTarget",
    "algo.removeOccludedGeometries",
    "algo.removeOccludedGeometriesAdvanced",
    "algo.proxyMesh",
    "algo.bakeMaps",
    "algo.decimatePointCloud",
    "algo.voxelizePointCloud",
    "algo.mapUVOnAABB",
    "algo.automaticUVMapping",
    "algo.replaceBy",
    "scene.mergePartOccurrences",
    "scene.mergeOccurrencesByTreeLevel",
    "scene.resetTransform",
    "process.generatePhantomMesh",
    "process.runGenericProcess",
    "process.generateLODChain",
    "process.proxyFromMeshes",
    "process.proxyFromPointCloud",
    "process.decimateTargetBake",
    "process.guidedImport",
};

bool isOneOf(const std::string& name, std::initializer_list<const char*> names)
{
    for (const char* candidate : names) {
        if (name == candidate)
            return true;
    }
    return false;
}

std::string lowerAscii(std::string text)
{
    // Changing only A to Z keeps the result independent of the locale and leaves the bytes of
    // non-ASCII names alone.
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The value of the first parameter named fileName, empty when there is none.
std::string fileNameParameter(const MeteringEvent& event)
{
    const std::size_t count = std::min(event.parameterNames.size(), event.parameterValues.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (event.parameterNames[i] == "fileName")
            return event.parameterValues[i];
    }
    // A present but empty value looks the same as a missing one; both callers then write no file
    // name or size.
    return std::string();
}

// The format of a file name from its extension: a numeric last extension (a numbered copy such as
// ".model.2") gives the one before it. False when there is none.
bool fileFormat(const std::string& fileName, std::string& format)
{
    const std::size_t lastDot = fileName.rfind('.');
    if (lastDot == std::string::npos)
        return false;
    const std::string extension = lowerAscii(fileName.substr(lastDot + 1));
    int number = 0;
    // A name that ends in a dot has an empty extension, which counts as found: the result is true
    // with an empty format.
    if (extension.empty() || !Common::stringToInt(extension, number)) {
        format = extension;
        return true;
    }
    // With the only dot at index 0, as in ".2", lastDot - 1 would wrap to the largest index, the
    // search would find the same dot again, and "2" would pass for a format.
    if (lastDot == 0)
        return false;
    const std::size_t dotBefore = fileName.rfind('.', lastDot - 1);
    if (dotBefore == std::string::npos)
        return false;
    // For "part.PRT.12" the last dot is at 8 and the one before at 4, so 8 - 4 - 1 = 3 characters
    // are taken, giving "prt".
    format = lowerAscii(fileName.substr(dotBefore + 1, lastDot - dotBefore - 1));
    return true;
}

// The size of the file in bytes; false when it cannot be opened or measured.
bool measureFile(const std::string& path, std::uint64_t& size)
{
    // Failures become false here, so an unreadable file costs the event only its size member; an
    // exception leaving this function would make the whole send fail.
    try {
        Common::RegularFile file;
        file.open(path, Common::File::kModeRead);
        file.seek(0, SEEK_END);
        const std::int64_t end = file.tell();
        // A negative position must be caught before the cast, which would turn it into a huge
        // size.
        if (end < 0)
            return false;
        size = static_cast<std::uint64_t>(end);
        return true;
    } catch (const Exception&) {
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

void writeFileSize(JSONWriter& json, const std::string& path)
{
    // The number goes out as quoted text, for example "file_size":"2048". An unknown size leaves
    // the member out instead of reporting zero.
    std::uint64_t size = 0;
    if (measureFile(path, size))
        json.writeValue("file_size", std::to_string(size));
}

// Base64 of the text encrypted from the cipher's initial state.
std::string encryptToBase64(std::string text, const CipherBlock& key)
{
    // The encryption works in place, so the text is taken by value and the caller's string stays
    // readable.
    encryptCfb(text, key, key);
    return Common::base64Encode(text.data(), static_cast<int>(text.size()));
}

void writeParameters(JSONWriter& json, const MeteringEvent& event)
{
    const std::size_t count = std::min(event.parameterNames.size(), event.parameterValues.size());
    // Parameters become direct members of the payload object. A text value keeps its own quotes
    // and is quoted again: "a" goes out as "\"a\"".
    for (std::size_t i = 0; i < count; ++i)
        json.writeValue(event.parameterNames[i], event.parameterValues[i]);
}

// Kind 0: the file named by an import or export, or by a session-file load or save, instead of the
// parameters; every other function lists its parameters.
void writeCallMembers(JSONWriter& json, const MeteringEvent& event, const CipherBlock& key)
{
    const std::string& function = event.functionName;
    const bool importExport =
        isOneOf(function, {"io.importScene", "io.importSceneNoScript", "io.importFiles", "io.exportScene",
                           "io.exportSceneNoScript", "io.exportSelection", "io.exportSelectionNoScript"});
    const bool sessionFile = isOneOf(function, {"core.load", "core.save"});
    if (!importExport && !sessionFile) {
        writeParameters(json, event);
        return;
    }
    const std::string parameter = fileNameParameter(event);
    if (parameter.empty())
        return;
    if (sessionFile)
        json.writeValue("format", "hvo");
    // The parameter still carries its interface quotes; left in place, they would end up in the
    // extension and in the path to open.
    const std::string fileName = Common::unquote(parameter);
    std::string format;
    // io.importFiles gets neither a format nor a size, only the encrypted name.
    if (importExport && function != "io.importFiles" && fileFormat(fileName, format))
        json.writeValue("format", format);
    // Only files that the call reads are measured here. Those it writes are measured for the
    // execution-time event, in writeExecutionTimeMembers.
    if (isOneOf(function, {"io.importScene", "io.importSceneNoScript", "core.load"}))
        writeFileSize(json, fileName);
    // The name is encrypted by itself and then again with the whole payload in send, so a receiver
    // has to decrypt twice to read it.
    json.writeValue("filename", encryptToBase64(fileName, key));
}

// Kind 1: the size of a saved file instead of the parameters; other functions list them.
void writeExecutionTimeMembers(JSONWriter& json, const MeteringEvent& event)
{
    if (!isOneOf(event.functionName, {"io.exportScene", "io.exportSceneNoScript", "io.exportSelection",
                                      "io.exportSelectionNoScript", "core.save"})) {
        writeParameters(json, event);
        return;
    }
    const std::string parameter = fileNameParameter(event);
    // The size is taken when the sender reaches the event, so it reflects the file at that moment.
    if (!parameter.empty())
        writeFileSize(json, Common::unquote(parameter));
}

// The user texts go out as digests only; an unknown one stays empty.
std::string digestOrEmpty(const std::string& text)
{
    // An empty text has a digest too, which would make an unknown user look like a known one.
    return text.empty() ? std::string() : md5Hex(text);
}

std::string buildPayload(const MeteringEvent& event, const std::string& userName, const std::string& userCompany,
                         const std::string& userEmail, const std::string& productTag, const CipherBlock& key)
{
    Common::HalvoCommon* common = Common::HalvoCommon::get();
    std::string product = common->getProductName();
    // The tag follows without a space: product "X" with tag "beta" gives "X[beta]".
    if (!productTag.empty())
        product += "[" + productTag + "]";

    Common::WriteBuffer buffer(kBufferGrowth);
    JSONWriter json(buffer, false);
    json.beginObject("");
    json.writeValue("datetime", event.datetime);
    json.writeValue("event", event.name());
    json.writeValue("event_id", event.eventId);
    json.writeValue("user_name", digestOrEmpty(userName));
    json.writeValue("user_company", digestOrEmpty(userCompany));
    json.writeValue("user_email", digestOrEmpty(userEmail));
    json.writeValue("product", product);
    json.writeValue("product_version", common->getProductVersion(0));
    json.writeValue("session_id", HalvoCore::get()->getSessionId());
    switch (event.kind()) {
    case MeteringEvent::kFunctionCall:
        json.writeValue("fnc_name", event.functionName);
        // The literals must stand bare, and writeValue would quote them, so key and value are
        // written separately.
        json.key("fromScript");
        json.write(event.fromScript ? "true" : "false");
        writeCallMembers(json, event, key);
        break;
    case MeteringEvent::kExecutionTime:
        // Unlike a function call, this kind sends no function name; the name only selects the
        // members that follow.
        json.writeValue("execution_time", std::to_string(event.executionTime));
        writeExecutionTimeMembers(json, event);
        break;
    case MeteringEvent::kMenu:
        json.writeValue("menu", event.menu);
        json.writeValue("action", event.action);
        break;
    case MeteringEvent::kCustom:
        json.writeValue("name", event.customName);
        json.writeValue("data", event.customData);
        break;
    case MeteringEvent::kSystem:
        json.writeValue("system", event.system);
        break;
    // An event of an unlisted kind still goes out, with just the common members above.
    default:
        break;
    }
    json.endObject();
    return buffer.toString();
}

std::string buildEnvelope(const std::string& cipherText)
{
    Common::WriteBuffer buffer(kBufferGrowth);
    JSONWriter json(buffer, false);
    json.beginObject("");
    json.writeValue("analytics_version", "1.0.0.0");
    json.key("encrypted");
    // Encrypted bytes can have any value, zero included, so they are passed with their length and
    // made printable before entering the JSON text.
    json.write(jsonQuote(Common::base64Encode(cipherText.data(), static_cast<int>(cipherText.size()))));
    json.endObject();
    return buffer.toString();
}

} // namespace

MeteringEvent::MeteringEvent(std::int32_t kind, std::string name) : eventKind(kind), eventName(std::move(name)) {}

// The session is read on the constructing thread, and begin later binds it for the sender's own
// thread.
Metering::Sender::Sender(const Metering& owner)
    : Consumer("Metering"), owner(owner), session(Common::SessionManager::currentSession())
{
}

Metering::Sender::~Sender() = default;

void Metering::Sender::begin()
{
    // The payload reads the session's product identity and id.
    Common::bindSession(session);
}

void Metering::Sender::consume(Common::Producer::Product* product)
{
    // A guard object, so that the count rises on every way out, a rethrow included. It rises after
    // failures is updated, so a reader who sees the new count also sees that event's outcome.
    struct HandledCount
    {
        std::atomic<std::uint64_t>& count;
        ~HandledCount() { count.fetch_add(1, std::memory_order_acq_rel); }
    } handledOnExit{handled};

    // Null or a product of another type gives null here; it is dropped without touching the
    // failure count.
    const auto* event = dynamic_cast<const MeteringEvent*>(product);
    // Reaching the limit is final: only a successful send resets failures, and from then on none
    // is attempted.
    if (!event || failures.load(std::memory_order_acquire) >= kMaxFailures)
        return;
    // Working on a copy frees the lock before the post, so setters never wait for the network.
    const Settings settings = owner.copySettings();
    // Having no endpoint is not a failure, so the count of consecutive failures stays as it was.
    if (settings.endpoint.empty())
        return;
    try {
        send(*event, settings);
        // Three failures, a success and three more failures therefore do not reach the limit of
        // four.
        failures.store(0, std::memory_order_release);
    } catch (const Exception& error) {
        failures.fetch_add(1, std::memory_order_acq_rel);
        logExceptionMessage(error);
    } catch (...) {
        // A forced unwinding of the thread is no exception of ours: let it through.
        if (!std::current_exception())
            throw;
        failures.fetch_add(1, std::memory_order_acq_rel);
    }
}

void Metering::Sender::send(const MeteringEvent& event, const Settings& settings)
{
    CipherBlock key{};
    // The message names the setting, never its value.
    if (!parseCipherKey(settings.key, key))
        throw ExceptionCore("invalid usage-data key: 32 hexadecimal digits expected", "", "", 0);
    std::string payload =
        buildPayload(event, settings.userName, settings.userCompany, settings.userEmail, settings.productTag, key);
    // From here payload holds binary data. The file name had to be encrypted earlier, while the
    // payload was being built.
    encryptCfb(payload, key, key);
    const std::string envelope = buildEnvelope(payload);
    // A client is made for each event, so a changed transfer time-out applies from the next post.
    Common::HttpClient client(kConnectTimeoutMs, settings.transferTimeoutMs);
    // The path brings its own leading slash, so the endpoint is expected to end without one.
    client.request(settings.endpoint + "/analytics/send_event", envelope, false,
                   {"Content-Type: application/json"});
}

Metering::Metering() : sender(*this), trackedFunctions(std::begin(kTrackedFunctions), std::end(kTrackedFunctions))
{
    // Starting in the body means that every member is built before the thread can read the owner's
    // settings.
    sender.start();
    sender.setPriority(2);
    setConsumer(&sender);
}

Metering::~Metering()
{
    // Members are destroyed after this body, and the thread uses the sender and the settings until
    // it ends, so it must end first.
    stop();
}

void Metering::stop()
{
    // Testing and setting in one step lets a single caller reach finish. A second caller returns
    // at once, even if the first is still waiting.
    if (stopped.exchange(true, std::memory_order_acq_rel))
        return;
    try {
        finish();
    } catch (const Exception& error) {
        logExceptionMessage(error);
    } catch (const std::exception& error) {
        // Logging may throw as well. That is swallowed because stop also runs in the destructor,
        // where an escaping exception would end the program.
        try {
            Common::logText(Common::kLevelException, error.what());
        } catch (...) {
        }
    }
}

void Metering::setEndpoint(const std::string& endpoint)
{
    // The sender copies these strings from its own thread; without the lock it could read one
    // halfway through its assignment.
    Common::ThreadLock lock(settingsMutex);
    settings.endpoint = endpoint;
}

void Metering::setKey(const std::string& key)
{
    Common::ThreadLock lock(settingsMutex);
    settings.key = key;
}

void Metering::setUserTexts(const std::string& name, const std::string& company, const std::string& email)
{
    // One lock covers all three texts, so no event combines the old name with the new company.
    Common::ThreadLock lock(settingsMutex);
    settings.userName = name;
    settings.userCompany = company;
    settings.userEmail = email;
}

void Metering::setProductTag(const std::string& tag)
{
    Common::ThreadLock lock(settingsMutex);
    settings.productTag = tag;
}

void Metering::setTransferTimeout(int milliseconds)
{
    Common::ThreadLock lock(settingsMutex);
    settings.transferTimeoutMs = std::max(milliseconds, 1);
}

std::string Metering::describeCall(const std::string&, const std::string&, const std::vector<bool>&,
                                   const std::vector<std::string>&, const std::vector<std::string>&) const
{
    return std::string();
}

void Metering::recordCall(const std::string&, const std::string&, const std::string&, std::int64_t) {}

void Metering::pushCustomEvent(const std::string&, const std::string&) {}

Metering::Settings Metering::copySettings() const
{
    Common::ThreadLock lock(settingsMutex);
    // The returned copy is complete before the lock is released, so its fields belong together.
    return settings;
}

} // namespace Halvo::Core
