#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/IndexProvider.h"
#include "common/Singleton.h"
#include "common/thread/Mutex.h"

namespace Halvo::Common {

class SessionSingletonInterface;

// Every per-session slot table has this many entries; index 0 is never used, so a process holds at
// most kMaxSessions sessions.
constexpr std::uint32_t kSessionSlotCount = 1024;
constexpr std::uint32_t kMaxSessions = kSessionSlotCount - 1;

// One working session. Never destroyed: threads and per-session objects may refer to it until the
// process exits. The index comes first: a session handle is a pointer to it.
class Session
{
public:
    explicit Session(std::uint32_t index) : index(index) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // From 1 to kMaxSessions; indexes every per-session slot table.
    const std::uint32_t index;

    // The session's singletons in registration order (not owned).
    void addSingleton(SessionSingletonInterface* singleton);
    // Removes the first entry equal to the pointer, if any.
    void removeSingleton(SessionSingletonInterface* singleton);
    std::vector<SessionSingletonInterface*> getSingletons() const;

private:
    mutable Mutex mutex;
    std::vector<SessionSingletonInterface*> singletons;
};

// The process-wide registry of sessions. Made on first use and never destroyed.
class SessionManager : public Singleton<SessionManager>
{
public:
    // The calling thread's session; a thread bound to none gets a new session of its own.
    static Session* currentSession();

    // Makes a new session, binds the calling thread to it and returns it. Raises ExceptionCore
    // "too many sessions (at most 1023)" once every index has been given.
    Session* createSession();

    // True when the handle is a session made here (sessions live until the process exits). The handle
    // is only compared, never read through; no lock is taken.
    bool isSession(const void* handle) const;

private:
    friend class Singleton<SessionManager>;
    SessionManager();

    Mutex managerLock;
    IndexProvider<Session*> sessions;
    // The sessions' addresses in an open-addressing table that is never emptied, at most half full:
    // written under managerLock, read without a lock.
    static constexpr std::size_t kHandleSlots = 2 * kSessionSlotCount;
    std::atomic<const void*> handles[kHandleSlots] = {};
    std::function<Session*(std::uint32_t)> sessionFactory;
};

// Makes the session the calling thread's current session until the thread binds again. The handle is
// a Session pointer (the exported interface holds it as void*); it is not checked.
void bindSession(void* session);
// The calling thread's session, or null when it is bound to none; unlike currentSession it makes none.
Session* boundSessionOrNull();

// Binds the calling thread to a session for the scope, then back to what it was bound to (maybe
// none): a thread that helps another session's work goes on serving its own.
class SessionBinding
{
public:
    explicit SessionBinding(Session* session) : former(boundSessionOrNull()) { bindSession(session); }
    SessionBinding(const SessionBinding&) = delete;
    SessionBinding& operator=(const SessionBinding&) = delete;
    ~SessionBinding() { bindSession(former); }

private:
    Session* const former;
};

// Append to / remove from the current session's list of singletons.
void registerSessionSingleton(SessionSingletonInterface* singleton);
void unregisterSessionSingleton(SessionSingletonInterface* singleton);

} // namespace Halvo::Common
