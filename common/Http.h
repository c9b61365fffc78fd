#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Halvo::Common {

// One reference on the process-wide start-up of libcurl: the first living guard initialises the
// library, the last one to go cleans it up. Guards may be made and dropped on any thread.
class CurlGlobalGuard
{
public:
    CurlGlobalGuard();
    ~CurlGlobalGuard();
    CurlGlobalGuard(const CurlGlobalGuard&) = delete;
    CurlGlobalGuard& operator=(const CurlGlobalGuard&) = delete;
};

// Blocking HTTP(S) client for a single request made on the calling thread. Build a new client for
// every request: the response is collected in the client and never emptied.
//
// Only http and https are accepted; TLS peer and host-name verification are always on (system trust
// store); redirects are not followed; the HTTP status is not examined, so an error page is returned
// like any other body. A transfer time-out of 0 means none: background senders pass one so that a
// server that accepts and then stays silent cannot hold them forever.
class HttpClient
{
public:
    explicit HttpClient(int connectTimeoutMs, int transferTimeoutMs = 0);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // upload set: PUT of the body (even an empty one). Otherwise a non-empty body is POSTed as a
    // zero-terminated text (it ends at its first zero byte), and an empty one makes a GET.
    // Each header is one raw line such as "Content-Type: application/json".
    std::string request(const std::string& url, const std::string& body, bool upload,
                        const std::vector<std::string>& headers);

private:
    static std::size_t writeCallback(char* data, std::size_t size, std::size_t count, void* client);
    static std::size_t readCallback(char* buffer, std::size_t size, std::size_t count, void* cursor);

    CurlGlobalGuard guard;
    std::string response;
    int connectTimeoutMs;
    int transferTimeoutMs;
};

// The text URL-encoded by libcurl (every byte but unreserved characters becomes %XX).
std::string urlEscape(const std::string& text);

// Living references on libcurl's start-up, and how many times it was started: for diagnostics.
int curlUseCount();
int curlStartCount();

} // namespace Halvo::Common
