/*
 * Checks on mostly one thread how sessions are made, bound and recognised, and how singletons live
 * inside them. Creating a session also binds the calling thread to it, and a singleton's get works
 * on the bound session, so the order of newSession, bindSession and get decides where an instance
 * lands. The session's list of registered singletons is the second view the tests compare with
 * what get returns. Small singleton types with static counters or failure switches make
 * construction, init, release and their failures visible.
 */
#include "common/Session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "common/Exception.h"
#include "common/SessionSingleton.h"
#include "common/Singleton.h"

namespace Halvo::Common {
namespace {

// Sessions are never freed and other tests of the process may have made some: every test works on
// sessions of its own and compares relatively.
Session* newSession()
{
    // Besides returning the session, this rebinds the calling thread to it, and later get calls in
    // a test rely on that.
    return SessionManager::get()->createSession();
}

bool isRegistered(Session* session, SessionSingletonInterface* singleton)
{
    // The list is fetched once so that both iterators used in the search come from the same
    // vector.
    const auto list = session->getSingletons();
    return std::find(list.begin(), list.end(), singleton) != list.end();
}

// Counts its life events, per type, across the whole process.
template <typename Tag>
class Tracked : public SessionSingleton<Tracked<Tag>>
{
public:
    static inline int constructed = 0;
    static inline int inits = 0;
    static inline int endSessions = 0;
    static inline int destroyed = 0;

    Tracked() { ++constructed; }
    ~Tracked() override { ++destroyed; }
    void init() override { ++inits; }
    void endSession() override { ++endSessions; }
};

// The comparison of indexes is relative because earlier tests may already have used up some; only
// the order and the upper limit are fixed.
TEST(SessionTest, CreateSessionBindsTheThreadToANewSession)
{
    Session* first = SessionManager::currentSession();
    EXPECT_EQ(SessionManager::currentSession(), first);
    Session* second = newSession();
    EXPECT_NE(second, first);
    EXPECT_GT(second->index, first->index);
    EXPECT_LE(second->index, kMaxSessions);
    EXPECT_EQ(SessionManager::currentSession(), second);
    bindSession(first);
    EXPECT_EQ(SessionManager::currentSession(), first);
    // Reading the first 32-bit word through the handle pins the index as the first thing in the
    // session's memory, so moving that member would fail here.
    EXPECT_EQ(reinterpret_cast<std::uint32_t*>(first)[0], first->index) << "a handle points at the index";
}

// A thread of its own is used because the test's main thread may already be bound by an earlier
// test.
TEST(SessionTest, BoundSessionIsReadWithoutMakingOne)
{
    std::thread([] {
        EXPECT_EQ(boundSessionOrNull(), nullptr);
        EXPECT_EQ(boundSessionOrNull(), nullptr) << "asking made no session";
        Session* made = SessionManager::currentSession();
        EXPECT_EQ(boundSessionOrNull(), made);
        // Binding null puts the thread back into the unbound state.
        bindSession(nullptr);
        EXPECT_EQ(boundSessionOrNull(), nullptr);
    }).join();
}

// The interface checks host handles with isSession: an address is compared, never read through.
TEST(SessionTest, SessionHandlesAreKnownWithoutBeingRead)
{
    SessionManager& manager = *SessionManager::get();
    Session* first = SessionManager::currentSession();
    Session* second = newSession();
    int local = 0;
    EXPECT_TRUE(manager.isSession(first));
    EXPECT_TRUE(manager.isSession(second));
    EXPECT_FALSE(manager.isSession(nullptr));
    EXPECT_FALSE(manager.isSession(&local));
    // One byte past the start still lies within a real session, yet it is refused: only the exact
    // start address counts as a handle.
    EXPECT_FALSE(manager.isSession(reinterpret_cast<char*>(second) + 1));
}

TEST(SessionTest, SingletonsAreOnePerSession)
{
    using Type = Tracked<struct PerSession>;
    // From here until the next newSession, get works on session a.
    Session* a = newSession();
    Type* inA = Type::get();
    EXPECT_EQ(Type::get(), inA);
    Session* b = newSession();
    Type* inB = Type::get();
    EXPECT_NE(inB, inA);
    bindSession(a);
    EXPECT_EQ(Type::get(), inA);
    EXPECT_TRUE(isRegistered(a, inA));
    EXPECT_FALSE(isRegistered(a, inB));
    EXPECT_TRUE(isRegistered(b, inB));
    // Both counters cover all sessions, so equality means that init has run as often as the
    // constructor, and that the repeated gets ran neither.
    EXPECT_EQ(Type::inits, Type::constructed);
}

// The list goes from first, second to first, second, first when a duplicate is added. Removing
// first drops the leading entry and leaves second, first, which shows that the search starts at
// the front.
TEST(SessionTest, RegistrationKeepsOrderAndRemovesFirstEqualEntry)
{
    Session* session = newSession();
    using First = Tracked<struct OrderFirst>;
    using Second = Tracked<struct OrderSecond>;
    SessionSingletonInterface* first = First::get();
    SessionSingletonInterface* second = Second::get();
    registerSessionSingleton(first);
    EXPECT_EQ(session->getSingletons(), (std::vector<SessionSingletonInterface*>{first, second, first}));
    unregisterSessionSingleton(first);
    EXPECT_EQ(session->getSingletons(), (std::vector<SessionSingletonInterface*>{second, first}));
    unregisterSessionSingleton(first);
    // By now no entry equals first, and removing it once more must leave the list as it is.
    unregisterSessionSingleton(first);
    EXPECT_EQ(session->getSingletons(), (std::vector<SessionSingletonInterface*>{second}));
}

// Its init asks for itself again, directly and through another type whose init asks for it.
class Reentrant;
class Partner : public SessionSingleton<Partner>
{
public:
    // Defined further down, because the body needs the complete Reentrant type, which itself holds
    // a pointer to Partner.
    void init() override;
    Reentrant* seen = nullptr;
};

class Reentrant : public SessionSingleton<Reentrant>
{
public:
    static inline int constructed = 0;
    Reentrant() { ++constructed; }
    // Leads back to this object by two routes: its own get, and Partner's init, which calls
    // Reentrant::get while this init is still running.
    void init() override
    {
        direct = get();
        partner = Partner::get();
    }
    Reentrant* direct = nullptr;
    Partner* partner = nullptr;
};

void Partner::init()
{
    seen = Reentrant::get();
}

// If get offered the instance only after init had finished, these nested calls would build again
// without end. The constructor count rising by exactly one shows that they found the object under
// construction.
TEST(SessionTest, GetDuringInitReturnsTheInstanceBeingBuilt)
{
    newSession();
    const int before = Reentrant::constructed;
    Reentrant* instance = Reentrant::get();
    EXPECT_EQ(Reentrant::constructed, before + 1);
    EXPECT_EQ(instance->direct, instance);
    // An assertion that stops the test, because the next line reads through the pointer.
    ASSERT_NE(instance->partner, nullptr);
    EXPECT_EQ(instance->partner->seen, instance);
    EXPECT_EQ(Reentrant::get(), instance);
}

class FailingConstruction : public SessionSingleton<FailingConstruction>
{
public:
    static inline bool fail = false;
    // The throw comes from the body, after the base part has been built, so the test can tell
    // whether a half-built object leaves an entry in the session's list.
    FailingConstruction()
    {
        if (fail)
            throw ExceptionCore("construction failed", "", "", 0);
    }
};

// After the failure the list must be empty, and the same session must still be able to build the
// instance once the switch is off. The final list holds that one instance and no trace of the
// first attempt.
TEST(SessionTest, FailedConstructionLeavesNothingBehind)
{
    Session* session = newSession();
    FailingConstruction::fail = true;
    EXPECT_THROW(FailingConstruction::get(), ExceptionCore);
    EXPECT_TRUE(session->getSingletons().empty());
    FailingConstruction::fail = false;
    FailingConstruction* instance = FailingConstruction::get();
    EXPECT_EQ(FailingConstruction::get(), instance);
    EXPECT_EQ(session->getSingletons(), (std::vector<SessionSingletonInterface*>{instance}));
}

class FailingInit : public SessionSingleton<FailingInit>
{
public:
    static inline int failures = 0;
    static inline int destroyed = 0;
    ~FailingInit() override { ++destroyed; }
    // Each failure uses up one count, so with failures at 1 the first init throws and the next one
    // succeeds.
    void init() override
    {
        if (failures > 0) {
            --failures;
            throw ExceptionCore("init failed", "", "", 0);
        }
    }
};

// Differs from a failed constructor: here a whole object exists when init throws, so it stays in
// the list and is not deleted, although get no longer returns it.
TEST(SessionTest, FailedInitLeavesTheSlotEmptyAndTheInstanceRegistered)
{
    Session* session = newSession();
    const int destroyedBefore = FailingInit::destroyed;
    FailingInit::failures = 1;
    try {
        FailingInit::get();
        FAIL() << "init did not raise";
    } catch (const ExceptionCore& error) {
        EXPECT_EQ(error.getMessage(), "init failed");
    }
    // A copy, so that the address of the failed instance can still be compared after the list has
    // grown.
    const auto afterFailure = session->getSingletons();
    ASSERT_EQ(afterFailure.size(), 1u) << "the failed instance stays registered";
    EXPECT_EQ(FailingInit::destroyed, destroyedBefore) << "and is not deleted";

    FailingInit* instance = FailingInit::get();
    EXPECT_NE(static_cast<SessionSingletonInterface*>(instance), afterFailure[0]) << "a new instance is built";
    EXPECT_EQ(FailingInit::get(), instance);
    // The failed instance and its replacement are both registered.
    EXPECT_EQ(session->getSingletons().size(), 2u);
}

// Two sessions each get an instance, then the one in a is released through a pointer to the one in
// b. Only a's instance may end, be deleted and leave the list.
TEST(SessionTest, ReleaseEndsTheCurrentSessionsInstance)
{
    using Type = Tracked<struct Released>;
    Session* a = newSession();
    Type* inA = Type::get();
    Session* b = newSession();
    Type* inB = Type::get();
    // The counts are taken after both instances exist, so the differences below come from the
    // release and the rebuild alone.
    const int endsBefore = Type::endSessions;
    const int destroyedBefore = Type::destroyed;
    const int initsBefore = Type::inits;

    bindSession(a);
    inB->release(); // acts on the calling thread's session, whichever instance it is called on
    EXPECT_EQ(Type::endSessions, endsBefore + 1);
    EXPECT_EQ(Type::destroyed, destroyedBefore + 1);
    EXPECT_FALSE(isRegistered(a, inA));
    EXPECT_TRUE(isRegistered(b, inB));

    // The slot in a is empty after the release, so this get builds and initialises a fresh
    // instance there.
    Type* again = Type::get();
    EXPECT_EQ(Type::inits, initsBefore + 1);
    EXPECT_TRUE(isRegistered(a, again));
    bindSession(b);
    EXPECT_EQ(Type::get(), inB);

    bindSession(newSession());
    const int endsNow = Type::endSessions;
    again->release(); // nothing to release in a session that has no instance
    EXPECT_EQ(Type::endSessions, endsNow);
}

class Process : public Singleton<Process>
{
public:
    // The constructor count is static and covers the process, while hooks and onCreates belong to
    // the instance and show what happened to that one object.
    static inline int constructed = 0;
    int hooks = 0;
    int onCreates = 0;

private:
    friend class Singleton<Process>;
    Process() { ++constructed; }
    void afterCreation() override { ++hooks; }
};

// The second get passes the callback too, but the instance already exists, so onCreates stays at
// 1.
TEST(SessionTest, SingletonIsMadeOnceThenItsHookAndCallbackRun)
{
    auto onCreate = [](Process* created) { ++created->onCreates; };
    Process* first = Process::get(onCreate);
    Process* second = Process::get(onCreate);
    EXPECT_EQ(first, second);
    EXPECT_EQ(Process::constructed, 1);
    EXPECT_EQ(first->hooks, 1);
    EXPECT_EQ(first->onCreates, 1);
    newSession();
    EXPECT_EQ(Process::get(), first) << "one instance for every session";
}

// Using up the sessions cannot be undone within a process, so it happens in the child process of a
// death test and leaves the other tests their slots.
TEST(SessionDeathTest, SessionsStopAtTheLastSlot)
{
    // In this style the child starts the test program anew and runs just this test, instead of
    // carrying on from a fork of the current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    using Type = Tracked<struct LastSlot>;
    EXPECT_EXIT(
        {
            Session* last = nullptr;
            std::vector<Session*> made;
            try {
                // The loop has no bound of its own: it ends only when createSession throws, and
                // the checks sit in the handler.
                for (;;) {
                    last = newSession();
                    made.push_back(last);
                }
            } catch (const ExceptionCore& error) {
                bool ok = error.getMessage() == "too many sessions (at most 1023)";
                // Every session is known to the handle check, the table of addresses being full.
                ok = ok && std::all_of(made.begin(), made.end(),
                                       [](Session* session) { return SessionManager::get()->isSession(session); });
                // The test on last guards the case in which the very first creation throws. The
                // failed creation must also leave the thread bound to the last session that was
                // made.
                ok = ok && last && last->index == 1023 && SessionManager::currentSession() == last;
                // A second attempt must be refused as well, so reaching the line after newSession
                // counts as a failure.
                try {
                    newSession();
                    ok = false;
                } catch (const ExceptionCore&) {
                }
                // The highest index still has its slot.
                ok = ok && Type::get() == Type::get() && isRegistered(last, Type::get());
                std::fprintf(stderr, ok ? "limit held\n" : "limit broken\n");
                // The parent looks at both the exit code and the text on stderr, so the child
                // reports its result in both.
                std::exit(ok ? 0 : 1);
            }
        },
        ::testing::ExitedWithCode(0), "limit held");
}

} // namespace
} // namespace Halvo::Common
