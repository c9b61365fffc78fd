/*
 * Builds a key, a certificate and a server context, then lets one worker thread accept connections
 * in turn and attempt a handshake on each. No application data is exchanged. Destruction stops and
 * joins the worker before the TLS objects it uses are freed.
 */
#pragma once

// A TLS endpoint on 127.0.0.1 whose certificate is self-signed (made at start-up, for "127.0.0.1"):
// a client that checks its peer must refuse it. It only runs handshakes.

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "support/LoopbackHttpServer.h"

namespace Halvo::Testing {

class LoopbackTlsServer
{
public:
    LoopbackTlsServer() : socket(true)
    {
        key = EVP_EC_gen("P-256");
        certificate = X509_new();
        context = SSL_CTX_new(TLS_server_method());
        if (!key || !certificate || !context)
            throw std::runtime_error("TLS set-up failed");
        // The field counts from zero, so 2 means X.509 version 3.
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        // Valid from a minute ago, which tolerates a small clock difference, until an hour from
        // now.
        X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
        X509_set_pubkey(certificate, key);
        X509_NAME* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                                   -1, -1, 0);
        // Issuer equals subject and the certificate's own key signs it, which makes it
        // self-signed.
        X509_set_issuer_name(certificate, name);
        if (X509_sign(certificate, key, EVP_sha256()) == 0 || SSL_CTX_use_certificate(context, certificate) != 1 ||
            SSL_CTX_use_PrivateKey(context, key) != 1)
            throw std::runtime_error("TLS certificate failed");
        // Started last, because serve() uses the finished context at once.
        worker = std::thread([this] { serve(); });
    }
    LoopbackTlsServer(const LoopbackTlsServer&) = delete;
    LoopbackTlsServer& operator=(const LoopbackTlsServer&) = delete;

    ~LoopbackTlsServer()
    {
        // Set before the shutdown, so that the worker, woken from accept4, finds the flag and
        // leaves its loop.
        stopping = true;
        ::shutdown(socket.descriptor(), SHUT_RDWR);
        worker.join();
        SSL_CTX_free(context);
        X509_free(certificate);
        EVP_PKEY_free(key);
    }

    std::string url(const std::string& path = "/") const
    {
        return "https://127.0.0.1:" + std::to_string(socket.port()) + path;
    }

private:
    void serve()
    {
        while (!stopping) {
            const int connection = ::accept4(socket.descriptor(), nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            // A silent client can block a read for at most ten seconds; without a limit it could
            // hold up the join in the destructor.
            timeval limit{10, 0};
            ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            SSL* session = SSL_new(context);
            SSL_set_fd(session, connection);
            // The closing notice is sent only after a completed handshake; a client that refuses
            // the certificate ends up in the cleanup below.
            if (SSL_accept(session) == 1)
                SSL_shutdown(session);
            SSL_free(session);
            ::close(connection);
        }
    }

    LoopbackSocket socket;
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    SSL_CTX* context = nullptr;
    std::atomic<bool> stopping{false};
    std::thread worker;
};

} // namespace Halvo::Testing
