#pragma once

#include <exception>
#include <thread>
#include <utility>

#include "common/Session.h"

namespace Halvo::Testing {

// Runs the body on a new thread bound to a new session, so that it meets a core, a registry and
// session singletons of its own, and waits for it. An exception that leaves the body is raised
// again on the calling thread. Sessions are never freed (at most 1023 per process): use one per
// test, not per case of a long table.
template <typename Body>
void runInFreshSession(Body&& body)
{
    std::exception_ptr failure;
    std::thread thread([&] {
        try {
            Common::SessionManager::get()->createSession();
            body();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    thread.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace Halvo::Testing
