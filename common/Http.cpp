#include "common/Http.h"

#include <curl/curl.h>

#include <algorithm>
#include <new>

#include "common/Exception.h"
#include "common/detail/LibraryUse.h"

namespace Halvo::Common {

namespace {

void initCurl()
{
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK)
        throw ExceptionCore("unable to initialize curl", "", "", 0);
}

void cleanupCurl()
{
    curl_global_cleanup();
}

// Built on first use and never destroyed, so that guards made or dropped during static
// initialisation or destruction elsewhere still find it.
detail::LibraryUse& curlUse()
{
    static detail::LibraryUse* const use = new detail::LibraryUse(initCurl, cleanupCurl);
    return *use;
}

// Releases the easy handle and the header list on every path.
struct EasyRequest
{
    CURL* handle = nullptr;
    curl_slist* headers = nullptr;

    EasyRequest() : handle(curl_easy_init()) {}
    EasyRequest(const EasyRequest&) = delete;
    EasyRequest& operator=(const EasyRequest&) = delete;
    ~EasyRequest()
    {
        curl_slist_free_all(headers);
        if (handle)
            curl_easy_cleanup(handle);
    }
};

struct UploadCursor
{
    const char* position;
    std::size_t left;
};

// A request must not go out without its safety options: a refused option aborts it.
template <typename Value>
void setOption(CURL* handle, CURLoption option, Value value)
{
    if (curl_easy_setopt(handle, option, value) != CURLE_OK)
        throw ExceptionCore("unable to initialize curl", "", "", 0);
}

} // namespace

CurlGlobalGuard::CurlGlobalGuard()
{
    curlUse().acquire();
}

CurlGlobalGuard::~CurlGlobalGuard()
{
    curlUse().release();
}

HttpClient::HttpClient(int connectTimeoutMs, int transferTimeoutMs)
    : connectTimeoutMs(connectTimeoutMs), transferTimeoutMs(transferTimeoutMs)
{
}

HttpClient::~HttpClient() = default;

std::string HttpClient::request(const std::string& url, const std::string& body, bool upload,
                                const std::vector<std::string>& headers)
{
    EasyRequest easy;
    if (!easy.handle)
        throw ExceptionCore("unable to initialize curl", "", "", 0);
    CURL* handle = easy.handle;

    setOption(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeoutMs));
    setOption(handle, CURLOPT_URL, url.c_str());
    setOption(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    setOption(handle, CURLOPT_WRITEFUNCTION, &HttpClient::writeCallback);
    setOption(handle, CURLOPT_WRITEDATA, static_cast<void*>(this));
    setOption(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    setOption(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    setOption(handle, CURLOPT_DNS_CACHE_TIMEOUT, 2L);
    // Time-outs must not raise signals: requests run on threads of a host process.
    setOption(handle, CURLOPT_NOSIGNAL, 1L);
    if (transferTimeoutMs > 0)
        setOption(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(transferTimeoutMs));

    if (!headers.empty()) {
        for (const std::string& line : headers) {
            curl_slist* longer = curl_slist_append(easy.headers, line.c_str());
            if (!longer)
                throw std::bad_alloc();
            easy.headers = longer;
        }
        setOption(handle, CURLOPT_HTTPHEADER, easy.headers);
    }

    UploadCursor cursor{body.data(), body.size()};
    if (upload) {
        setOption(handle, CURLOPT_UPLOAD, 1L);
        setOption(handle, CURLOPT_READFUNCTION, &HttpClient::readCallback);
        setOption(handle, CURLOPT_READDATA, static_cast<void*>(&cursor));
        setOption(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else if (!body.empty()) {
        // The size is left unset: libcurl takes the length of the zero-terminated text.
        setOption(handle, CURLOPT_POSTFIELDS, body.c_str());
    }

    const CURLcode result = curl_easy_perform(handle);
    if (result != CURLE_OK)
        throw ExceptionCore("unable to performe request: %s", "", "", 0, curl_easy_strerror(result));
    return response;
}

std::size_t HttpClient::writeCallback(char* data, std::size_t size, std::size_t count, void* client)
{
    const std::size_t bytes = size * count;
    // No exception may cross libcurl's C frames: a body that cannot be kept ends the transfer, which
    // then fails with libcurl's write error.
    try {
        static_cast<HttpClient*>(client)->response.append(data, bytes);
    } catch (...) {
        return 0;
    }
    return bytes;
}

std::size_t HttpClient::readCallback(char* buffer, std::size_t size, std::size_t count, void* cursor)
{
    auto* upload = static_cast<UploadCursor*>(cursor);
    if (upload->left == 0 || size * count == 0)
        return 0;
    *buffer = *upload->position;
    ++upload->position;
    --upload->left;
    return 1;
}

std::string urlEscape(const std::string& text)
{
    CurlGlobalGuard guard;
    EasyRequest easy;
    if (!easy.handle)
        throw ExceptionCore("unable to initialize curl", "", "", 0);
    // libcurl takes an int length; escaping works byte by byte, so long texts go in slices.
    constexpr std::size_t kSlice = 1u << 30;
    std::string escaped;
    for (std::size_t offset = 0; offset < text.size(); offset += kSlice) {
        const std::size_t length = std::min(kSlice, text.size() - offset);
        char* part = curl_easy_escape(easy.handle, text.data() + offset, static_cast<int>(length));
        if (!part)
            throw std::bad_alloc();
        escaped.append(part);
        curl_free(part);
    }
    return escaped;
}

int curlUseCount()
{
    return curlUse().users();
}

int curlStartCount()
{
    return curlUse().startCount();
}

} // namespace Halvo::Common
