/*
 * Gives each thread a current session through a thread-local pointer and keeps a process-wide
 * registry of sessions. A thread that asks while bound to none gets one created under the manager
 * lock: an index is drawn, the object built and its address entered in a hash table. Handle checks
 * then probe that table without the lock. A session's singleton list has a mutex of its own.
 */
#include "common/Session.h"

#include <algorithm>

#include "common/Exception.h"

namespace Halvo::Common {

namespace {
// Null until the thread is bound or asks for its session.
thread_local Session* boundSession = nullptr;

// Spreads addresses over the table of session addresses.
std::size_t handleHash(const void* handle)
{
    // The low four bits, which vary little between aligned addresses, are dropped; the upper bits
    // of the product are the well-mixed ones.
    const auto bits = reinterpret_cast<std::uintptr_t>(handle);
    return static_cast<std::size_t>((bits >> 4) * 0x9E3779B97F4A7C15ull >> 32);
}
} // namespace

void Session::addSingleton(SessionSingletonInterface* singleton)
{
    ThreadLock lock(mutex);
    singletons.push_back(singleton);
}

void Session::removeSingleton(SessionSingletonInterface* singleton)
{
    ThreadLock lock(mutex);
    auto found = std::find(singletons.begin(), singletons.end(), singleton);
    if (found != singletons.end())
        singletons.erase(found);
}

std::vector<SessionSingletonInterface*> Session::getSingletons() const
{
    // Returns a copy, so a caller can walk it while singletons unregister themselves and shrink
    // the real list.
    ThreadLock lock(mutex);
    return singletons;
}

SessionManager::SessionManager()
    : sessionFactory([](std::uint32_t index) { return new Session(index); })
{
}

Session* SessionManager::currentSession()
{
    if (Session* session = boundSession)
        return session;
    return get()->createSession();
}

Session* SessionManager::createSession()
{
    ThreadLock lock(managerLock);
    // Sessions are only made here, under the manager lock, so the test cannot go stale. Refusing
    // before drawing keeps every index below the size of the slot tables.
    if (sessions.getFreeIdCount() == 0 && sessions.getCounter() >= kMaxSessions)
        throw ExceptionCore("too many sessions (at most %u)", "", "", 0, unsigned(kMaxSessions));
    const std::uint32_t index = sessions.add(nullptr);
    Session* session = sessionFactory(index);
    sessions.getTable().getOrCreateSlot(index) = session;
    std::size_t slot = handleHash(session) % kHandleSlots;
    while (handles[slot].load(std::memory_order_relaxed))
        slot = (slot + 1) % kHandleSlots;
    handles[slot].store(session, std::memory_order_release);
    boundSession = session;
    return session;
}

bool SessionManager::isSession(const void* handle) const
{
    if (!handle)
        return false;
    // Probing ends at a match or an empty slot. With at most 1023 entries in 2048 slots, an empty
    // one is always there.
    for (std::size_t slot = handleHash(handle) % kHandleSlots;; slot = (slot + 1) % kHandleSlots) {
        const void* const held = handles[slot].load(std::memory_order_acquire);
        if (held == handle)
            return true;
        if (!held)
            return false;
    }
}

void bindSession(void* session)
{
    SessionManager::get();
    // Null is accepted and leaves the thread unbound, as SessionBinding needs when there was no
    // former session.
    boundSession = static_cast<Session*>(session);
}

Session* boundSessionOrNull()
{
    return boundSession;
}

void registerSessionSingleton(SessionSingletonInterface* singleton)
{
    SessionManager::currentSession()->addSingleton(singleton);
}

void unregisterSessionSingleton(SessionSingletonInterface* singleton)
{
    SessionManager::currentSession()->removeSingleton(singleton);
}

} // namespace Halvo::Common
