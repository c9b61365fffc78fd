#include "common/Session.h"

#include <algorithm>

#include "common/Exception.h"

namespace Halvo::Common {

namespace {
// Null until the thread is bound or asks for its session.
thread_local Session* boundSession = nullptr;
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
    try {
        handles.insert(session);
    } catch (...) {
        // No one has the session yet: take it back (its index stays drawn, unused).
        delete session;
        sessions.getTable().getOrCreateSlot(index) = nullptr;
        throw;
    }
    boundSession = session;
    return session;
}

bool SessionManager::isSession(const void* handle)
{
    ThreadLock lock(managerLock);
    return handles.count(handle) != 0;
}

void bindSession(void* session)
{
    SessionManager::get();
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
