/*
 * Listens as soon as the object is constructed, so a client may connect at once. The worker
 * accepts a connection, reads up to the blank line and then the announced body, records the
 * request, copies the current reply, answers and closes. Test thread and worker share the reply,
 * the recorded requests and the stop flag, under one mutex. Destruction sets the flag, wakes the
 * worker from either of its two waits and joins it.
 */
#pragma once

// A small HTTP/1.1 server for the tests of everything that talks HTTP: it listens on 127.0.0.1 on a
// port chosen by the system, serves one connection at a time on a thread of its own, answers every
// request with the reply configured at that moment and records what it received.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Halvo::Testing {

struct RecordedRequest
{
    std::string method;
    std::string target;
    std::vector<std::string> headerLines;
    std::string body;

    // Compares the whole line, case included: a received "Accept: text/plain" is not found as
    // "accept: text/plain".
    bool hasHeaderLine(const std::string& line) const
    {
        return std::find(headerLines.begin(), headerLines.end(), line) != headerLines.end();
    }
};

struct Reply
{
    int status = 200;
    std::string reason = "OK";
    std::string body;
    // Lines without their line ending, which handle appends. Content-Length and Connection are
    // written by handle itself and need not be given here.
    std::vector<std::string> headerLines;
    // Accept and read the request, then say nothing until the server stops.
    bool silent = false;
};

// A socket bound to 127.0.0.1 on a free port, optionally listening. Bound but not listening, it
// reserves a port on which every connection is refused.
class LoopbackSocket
{
public:
    explicit LoopbackSocket(bool listening)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            throw std::runtime_error("socket failed");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system pick a free port; getsockname below then reads which one it was.
        address.sin_port = 0;
        socklen_t length = sizeof address;
        // A constructor that throws gets no destructor call, so the failure branch has to close
        // the descriptor itself.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            (listening && ::listen(fd, 64) != 0) ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(fd);
            throw std::runtime_error("bind/listen failed");
        }
        boundPort = ntohs(address.sin_port);
    }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;
    ~LoopbackSocket() { ::close(fd); }

    int descriptor() const { return fd; }
    int port() const { return boundPort; }

private:
    int fd = -1;
    int boundPort = 0;
};

class LoopbackHttpServer
{
public:
    // The thread starts in the body, when every member it uses has been constructed.
    explicit LoopbackHttpServer(Reply reply = Reply()) : socket(true), reply(std::move(reply))
    {
        worker = std::thread([this] { serve(); });
    }
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // The flag is set before the wake-ups, so that the worker finds it true when accept fails or
    // the wait of a silent reply ends. The join also waits for a connection still being read,
    // where a quiet client can hold one receive for ten seconds. The listening descriptor is
    // closed after the join, when the members are destroyed.
    ~LoopbackHttpServer()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        stopped.notify_all();
        // Wakes the blocked accept.
        ::shutdown(socket.descriptor(), SHUT_RDWR);
        worker.join();
    }

    int port() const { return socket.port(); }
    std::string url(const std::string& path = "/") const
    {
        return "http://127.0.0.1:" + std::to_string(port()) + path;
    }

    // Returns a copy, so the caller can walk through it while the worker records more.
    std::vector<RecordedRequest> requests() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }

    // The reply to the requests that arrive from now on.
    void setReply(Reply next)
    {
        std::lock_guard<std::mutex> lock(mutex);
        reply = std::move(next);
    }

private:
    void serve()
    {
        for (;;) {
            const int connection = ::accept4(socket.descriptor(), nullptr, nullptr, SOCK_CLOEXEC);
            // A failed accept ends the thread only when the server is stopping; after any other
            // failure it tries again.
            if (connection < 0) {
                std::lock_guard<std::mutex> lock(mutex);
                if (stopping)
                    return;
                continue;
            }
            // A client that stops talking must not hold the server (and the test) forever.
            timeval limit{10, 0};
            ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            handle(connection);
            ::close(connection);
        }
    }

    void handle(int connection)
    {
        std::string data;
        std::size_t headerEnd;
        // One receive may bring half a header or the header with part of the body, so data is
        // searched again after each one. What follows the blank line stays in data as the start of
        // the body.
        while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
            if (!receiveMore(connection, data))
                return;
        }
        RecordedRequest request;
        std::vector<std::string> lines = splitLines(data.substr(0, headerEnd));
        if (lines.empty())
            return;
        const std::string& first = lines.front();
        const std::size_t space = first.find(' ');
        request.method = first.substr(0, space);
        // The target lies between the first and the last space. For "POST /a HTTP/1.1" these are
        // at 4 and 7, so 7 - 4 - 1 = 2 characters are taken from position 5: "/a".
        request.target = first.substr(space + 1, first.rfind(' ') - space - 1);
        request.headerLines.assign(lines.begin() + 1, lines.end());

        std::size_t contentLength = 0;
        for (const std::string& line : request.headerLines) {
            const std::string lower = toLower(line);
            // The prefix is 15 characters long and strtoul skips the space after it, so
            // "Content-Length: 5" gives 5. Without such a line the length stays 0 and the body is
            // empty.
            if (lower.rfind("content-length:", 0) == 0)
                contentLength = std::strtoul(line.c_str() + 15, nullptr, 10);
            // Such a client may hold its body back until it gets this interim answer, so it has to
            // be sent before the body is awaited.
            if (lower == "expect: 100-continue")
                sendAll(connection, "HTTP/1.1 100 Continue\r\n\r\n");
        }
        data.erase(0, headerEnd + 4);
        // A body that breaks off early is still recorded, with the bytes that arrived.
        while (data.size() < contentLength) {
            if (!receiveMore(connection, data))
                break;
        }
        request.body = data.substr(0, contentLength);
        Reply current;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Recorded before anything is answered, so a client that has its reply will find its
            // request in requests().
            received.push_back(request);
            current = reply;
        }

        if (current.silent) {
            std::unique_lock<std::mutex> lock(mutex);
            // The wait releases the mutex, so requests() and setReply() keep working. If the
            // server is already stopping, the predicate ends the wait at once.
            stopped.wait(lock, [this] { return stopping; });
            return;
        }
        std::string answer = "HTTP/1.1 " + std::to_string(current.status) + " " + current.reason + "\r\n";
        answer += "Content-Length: " + std::to_string(current.body.size()) + "\r\nConnection: close\r\n";
        for (const std::string& line : current.headerLines)
            answer += line + "\r\n";
        answer += "\r\n" + current.body;
        sendAll(connection, answer);
        ::shutdown(connection, SHUT_WR);
    }

    // False stands alike for a closed connection, an error and the receive timeout.
    static bool receiveMore(int connection, std::string& data)
    {
        char buffer[16384];
        const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0)
            return false;
        data.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    static void sendAll(int connection, const std::string& text)
    {
        std::size_t sent = 0;
        while (sent < text.size()) {
            // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns writing to a
            // closed connection into an error instead of a SIGPIPE, which would end the test
            // process.
            const ssize_t done = ::send(connection, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (done <= 0)
                return;
            sent += static_cast<std::size_t>(done);
        }
    }

    // The last piece needs no line ending: "a\r\nb" gives "a" and "b", and an empty text gives one
    // empty line.
    static std::vector<std::string> splitLines(const std::string& text)
    {
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = text.find("\r\n", start);
            lines.push_back(text.substr(start, end - start));
            if (end == std::string::npos)
                return lines;
            start = end + 2;
        }
    }

    static std::string toLower(std::string text)
    {
        // tolower is undefined for negative values other than EOF, which a plain char above 127
        // can be.
        for (char& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }

    LoopbackSocket socket;
    mutable std::mutex mutex;
    // Guarded by mutex.
    Reply reply;
    std::condition_variable stopped;
    bool stopping = false;
    std::vector<RecordedRequest> received;
    std::thread worker;
};

} // namespace Halvo::Testing
