#include "core/session/ChangeGate.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/Exception.h"
#include "common/thread/WaitFor.h"

namespace Halvo::Core {

namespace {

constexpr const char* kRefusedInsideChange = "%s is refused inside a callback or job of a call that changes entities";
constexpr const char* kRefusedInProgressCallback = "%s is refused inside a progress callback";
constexpr const char* kRefusedInsideSave = "%s is refused while the session is being saved";
constexpr const char* kChangeRefused = "the session cannot be changed while it is being saved, loaded or undone";

// What a token tells of its thread's standing at one gate.
enum : int
{
    kStandsNot = 0,
    // A counted pass at work: no holder works meanwhile.
    kStandsPass = 1,
    // The gate held exclusively, at work.
    kStandsHolder = 2,
};

// How a thread holds a gate, in the wait-for record.
enum : int
{
    kHoldsPassAtWork = 1,
    kHoldsPassAtRest,
    kHoldsGateAtWork,
    kHoldsGateWaiting,
};

// The read-only passes the calling thread holds, over every gate.
thread_local std::uint32_t readOnlyPasses = 0;

std::uint64_t bitOf(std::uint32_t depth)
{
    return std::uint64_t{1} << std::min<std::uint32_t>(depth, 63);
}

} // namespace

// What one thread stands on at one gate, as the work it hands on sees it. Written by that thread only.
struct ChangeGate::Token
{
    explicit Token(const ChangeGate* gate) : gate(gate) {}

    // Compared, never followed.
    const ChangeGate* const gate;
    std::atomic<int> standing{kStandsNot};
};

// What one thread holds of one gate.
struct ChangeGate::ThreadState
{
    explicit ThreadState(ChangeGate* gate) : gate(gate) {}
    ThreadState(const ThreadState&) = delete;
    ThreadState& operator=(const ThreadState&) = delete;
    ~ThreadState();

    ChangeGate* const gate;
    std::uint32_t passDepth = 0;
    std::uint32_t exclusiveDepth = 0;
    // Bit n: the pass of depth n + 1 was granted read-only.
    std::uint64_t readOnlyMask = 0;
    // The thread's pass is in the count; granted on a lender's standing.
    bool counted = false;
    bool borrowed = false;
    // The counted pass was given up, or put at rest, for the exclusive request of setAsideBy.
    bool parked = false;
    // The thread's passes of other gates were set aside while it waited at this gate's closed gate;
    // they are at work again once this gate's pass is given back.
    bool othersSetAside = false;
    bool resting = false;
    const ChangeGate* setAsideBy = nullptr;
    // The thread works as the gate's exclusive holder, doing work.
    bool holding = false;
    Work work = Work::kRead;
    // Made when the thread first hands its standing on.
    std::shared_ptr<Token> token;
};

// The standing a thread hands on: its tokens at every gate it knows, and those handed to it.
class ChangeGate::Lent final : public Common::Standing
{
public:
    std::vector<std::shared_ptr<const Token>> tokens;
};

namespace {

// A deque: entries stay where they are while others are added.
thread_local std::deque<ChangeGate::ThreadState> threadStates;
// The entry found last: a plain pointer, so that the common case pays no thread-local construction
// check and no walk.
thread_local ChangeGate::ThreadState* lastState = nullptr;

} // namespace

ChangeGate::ThreadState::~ThreadState()
{
    if (lastState == this)
        lastState = nullptr;
    if (token)
        token->standing.store(kStandsNot, std::memory_order_release);
}

ChangeGate::ThreadState& ChangeGate::threadState()
{
    if (lastState && lastState->gate == this)
        return *lastState;
    for (ThreadState& state : threadStates) {
        if (state.gate == this)
            return *(lastState = &state);
    }
    return *(lastState = &threadStates.emplace_back(this));
}

namespace {

int standingOf(const ChangeGate::ThreadState& state)
{
    if (state.holding)
        return kStandsHolder;
    return state.counted && !state.resting && !state.parked ? kStandsPass : kStandsNot;
}

void pushPass(ChangeGate::ThreadState& state, bool readOnly)
{
    if (readOnly) {
        ++readOnlyPasses;
        state.readOnlyMask |= bitOf(state.passDepth);
    } else {
        state.readOnlyMask &= ~bitOf(state.passDepth);
    }
    ++state.passDepth;
}

void popPass(ChangeGate::ThreadState& state)
{
    --state.passDepth;
    if (state.readOnlyMask & bitOf(state.passDepth))
        --readOnlyPasses;
}

// The tokens of a standing handed on, or null.
const std::vector<std::shared_ptr<const ChangeGate::Token>>* tokensOf(const Common::StandingPtr& standing);

bool standsAnywhere()
{
    for (const ChangeGate::ThreadState& state : threadStates) {
        if (state.passDepth > 0 || state.exclusiveDepth > 0)
            return true;
    }
    return false;
}

// The calling thread works on behalf of a standing: a pass granted on it, or a lender that stands.
bool worksOnBehalf()
{
    for (const ChangeGate::ThreadState& state : threadStates) {
        if (state.borrowed)
            return true;
    }
    if (const auto* tokens = tokensOf(Common::handedStanding())) {
        for (const auto& token : *tokens) {
            if (token->standing.load(std::memory_order_acquire) != kStandsNot)
                return true;
        }
    }
    return false;
}

} // namespace

Common::StandingPtr ChangeGate::makeStanding(const Common::StandingPtr& handed)
{
    // A thread that stands nowhere hands on what it was handed: work it submits takes passes of its
    // own, and a standing it takes later reaches that work when it waits for it (waiterStanding).
    if (!standsAnywhere())
        return handed;
    // Jobs are many: while nothing changes, they share one.
    thread_local std::shared_ptr<const Lent> cached;
    thread_local Common::StandingPtr cachedHanded;
    thread_local std::size_t cachedStates = 0;
    if (cached && cachedHanded == handed && cachedStates == threadStates.size())
        return cached;
    auto lent = std::make_shared<Lent>();
    for (ThreadState& state : threadStates) {
        if (!state.token) {
            state.token = std::make_shared<Token>(state.gate);
            state.token->standing.store(standingOf(state), std::memory_order_seq_cst);
        }
        lent->tokens.push_back(state.token);
    }
    if (const auto* more = tokensOf(handed)) {
        for (const auto& token : *more) {
            if (std::find(lent->tokens.begin(), lent->tokens.end(), token) == lent->tokens.end())
                lent->tokens.push_back(token);
        }
    }
    cached = std::move(lent);
    cachedHanded = handed;
    cachedStates = threadStates.size();
    return cached;
}

namespace {

const std::vector<std::shared_ptr<const ChangeGate::Token>>* tokensOf(const Common::StandingPtr& standing)
{
    const auto* lent = dynamic_cast<const ChangeGate::Lent*>(standing.get());
    return lent ? &lent->tokens : nullptr;
}

} // namespace

namespace {

// What a standing handed on tells of its lenders' standing at one gate.
int lentStandingOn(const ChangeGate* gate, const Common::StandingPtr& lent)
{
    int standing = kStandsNot;
    if (const auto* tokens = tokensOf(lent)) {
        for (const auto& token : *tokens) {
            if (token->gate == gate)
                standing = std::max(standing, token->standing.load(std::memory_order_seq_cst));
        }
    }
    return standing;
}

// A pass waiting at a closed gate waits for the gate's holders, at work or waiting to work, unless a
// lender of its thread stands there meanwhile: the pass is then granted on that standing.
class PassWait final : public Common::WaitTarget
{
public:
    explicit PassWait(ChangeGate* gate) : gate(gate), handed(Common::handedStanding()), waiters(Common::waiterKey())
    {
    }
    bool waitsFor(const Common::WaitRecord& other) const override
    {
        // The waiters' standing as lent now: a waiter that began to wait after this pass may have
        // lent its standing since (the pass is then about to be granted).
        if (lentStandingOn(gate, handed) != kStandsNot ||
            lentStandingOn(gate, Common::waiterStandingOf(waiters)) != kStandsNot)
            return false;
        return other.holdsAs(gate, kHoldsGateAtWork) || other.holdsAs(gate, kHoldsGateWaiting);
    }
    const void* resource() const override { return gate; }
    void wake() const override { gate->wakeWaiters(); }

private:
    ChangeGate* const gate;
    const Common::StandingPtr handed;
    // The key of the job group whose waiters lend their standing to this thread's job; alive while
    // the job runs, so while this wait is in the record.
    const void* const waiters;
};

// A holder waits for the holder at work and for the passes counted, at work or at rest: a resting
// pass's call still runs.
class HolderWait final : public Common::WaitTarget
{
public:
    explicit HolderWait(ChangeGate* gate) : gate(gate) {}
    bool waitsFor(const Common::WaitRecord& other) const override
    {
        return other.holdsAs(gate, kHoldsGateAtWork) || other.holdsAs(gate, kHoldsPassAtWork) ||
               other.holdsAs(gate, kHoldsPassAtRest);
    }
    const void* resource() const override { return gate; }
    void wake() const override { gate->wakeWaiters(); }

private:
    ChangeGate* const gate;
};

// A pass at rest going back to work waits for the holder at work, a reader that passed it.
class HolderEndWait final : public Common::WaitTarget
{
public:
    explicit HolderEndWait(const ChangeGate* gate) : gate(gate) {}
    bool waitsFor(const Common::WaitRecord& other) const override { return other.holdsAs(gate, kHoldsGateAtWork); }
    const void* resource() const override { return gate; }

private:
    const ChangeGate* const gate;
};

// What the calling thread holds of every gate it knows, for the wait-for record.
void reportGateHolds(std::vector<Common::WaitHold>& holds)
{
    for (const ChangeGate::ThreadState& state : threadStates) {
        if (state.exclusiveDepth > 0)
            holds.push_back({state.gate, state.holding ? kHoldsGateAtWork : kHoldsGateWaiting});
        if (state.passDepth > 0 && state.counted && !state.parked)
            holds.push_back({state.gate, state.resting ? kHoldsPassAtRest : kHoldsPassAtWork});
    }
}

} // namespace

std::unique_ptr<Common::WaitTarget> ChangeGate::readerWaitTarget()
{
    return std::make_unique<HolderWait>(this);
}

int ChangeGate::lenderStanding() const
{
    // The standing of a thread that waits for the job this thread runs counts too.
    return std::max(lentStandingOn(this, Common::handedStanding()), lentStandingOn(this, Common::waiterStanding()));
}

void ChangeGate::publish(ThreadState& state)
{
    if (!state.token)
        return;
    const int standing = standingOf(state);
    const int was = state.token->standing.load(std::memory_order_relaxed);
    if (standing == was)
        return;
    state.token->standing.store(standing, std::memory_order_seq_cst);
    // Work handed on may wait at the gate for its lender to stand again.
    if (standing != kStandsNot && closed.load(std::memory_order_seq_cst)) {
        std::lock_guard<std::mutex> lock(mutex);
        changed.notify_all();
    }
}

ChangeGate::Grant ChangeGate::takeAtClosedGate(ThreadState& state, const char* what)
{
    for (;;) {
        // Read after the count: a lender that stands now keeps every holder from working until this
        // pass is counted, or is the holder, and this pass is part of its work.
        const int lender = lenderStanding();
        if (lender == kStandsPass)
            return Grant::kBorrowed;
        if (lender == kStandsHolder)
            return Grant::kBorrowedReadOnly;
        give();
        // The progress report's lock is held: the holder may need it.
        if (Common::insideProgressCallback())
            return Grant::kUncountedReadOnly;
        // The holder may wait for a thread that waits at another gate this thread's passes keep
        // closed (a callback crossing into another session): they rest, or are given up, meanwhile.
        if (!state.othersSetAside)
            state.othersSetAside = setAllAside(this);
        {
            // What the thread still holds (another gate held exclusively) may be what the holders here
            // wait for.
            const PassWait target(this);
            std::optional<Common::BlockingWait> recorded;
            recorded.emplace(target, what ? Common::BlockingWait::kOnEntryOrLater : Common::BlockingWait::kNever);
            if (!recorded->closesCircle()) {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] {
                    return !closed.load(std::memory_order_seq_cst) || lenderStanding() != kStandsNot ||
                           recorded->refusedLater();
                });
            }
            if (recorded->closesCircle() || recorded->refusedLater()) {
                const std::string circle = recorded->circleThreads();
                // Out of the record first: bringing the passes back may wait again.
                recorded.reset();
                if (std::exchange(state.othersSetAside, false))
                    bringAllBack(this);
                Common::refuseCircle(what, "a session that another thread saves, loads, undoes or resets", circle);
            }
        }
        passes.fetch_add(1, std::memory_order_seq_cst);
        if (!closed.load(std::memory_order_seq_cst))
            return Grant::kCounted;
    }
}

void ChangeGate::give()
{
    passes.fetch_sub(1, std::memory_order_seq_cst);
    if (closed.load(std::memory_order_seq_cst)) {
        // Under the mutex, so that a holder between its test and its wait does not miss it.
        std::lock_guard<std::mutex> lock(mutex);
        changed.notify_all();
    }
}

inline ChangeGate::Grant ChangeGate::take(ThreadState& state, const char* what)
{
    // Counted first, then the gate looked at: a holder that closes it meanwhile sees the pass.
    passes.fetch_add(1, std::memory_order_seq_cst);
    if (!closed.load(std::memory_order_seq_cst))
        return Grant::kCounted;
    return takeAtClosedGate(state, what);
}

void ChangeGate::enter(const char* what)
{
    ThreadState& state = threadState();
    if (state.passDepth > 0 || state.exclusiveDepth > 0) {
        // A pass set aside for another gate's holder is at work again.
        if (state.exclusiveDepth == 0 && state.setAsideBy) {
            if (state.parked)
                unpark(state);
            else if (state.resting)
                wake(state);
        }
        const bool inherited = state.passDepth > 0 && (state.readOnlyMask & bitOf(state.passDepth - 1)) != 0;
        // A job the holder runs itself while it waits for the job's group works for the holder, as it
        // would on a pool thread (take): it reads only, whichever thread runs it.
        pushPass(state, inherited || (state.exclusiveDepth > 0 && (Common::insideProgressCallback() ||
                                                                   lenderStanding() == kStandsHolder)));
        return;
    }
    const Grant grant = take(state, what);
    state.counted = grant != Grant::kUncountedReadOnly;
    state.borrowed = grant == Grant::kBorrowed || grant == Grant::kBorrowedReadOnly;
    pushPass(state, grant == Grant::kBorrowedReadOnly || grant == Grant::kUncountedReadOnly);
    publish(state);
}

void ChangeGate::leave()
{
    ThreadState& state = threadState();
    if (state.passDepth == 0)
        return;
    popPass(state);
    if (state.passDepth > 0)
        return;
    // The common case: a counted pass, nothing set aside, nobody to tell.
    if (state.counted && !state.borrowed && !state.parked && !state.resting && !state.token &&
        !state.othersSetAside) {
        state.counted = false;
        give();
        return;
    }
    const bool counted = std::exchange(state.counted, false);
    state.borrowed = false;
    // A pass given up while the thread holds the gate is not taken back at the release.
    state.parked = false;
    state.resting = false;
    state.setAsideBy = nullptr;
    publish(state);
    if (counted)
        give();
    if (std::exchange(state.othersSetAside, false))
        bringAllBack(this);
}

void ChangeGate::rest(ThreadState& state)
{
    // Still counted: every other thread's holder waits for it. Off for the work handed on.
    state.resting = true;
    publish(state);
}

void ChangeGate::wake(ThreadState& state)
{
    {
        // A holder at work while this pass rested (the lender of a job that works for it) finishes
        // before the call goes on. Not refused, as unpark.
        std::unique_lock<std::mutex> lock(mutex);
        if (working) {
            lock.unlock();
            {
                const HolderEndWait target(this);
                const Common::BlockingWait recorded(target, Common::BlockingWait::kNever);
                lock.lock();
                changed.wait(lock, [this] { return !working; });
                // Out of the record before the gate's mutex is held again.
                lock.unlock();
            }
        }
    }
    state.resting = false;
    state.setAsideBy = nullptr;
    publish(state);
}

void ChangeGate::park(ThreadState& state)
{
    state.parked = true;
    state.counted = false;
    publish(state);
    give();
}

void ChangeGate::unpark(ThreadState& state)
{
    // Taking a pass back is not refused: it happens in releases and at scopes' ends.
    const Grant grant = take(state, nullptr);
    state.parked = false;
    state.setAsideBy = nullptr;
    state.counted = grant != Grant::kUncountedReadOnly;
    state.borrowed = grant == Grant::kBorrowed || grant == Grant::kBorrowedReadOnly;
    publish(state);
}

ChangeGate::Refusal ChangeGate::refusalOf(ThreadState& state, Work work) const
{
    // The report's lock is held across a progress callback: a holder may need it. A holder's work is
    // paused in the report, its other threads at work.
    if (Common::insideProgressCallback())
        return Refusal::kInProgressCallback;
    if (state.exclusiveDepth > 0) {
        if (work == Work::kReplace) {
            if (state.work == Work::kRead)
                return Refusal::kInsideSave;
            if (Common::insideHostCallback())
                return Refusal::kInsideChange;
        }
        return Refusal::kNone;
    }
    // The lender waits for this work, and its standing keeps the gate from opening for it.
    if (state.borrowed || lenderStanding() != kStandsNot)
        return Refusal::kInsideChange;
    // The call around the callback still uses what a replacer would free, and keeps it from working.
    if (work == Work::kReplace && Common::insideHostCallback() && standsAnywhere())
        return Refusal::kInsideChange;
    return Refusal::kNone;
}

void ChangeGate::checkMayWait(ThreadState& state, Work work, const char* what)
{
    switch (refusalOf(state, work)) {
    case Refusal::kNone:
        return;
    case Refusal::kInProgressCallback:
        throw ExceptionCore(kRefusedInProgressCallback, "", "", 0, what);
    case Refusal::kInsideSave:
        throw ExceptionCore(kRefusedInsideSave, "", "", 0, what);
    case Refusal::kInsideChange:
        throw ExceptionCore(kRefusedInsideChange, "", "", 0, what);
    }
}

bool ChangeGate::mayHold(Work work)
{
    return refusalOf(threadState(), work) == Refusal::kNone;
}

void ChangeGate::lockExclusive(Work work, const char* what, bool closesCircles)
{
    ThreadState& state = threadState();
    checkMayWait(state, work, what);
    if (state.exclusiveDepth > 0) {
        ++state.exclusiveDepth;
        return;
    }
    // The thread's passes, of this gate and of others: at rest inside a callback (the call goes on
    // afterwards), given up otherwise.
    setAllAside(this);
    state.exclusiveDepth = 1;
    state.work = work;
    waitingHolders.fetch_add(1, std::memory_order_acq_rel);
    // Every pass counted, at work or at rest, is another call still running: a reader waits for them
    // all (its step would take half of a call, its file half of a change), but for the thread's own,
    // at rest in the callback it asks from.
    const std::uint32_t own = state.counted && state.resting ? 1 : 0;
    const auto free = [this, own] {
        if (working)
            return false;
        return passes.load(std::memory_order_seq_cst) == own;
    };
    std::unique_lock<std::mutex> lock(mutex);
    ++holders;
    closed.store(true, std::memory_order_seq_cst);
    if (!free()) {
        lock.unlock();
        // Closed first, so that the passes that come now wait for this holder, as the record says.
        const HolderWait target(this);
        std::optional<Common::BlockingWait> recorded;
        recorded.emplace(target, closesCircles ? Common::BlockingWait::kNever : Common::BlockingWait::kOnEntryOrLater);
        if (!recorded->closesCircle()) {
            lock.lock();
            changed.wait(lock, [&] { return free() || recorded->refusedLater(); });
            if (!recorded->refusedLater())
                working = true;
            lock.unlock();
        }
        if (recorded->closesCircle() || recorded->refusedLater()) {
            const std::string circle = recorded->circleThreads();
            recorded.reset();
            lock.lock();
            if (--holders == 0)
                closed.store(false, std::memory_order_seq_cst);
            lock.unlock();
            changed.notify_all();
            waitingHolders.fetch_sub(1, std::memory_order_acq_rel);
            state.exclusiveDepth = 0;
            bringAllBack(this);
            Common::refuseCircle(what, work == Work::kRead ? "the calls that change the session" : "the other calls of the session",
                         circle);
        }
    } else {
        working = true;
        lock.unlock();
    }
    waitingHolders.fetch_sub(1, std::memory_order_acq_rel);
    state.holding = true;
    publish(state);
}

void ChangeGate::unlockExclusive()
{
    ThreadState& state = threadState();
    if (state.exclusiveDepth == 0 || --state.exclusiveDepth > 0)
        return;
    state.holding = false;
    publish(state);
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (state.setAsideBy == this) {
            state.setAsideBy = nullptr;
            if (state.parked) {
                // Back in the count before the gate opens: the next holder waits for this call too.
                state.parked = false;
                state.counted = true;
                passes.fetch_add(1, std::memory_order_seq_cst);
            }
            state.resting = false;
        }
        working = false;
        if (--holders == 0)
            closed.store(false, std::memory_order_seq_cst);
    }
    changed.notify_all();
    // The passes of other gates set aside for this request are at work again.
    bringAllBack(this);
    publish(state);
}

void ChangeGate::beginGivingUp(const char* what)
{
    ThreadState& state = threadState();
    // Its holder would wait for this thread's own step.
    if (state.exclusiveDepth > 0)
        throw ExceptionCore(kRefusedInsideChange, "", "", 0, what);
    checkMayWait(state, Work::kReplace, what);
    // Of every gate: the wait holds nothing another thread's wait could need.
    setAllAside(this);
}

void ChangeGate::endGivingUp()
{
    bringAllBack(this);
}

bool ChangeGate::setAllAside(const ChangeGate* by)
{
    // Outside a callback nothing goes on in the thread's call until the wait ends.
    const bool inCallback = Common::insideHostCallback();
    bool any = false;
    for (ThreadState& other : threadStates) {
        if (other.passDepth == 0 || !other.counted || other.resting || other.parked || other.exclusiveDepth > 0)
            continue;
        other.setAsideBy = by;
        any = true;
        if (inCallback)
            other.gate->rest(other);
        else
            other.gate->park(other);
    }
    return any;
}

void ChangeGate::bringAllBack(const ChangeGate* by)
{
    for (ThreadState& other : threadStates) {
        if (other.setAsideBy != by || other.exclusiveDepth > 0)
            continue;
        if (other.parked)
            other.gate->unpark(other);
        else if (other.resting)
            other.gate->wake(other);
    }
}

void ChangeGate::checkNotInsideChange(const char* what)
{
    if (Common::insideProgressCallback())
        throw ExceptionCore(kRefusedInProgressCallback, "", "", 0, what);
    if ((Common::insideHostCallback() && standsAnywhere()) || worksOnBehalf())
        throw ExceptionCore(kRefusedInsideChange, "", "", 0, what);
}

bool ChangeGate::changesRefused()
{
    return readOnlyPasses > 0;
}

void ChangeGate::checkMayChange()
{
    if (changesRefused())
        throw ExceptionCore(kChangeRefused, "", "", 0);
}

namespace {
// Marks the passes set aside by a StandAside (setAsideBy); never used as a gate.
const ChangeGate asideKey;
} // namespace

ChangeGate::StandAside::StandAside()
{
    // The report's lock is held: bringing the passes back could wait for a holder that needs it.
    if (!Common::insideProgressCallback())
        setAllAside(&asideKey);
}

ChangeGate::StandAside::~StandAside()
{
    bringAllBack(&asideKey);
}

void ChangeGate::wakeWaiters()
{
    std::lock_guard<std::mutex> lock(mutex);
    changed.notify_all();
}

void ChangeGate::tellLendees()
{
    for (ThreadState& state : threadStates) {
        // Only the gates it stands on: an entry of a gate it left may outlive its session.
        if (state.passDepth == 0 && state.exclusiveDepth == 0)
            continue;
        if (state.gate->closed.load(std::memory_order_seq_cst)) {
            std::lock_guard<std::mutex> lock(state.gate->mutex);
            state.gate->changed.notify_all();
        }
    }
}

namespace {
const bool makerInstalled = [] {
    Common::setStandingMaker(&ChangeGate::makeStanding);
    Common::setStandingLentNotice(&ChangeGate::tellLendees);
    Common::addWaitHoldReporter(&reportGateHolds);
    return true;
}();
} // namespace

} // namespace Halvo::Core
