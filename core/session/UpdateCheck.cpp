// The check for a newer version of the kit on the update site.

#include "core/session/detail/UpdateCheck.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/Exception.h"
#include "common/HalvoCommon.h"
#include "common/Http.h"
#include "common/Text.h"
#include "common/Xml.h"
#include "common/thread/Mutex.h"
#include "core/session/HalvoCore.h"

#ifndef HALVO_UPDATE_SITE_URL
#define HALVO_UPDATE_SITE_URL "https://www.halvo.example"
#endif

namespace Halvo::Core {

namespace {

constexpr int kConnectTimeoutMs = 60000;
constexpr int kDefaultUpdateCheckTimeoutMs = 30000;

struct UpdateSettings
{
    // Guards both fields below: the getters and setters hold it just long enough to copy one
    // value, so a running request never blocks them.
    Common::Mutex mutex;
    std::string siteURL = HALVO_UPDATE_SITE_URL;
    int timeoutMs = kDefaultUpdateCheckTimeoutMs;
};

// Never destroyed: a host thread may check for updates while the process exits.
UpdateSettings& updateSettings()
{
    static UpdateSettings* const settings = new UpdateSettings();
    return *settings;
}

// Gives a wrong root tag, a missing required element and unparsable XML the same error, so a
// caller sees one failure for a malformed reply.
[[noreturn]] void requestFails()
{
    throw ExceptionCore("Request for software update fails", "", "", 0);
}

struct UpdateOffer
{
    std::string version;
    std::string link;
    std::string info;
};

UpdateOffer readReply(const std::string& reply)
{
    // Declared before the try block so that it outlives the document: the document is destroyed
    // first when the block is left, also by an exception.
    Common::XmlPlatformUse use;
    try {
        const std::unique_ptr<Common::XmlDocument> document = Common::XmlDocument::parseString(reply);
        const Common::XmlElement root = document->getRootElement();
        if (!root.isValid() || root.getTagName() != "version")
            requestFails();
        const Common::XmlElement number = root.getChildElement("number");
        if (!number.isValid())
            requestFails();
        const Common::XmlElement url = root.getChildElement("url");
        if (!url.isValid())
            requestFails();
        UpdateOffer offer;
        offer.version = number.getText();
        offer.link = url.getText();
        // Optional, unlike number and url: without it the offer's info stays empty and the reply
        // is still accepted.
        const Common::XmlElement info = root.getChildElement("info");
        if (info.isValid())
            offer.info = Common::xmlUnescape(info.getText());
        return offer;
    } catch (const ExceptionXml&) {
        requestFails();
    }
}

} // namespace

namespace detail {

std::string updateRequestURL(const std::string& siteURL, const std::string& productName)
{
    return siteURL + "/version.php?product=" + Common::urlEscape(productName);
}

bool versionKey(const std::string& version, std::int64_t& key)
{
    std::vector<std::string> pieces;
    Common::splitString(version, ".", pieces, false);
    if (pieces.size() != 4)
        return false;
    key = 0;
    for (const std::string& piece : pieces)
        key = key * 100 + Common::stringToIntOrZero(piece);
    return true;
}

} // namespace detail

// False means the site answered and offers nothing newer; a reply that can't be used raises
// instead. The output pointers may be null, and they are written only when the result is true.
bool HalvoCore::checkForUpdates(std::string* newVersion, std::string* newVersionLink, std::string* htmlInfo)
{
    const std::string url = detail::updateRequestURL(getUpdateSiteURL(), Common::HalvoCommon::get()->getProductName());
    std::string reply;
    {
        // Scoped so that the client is gone before the reply is parsed.
        Common::HttpClient client(kConnectTimeoutMs, getUpdateCheckTimeoutMs());
        reply = client.request(url, "", false, {});
    }
    const UpdateOffer offer = readReply(reply);

    std::int64_t offered = 0;
    if (!detail::versionKey(offer.version, offered))
        throw ExceptionCore("Invalid version numver on server", "", "", 0);
    std::int64_t running = 0;
    // The result is not tested: if the running version does not give four pieces, the key stays 0
    // and an offer with a positive key counts as newer.
    detail::versionKey(getVersion(), running);
    // An equal version is no update: 2010015 against 2010009 goes on, 2010015 against itself stops
    // here.
    if (offered <= running)
        return false;

    if (newVersion)
        *newVersion = offer.version;
    if (newVersionLink)
        *newVersionLink = offer.link;
    if (htmlInfo)
        *htmlInfo = offer.info;
    return true;
}

std::string HalvoCore::getUpdateSiteURL()
{
    UpdateSettings& settings = updateSettings();
    Common::ThreadLock lock(settings.mutex);
    // The returned copy is made before the lock is released, so a concurrent setter cannot change
    // it.
    return settings.siteURL;
}

void HalvoCore::setUpdateSiteURL(const std::string& url)
{
    UpdateSettings& settings = updateSettings();
    Common::ThreadLock lock(settings.mutex);
    // Seen by the next check; one that has already built its address keeps the old site.
    settings.siteURL = url;
}

int HalvoCore::getUpdateCheckTimeoutMs()
{
    UpdateSettings& settings = updateSettings();
    Common::ThreadLock lock(settings.mutex);
    return settings.timeoutMs;
}

// Zero and negative values are stored as 1, so -5 gives a time-out of one millisecond.
void HalvoCore::setUpdateCheckTimeoutMs(int milliseconds)
{
    UpdateSettings& settings = updateSettings();
    Common::ThreadLock lock(settings.mutex);
    // 0 would mean no time-out at all to the HTTP client.
    settings.timeoutMs = std::max(1, milliseconds);
}

} // namespace Halvo::Core
