/*
 * Runs session-bound and process-wide singletons on several threads to check which instance a
 * thread gets and how often one is built. A thread that asks for its current session without
 * having one gets a new session, while bindSession points it at an existing one, so the tests
 * choose by binding whether threads share instances. Results travel out through captured locals,
 * which the test thread reads after a join. Static counters outlive a single test, so the session
 * tests use a type of their own or compare with a count taken beforehand.
 */
#include "common/Session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "common/Exception.h"
#include "common/SessionSingleton.h"
#include "common/Singleton.h"

namespace Halvo::Common {
namespace {

// Each Tag yields a separate class with its own counter and its own instances, so one test's
// constructions never show up in another's.
template <typename Tag>
class Counted : public SessionSingleton<Counted<Tag>>
{
public:
    static inline std::atomic<int> constructed{0};
    Counted() { ++constructed; }
};

// Runs the body on a thread that has never been bound to a session.
template <typename Body>
void onFreshThread(Body body)
{
    std::thread thread(body);
    thread.join();
}

// The two threads run one after the other, because onFreshThread joins before it returns. That
// fixes which session is made first and lets the test compare the indexes with less-than.
TEST(SessionConcurrencyTest, UnboundThreadsGetSessionsAndInstancesOfTheirOwn)
{
    using Type = Counted<struct OwnSessions>;
    Session* sessions[2] = {};
    Type* instances[2] = {};
    for (int i = 0; i < 2; ++i)
        onFreshThread([&, i] {
            sessions[i] = SessionManager::currentSession();
            instances[i] = Type::get();
            // Asking again must return the session bound by the first call, not make another.
            EXPECT_EQ(SessionManager::currentSession(), sessions[i]);
        });
    EXPECT_NE(sessions[0], sessions[1]);
    EXPECT_LT(sessions[0]->index, sessions[1]->index);
    EXPECT_NE(instances[0], instances[1]);
}

// The first thread has ended before the second one binds to its session, so this also shows that a
// session and its instances outlive the thread that made them.
TEST(SessionConcurrencyTest, ABoundThreadReachesTheOtherThreadsInstances)
{
    using Type = Counted<struct SharedSession>;
    Session* owner = nullptr;
    Type* instance = nullptr;
    onFreshThread([&] {
        owner = SessionManager::currentSession();
        instance = Type::get();
    });
    onFreshThread([&] {
        bindSession(owner);
        EXPECT_EQ(SessionManager::currentSession(), owner);
        EXPECT_EQ(Type::get(), instance);
    });
}

TEST(SessionConcurrencyTest, ConcurrentCreationGivesDistinctIndexes)
{
    constexpr int kThreads = 8;
    std::vector<std::uint32_t> indexes(kThreads);
    std::vector<std::thread> threads;
    // Each thread writes only its own element of a vector that is never resized, so the writes
    // need no lock.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] { indexes[t] = SessionManager::currentSession()->index; });
    for (auto& thread : threads)
        thread.join();
    // A set drops duplicates, so it holds 8 entries only if no two threads were given the same
    // index.
    EXPECT_EQ(std::set<std::uint32_t>(indexes.begin(), indexes.end()).size(), std::size_t(kThreads));
}

TEST(SessionConcurrencyTest, ConcurrentGetsInOneSessionBuildOneInstance)
{
    using Type = Counted<struct OneInstance>;
    Session* session = nullptr;
    // The session is made on a separate thread and gets no instance there, so the first get of
    // this type in it happens in the race below.
    onFreshThread([&] { session = SessionManager::currentSession(); });
    const int before = Type::constructed.load();
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::vector<Type*> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            bindSession(session);
            // The threads spin until all 8 have arrived, already bound, so that their calls to get
            // overlap as much as possible. Without this the first thread could finish before the
            // last one starts.
            ready.fetch_add(1);
            while (ready.load() < kThreads)
                std::this_thread::yield();
            seen[t] = Type::get();
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(Type::constructed.load(), before + 1);
    for (Type* instance : seen)
        EXPECT_EQ(instance, seen[0]);
}

// Its init lets a test hold the builder inside init while another thread asks for the instance.
class SlowInit : public SessionSingleton<SlowInit>
{
public:
    static inline std::atomic<int> inits{0};
    static inline std::mutex gate;
    static inline std::condition_variable changed;
    static inline bool inInit = false;
    static inline bool release = false;

    void init() override
    {
        ++inits;
        // Called before the gate is taken and while this object is still being initialised; get
        // must hand back this same object instead of waiting for itself or starting a second
        // build.
        seenDuringInit = get();
        std::unique_lock<std::mutex> lock(gate);
        inInit = true;
        changed.notify_all();
        // Waiting gives up the gate, which lets the test thread see inInit and later set release.
        // The predicate covers a release set before the wait begins.
        changed.wait(lock, [] { return release; });
    }
    SlowInit* seenDuringInit = nullptr;
};

TEST(SessionConcurrencyTest, AnotherThreadWaitsForTheInstanceBeingInitialised)
{
    // The flags are static, so a repeated run in the same process would otherwise find them still
    // true and not hold the builder.
    SlowInit::inInit = false;
    SlowInit::release = false;
    const int initsBefore = SlowInit::inits.load();
    Session* session = nullptr;
    SlowInit* built = nullptr;
    std::thread builder([&] {
        session = SessionManager::currentSession();
        built = SlowInit::get();
    });
    {
        std::unique_lock<std::mutex> lock(SlowInit::gate);
        // The builder stores session before it sets inInit under this gate, so once the wait ends
        // the waiter can read session. The variable built is not written until get returns, so it
        // is read only after the join.
        SlowInit::changed.wait(lock, [] { return SlowInit::inInit; });
    }
    SlowInit* waited = nullptr;
    std::atomic<bool> asking{false};
    std::thread waiter([&] {
        bindSession(session);
        asking.store(true);
        waited = SlowInit::get();
    });
    // Let the builder finish only once the waiter is on its way into get: whether it then waits
    // on the creation lock or finds the stored slot, it must get the same object.
    while (!asking.load())
        std::this_thread::yield();
    {
        std::lock_guard<std::mutex> lock(SlowInit::gate);
        SlowInit::release = true;
    }
    SlowInit::changed.notify_all();
    builder.join();
    waiter.join();
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(waited, built);
    EXPECT_EQ(built->seenDuringInit, built);
    EXPECT_EQ(SlowInit::inits.load(), initsBefore + 1);
}

class InitFailsOnce : public SessionSingleton<InitFailsOnce>
{
public:
    static inline std::atomic<int> failures{0};
    void init() override
    {
        // fetch_sub returns the value before the subtraction: with failures at 1 the first init
        // sees 1 and throws, and the next sees 0 and succeeds.
        if (failures.fetch_sub(1) > 0)
            throw ExceptionCore("init failed", "", "", 0);
    }
};

TEST(SessionConcurrencyTest, AFailedInitReleasesTheCreationLock)
{
    InitFailsOnce::failures = 1;
    Session* session = nullptr;
    onFreshThread([&] {
        session = SessionManager::currentSession();
        EXPECT_THROW(InitFailsOnce::get(), ExceptionCore);
    });
    // A lock left held by the first thread would block this one for ever.
    InitFailsOnce* instance = nullptr;
    onFreshThread([&] {
        // Binding to the same session makes this get ask for the instance whose init has just
        // failed, rather than for one in a new session.
        bindSession(session);
        instance = InitFailsOnce::get();
    });
    EXPECT_NE(instance, nullptr);
}

class Shared : public Singleton<Shared>
{
public:
    static inline std::atomic<int> constructed{0};
    static inline std::atomic<int> hooks{0};

private:
    // The constructor is private, so the base needs friendship to build the instance in get.
    friend class Singleton<Shared>;
    Shared() { ++constructed; }
    void afterCreation() override { ++hooks; }
};

TEST(SessionConcurrencyTest, ConcurrentSingletonGetsMakeOneInstance)
{
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::vector<Shared*> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads)
                std::this_thread::yield();
            seen[t] = Shared::get();
        });
    for (auto& thread : threads)
        thread.join();
    // The counts are absolute because this instance belongs to the process and no other test here
    // asks for it; even a repeated run leaves them at 1.
    EXPECT_EQ(Shared::constructed.load(), 1);
    EXPECT_EQ(Shared::hooks.load(), 1);
    for (Shared* instance : seen)
        EXPECT_EQ(instance, seen[0]);
}

} // namespace
} // namespace Halvo::Common
