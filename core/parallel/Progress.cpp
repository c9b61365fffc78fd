#include "core/parallel/Progress.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>
#include <vector>

#include "HalvoCore/interface/String.h"
#include "common/Exception.h"
#include "common/HalvoCommon.h"
#include "common/Log.h"
#include "common/thread/Behalf.h"
#include "common/thread/ThreadNumber.h"
#include "common/thread/WaitFor.h"
#include "core/events/CoreEventManager.h"

namespace Halvo::Core {

using Common::ThreadLock;

namespace {

thread_local std::int32_t muteCount = 0;
// Only the owning thread touches its stack, so no lock is needed.
thread_local std::vector<ParallelProgress*> groupProgressStack;
// Set while a ParallelProgress answers currentProgress for the thread's group: a group progress met
// further down answers for itself instead of sending the walk back to the same group again.
thread_local bool walkingGroupProgress = false;

class GroupWalk
{
public:
    GroupWalk() : previous(walkingGroupProgress) { walkingGroupProgress = true; }
    GroupWalk(const GroupWalk&) = delete;
    GroupWalk& operator=(const GroupWalk&) = delete;
    ~GroupWalk() { walkingGroupProgress = previous; }

private:
    const bool previous;
};


// Reports never leave the progress code: a progress is placed and ended whatever its listeners do.
template <typename Report>
void reportSafely(Report&& report)
{
    try {
        report();
    } catch (...) {
        logCurrentException(Common::kLevelError);
    }
}

// How far below a percent already reported a double completion may read, in percent, and still be
// taken for the same completion: far above a double sum's rounding error. A completion that really
// went back by less than that shows the percent it had.
constexpr double kRoundingSlack = 1e-6;

std::int32_t saturatedAdd(std::int32_t a, std::int32_t b)
{
    const std::int64_t sum = static_cast<std::int64_t>(a) + b;
    if (sum > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (sum < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(sum);
}

} // namespace

// ---- per-thread state ----

ProgressMuteGuard::ProgressMuteGuard(bool engaged) : engaged(engaged)
{
    if (engaged)
        ++muteCount;
}

ProgressMuteGuard::~ProgressMuteGuard()
{
    if (engaged)
        --muteCount;
}

std::int32_t progressMuteCount()
{
    return muteCount;
}

bool isProgressMuted()
{
    return muteCount > 0;
}

void pushGroupProgress(ParallelProgress* progress)
{
    groupProgressStack.push_back(progress);
}

void popGroupProgress()
{
    if (!groupProgressStack.empty())
        groupProgressStack.pop_back();
}

ParallelProgress* topGroupProgress()
{
    return groupProgressStack.empty() ? nullptr : groupProgressStack.back();
}

// ---- ProgressBase ----

ProgressBase::ProgressBase(std::int32_t totalSteps, std::string name)
    : manager(*ProgressManager::get()), name(std::move(name)), totalSteps(totalSteps)
{
}

ProgressBase::~ProgressBase() = default;

std::int32_t ProgressBase::getDoneSteps() const
{
    return doneSteps.load(std::memory_order_acquire);
}

void ProgressBase::addDone(int n)
{
    std::int32_t done = doneSteps.load(std::memory_order_relaxed);
    while (!doneSteps.compare_exchange_weak(done, totalSteps < 0 ? totalSteps : saturatedAdd(done, n),
                                            std::memory_order_acq_rel, std::memory_order_relaxed)) {
    }
}

bool ProgressBase::addSteps(int n)
{
    if (!active.load(std::memory_order_acquire))
        return false;
    addDone(n);
    return true;
}

void ProgressBase::step(int n)
{
    if (addSteps(n))
        manager.updateFor(*this);
}

void ProgressBase::countStep()
{
    addDone(1);
}

Completion ProgressBase::conclude(const Completion& completion)
{
    if (receiverCount.load(std::memory_order_acquire) > 0) {
        const std::int32_t percent = completion.percent();
        bool changed = false;
        {
            ThreadLock lock(*this);
            if (percent != lastPercent) {
                lastPercent = percent;
                changed = true;
            }
        }
        if (changed)
            emitFromFactory([percent] { return new ProgressionChanged(percent); });
    }
    return completion.limited();
}

void ProgressBase::finish()
{
    if (ended.exchange(true))
        return;
    // A muted end still leaves the tree: nothing may keep pointing at a progress about to be freed.
    const bool muted = isProgressMuted();
    const ProgressManager::Lock managerLock(manager);
    if (ProgressBase* oldParent = parent.exchange(nullptr)) {
        if (oldParent->unlinkChild(this) && !muted)
            manager.update();
    }
    releaseChildren();
    manager.ended(this, muted);
}

// ---- Progress ----

Progress::Progress(std::int32_t totalSteps, const std::string& name) : ProgressBase(totalSteps, name)
{
    manager.attach(this);
}

Progress::~Progress()
{
    finish();
}

void Progress::attachChild(ProgressBase* newChild)
{
    {
        ThreadLock lock(childMutex);
        active.store(false, std::memory_order_release);
        if (child.load(std::memory_order_relaxed) || getDoneSteps() >= getTotalSteps())
            return;
        child.store(newChild, std::memory_order_release);
        link(newChild, this);
    }
    manager.update();
}

void Progress::detachChild(ProgressBase* oldChild)
{
    const ProgressManager::Lock managerLock(manager);
    if (unlinkChild(oldChild))
        manager.update();
}

bool Progress::unlinkChild(ProgressBase* oldChild)
{
    if (!oldChild) {
        Common::logTrace("progress null\n");
        return false;
    }
    {
        ThreadLock lock(childMutex);
        if (child.load(std::memory_order_relaxed) != oldChild)
            return false;
        child.store(nullptr, std::memory_order_release);
        active.store(true, std::memory_order_release);
    }
    countStep();
    return true;
}

void Progress::releaseChildren()
{
    ThreadLock lock(childMutex);
    if (ProgressBase* held = child.load(std::memory_order_relaxed)) {
        link(held, nullptr);
        child.store(nullptr, std::memory_order_release);
    }
}

Completion Progress::completion()
{
    Completion::Sum sum(getDoneSteps(), getTotalSteps());
    // Most progresses have no child most of the time: no lock for those.
    if (child.load(std::memory_order_acquire)) {
        ThreadLock lock(childMutex);
        if (ProgressBase* held = child.load(std::memory_order_relaxed))
            sum.add(held->completion());
    }
    return conclude(sum.result());
}

ProgressBase* Progress::currentProgress()
{
    ThreadLock lock(childMutex);
    ProgressBase* held = child.load(std::memory_order_relaxed);
    return held ? held->currentProgress() : this;
}

ProgressBase* Progress::getChild() const
{
    return child.load(std::memory_order_acquire);
}

// ---- ParallelProgress ----

ParallelProgress::ParallelProgress(std::int32_t totalSteps, const std::string& name)
    : ProgressBase(totalSteps, name)
{
    manager.attach(this);
}

ParallelProgress::~ParallelProgress()
{
    finish();
}

void ParallelProgress::attachChild(ProgressBase* newChild)
{
    {
        ThreadLock lock(childrenMutex);
        active.store(false, std::memory_order_release);
        ProgressBase*& slot = children[Common::threadNumber()];
        // A replaced child is no longer held here: it must not reach back to this progress.
        if (slot && slot != newChild)
            link(slot, nullptr);
        slot = newChild;
        link(newChild, this);
    }
    manager.update();
}

void ParallelProgress::detachChild(ProgressBase* oldChild)
{
    const ProgressManager::Lock managerLock(manager);
    if (unlinkChild(oldChild))
        manager.update();
}

bool ParallelProgress::unlinkChild(ProgressBase* oldChild)
{
    {
        ThreadLock lock(childrenMutex);
        // The entry that holds the child, looked for under the calling thread's number first: a child
        // that ends on another thread than the one that started it is removed all the same.
        auto found = children.find(Common::threadNumber());
        if (found == children.end() || found->second != oldChild) {
            found = children.begin();
            while (found != children.end() && found->second != oldChild)
                ++found;
        }
        if (!oldChild || found == children.end())
            return false;
        children.erase(found);
        if (children.empty())
            active.store(true, std::memory_order_release);
    }
    countStep();
    return true;
}

void ParallelProgress::releaseChildren()
{
    ThreadLock lock(childrenMutex);
    for (auto& entry : children)
        link(entry.second, nullptr);
    children.clear();
}

Completion ParallelProgress::completion()
{
    Completion::Sum sum(getDoneSteps(), getTotalSteps());
    {
        ThreadLock lock(childrenMutex);
        for (auto& entry : children)
            sum.add(entry.second->completion());
    }
    return conclude(sum.result());
}

ProgressBase* ParallelProgress::currentProgress()
{
    if (walkingGroupProgress)
        return ownCurrentProgress();
    ParallelProgress* group = topGroupProgress();
    // A job of another session's group: its tree is not this manager's to change.
    if (!group || &group->manager != &manager)
        return nullptr;
    GroupWalk walk;
    return group->ownCurrentProgress();
}

ProgressBase* ParallelProgress::ownCurrentProgress()
{
    ThreadLock lock(childrenMutex);
    const auto found = children.find(Common::threadNumber());
    return found != children.end() ? found->second->currentProgress() : this;
}

std::map<std::int32_t, ProgressBase*> ParallelProgress::getChildren() const
{
    ThreadLock lock(childrenMutex);
    return children;
}

// ---- ProgressManager ----

ProgressManager::ProgressManager() : session(Common::SessionManager::currentSession()) {}

ProgressManager::~ProgressManager() = default;

ProgressBase* ProgressManager::getRoot() const
{
    ThreadLock lock(*this);
    return root;
}

std::int32_t ProgressManager::getLastPercent() const
{
    ThreadLock lock(*this);
    return lastPercent;
}

void ProgressManager::attach(ProgressBase* progress)
{
    if (isProgressMuted())
        return;
    const Lock lock(*this);
    if (root) {
        if (ProgressBase* current = root->currentProgress()) {
            current->attachChild(progress);
            update();
        }
        return;
    }
    root = progress;
    reportStart(progress->getName());
}

void ProgressManager::update()
{
    const Lock lock(*this);
    updateLocked();
}

void ProgressManager::updateFor(const ProgressBase& stepped)
{
    const Lock lock(*this);
    // A step that comes after its progress ended (another thread ended it meanwhile) reports nothing:
    // the tree it would report is another progress's by now.
    if (!stepped.hasEnded())
        updateLocked();
}

void ProgressManager::updateLocked()
{
    std::int32_t percent = -100;
    if (root) {
        const Completion completion = root->completion();
        percent = completion.percent();
        // A sum too large to be exact: its double's rounding must not take a percent back.
        if (!completion.isExact() && percent < lastPercent &&
            completion.toDouble() * 100.0 > static_cast<double>(lastPercent) - kRoundingSlack)
            percent = lastPercent;
    }
    if (percent == lastPercent)
        return;
    if (percent < 0)
        percent = -1;
    lastPercent = percent;
    reportPercent(percent);
}

void ProgressManager::ended(ProgressBase* progress, bool muted)
{
    const Lock lock(*this);
    if (root != progress) {
        if (!muted)
            update();
        return;
    }
    root = nullptr;
    if (muted)
        return;
    update();
    reportFinished();
}

void ProgressManager::reportPercent(std::int32_t percent)
{
    queue(Report::Kind::kPercent, percent, std::string());
}

void ProgressManager::reportStart(const std::string& name)
{
    queue(Report::Kind::kStart, 0, name);
}

void ProgressManager::reportFinished()
{
    queue(Report::Kind::kFinished, 0, std::string());
}

namespace {

// The manager's mutexes the calling thread holds: reports wait until it holds none.
thread_local int managerLocks = 0;

// A thread that finds a manager's mutex held tries again this many times before it sleeps: the mutex
// is held for a tree's sum and a report's queueing, mostly free again within that, and a sleep costs
// the holder a wake-up and the sleeper two switches. Many threads stepping one session at full speed
// would otherwise spend more time being woken than stepping. A few microseconds.
constexpr int kSpinsBeforeSleep = 100;

void pauseSpinning()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

struct LeftInTurn
{
    const ProgressManager* manager;
    std::uint64_t turn;
    int count;
};

// What a thread keeps for delivery. Progresses may still end while the thread's objects are destroyed
// (a session's end at exit): from then on the thread keeps nothing, and its reports are delivered by
// the next thread whose turn they precede.
struct ThreadDeliveries
{
    // The managers the thread made reports in since it last delivered.
    std::vector<ProgressManager*> reportedTo;
    // The turns it holds, innermost last, and the deliveries handed to the work it runs.
    ProgressDeliveries heldTurns;
    ProgressDeliveries handedDeliveries;
    std::vector<LeftInTurn> leftInTurns;
    // Reports delivered inside another report's callbacks on the thread (their events fired there),
    // whose console lines are drawn after that report's own: the line never goes back.
    int eventsUnderWay = 0;
    std::vector<std::pair<ProgressManager*, std::int32_t>> linesAfter;

    ~ThreadDeliveries();
};
thread_local bool threadDeliveriesGone = false;
thread_local ThreadDeliveries threadDeliveries;
ThreadDeliveries::~ThreadDeliveries()
{
    threadDeliveriesGone = true;
}

ThreadDeliveries* deliveries()
{
    return threadDeliveriesGone ? nullptr : &threadDeliveries;
}

// Whether the calling thread may leave one more report to the holder of the manager's turn.
bool mayLeave(const ProgressManager* manager, std::uint64_t turn)
{
    ThreadDeliveries* mine = deliveries();
    if (!mine)
        return true;
    std::vector<LeftInTurn>& leftInTurns = mine->leftInTurns;
    for (LeftInTurn& left : leftInTurns) {
        if (left.manager != manager)
            continue;
        if (left.turn != turn)
            left = LeftInTurn{manager, turn, 0};
        return left.count++ < ProgressManager::kLeftPerTurn;
    }
    leftInTurns.push_back(LeftInTurn{manager, turn, 1});
    return true;
}

bool worksFor(const ProgressManager* manager, std::uint64_t turn)
{
    const ThreadDeliveries* mine = deliveries();
    if (!mine)
        return false;
    for (const ProgressDelivery& delivery : mine->handedDeliveries) {
        if (delivery.manager == manager && delivery.turn == turn)
            return true;
    }
    return false;
}

} // namespace

// Where the calling thread's maker was last found, for a look at that slot before the walk of the makers.
thread_local ProgressManager::OwnMaker ProgressManager::lastOwnMaker{nullptr, 0};

namespace {

// A holder of a manager's turn, for the wait-for record: the turn's waiters wait for it.
constexpr int kHoldsTurn = 1;

void reportTurnHolds(std::vector<Common::WaitHold>& holds)
{
    if (const ThreadDeliveries* mine = deliveries()) {
        for (const ProgressDelivery& held : mine->heldTurns)
            holds.push_back({held.manager, kHoldsTurn});
    }
}
const bool turnHoldsReported = [] {
    Common::addWaitHoldReporter(&reportTurnHolds);
    return true;
}();

// A thread waiting for a manager's turn waits for the thread holding it.
class TurnWait final : public Common::WaitTarget
{
public:
    TurnWait(const ProgressManager& manager, std::mutex& mutex, std::condition_variable& woken)
        : manager(manager), mutex(mutex), woken(woken)
    {
    }
    bool waitsFor(const Common::WaitRecord& other) const override { return other.holdsAs(&manager, kHoldsTurn); }
    const void* resource() const override { return &manager; }
    void wake() const override
    {
        { std::lock_guard<std::mutex> lock(mutex); }
        woken.notify_all();
    }

private:
    const ProgressManager& manager;
    std::mutex& mutex;
    std::condition_variable& woken;
};

} // namespace

ProgressDeliveries progressDeliveriesToHandOn()
{
    const ThreadDeliveries* mine = deliveries();
    if (!mine)
        return {};
    if (mine->heldTurns.empty())
        return mine->handedDeliveries;
    ProgressDeliveries handed = mine->handedDeliveries;
    handed.insert(handed.end(), mine->heldTurns.begin(), mine->heldTurns.end());
    return handed;
}

HandedProgressDeliveriesScope::HandedProgressDeliveriesScope(ProgressDeliveries handed)
{
    if (ThreadDeliveries* mine = deliveries())
        former = std::exchange(mine->handedDeliveries, std::move(handed));
}

HandedProgressDeliveriesScope::~HandedProgressDeliveriesScope()
{
    if (ThreadDeliveries* mine = deliveries())
        mine->handedDeliveries = std::move(former);
}

void ProgressManager::queue(Report::Kind kind, std::int32_t percent, std::string name)
{
    const std::int32_t maker = Common::threadNumber();
    {
        std::lock_guard<std::mutex> lock(reportsMutex);
        Maker* made = ownMaker(maker);
        if (!made) {
            makers.push_back(Maker{maker, 0, 0, 0, nullptr});
            made = &makers.back();
            lastOwnMaker = OwnMaker{this, makers.size() - 1};
        }
        // Another thread delivers, and this one has no other report here to see to: the report is left
        // to the holder at once, as deliver would leave it, without another look at the reports.
        const bool left = turnThread != 0 && turnThread != maker && made->undecided == 0 &&
                          !worksFor(this, turnNumber) && mayLeave(this, turnNumber);
        reports.push_back(Report{kind, percent, std::move(name), ++nextTicket, maker,
                                 static_cast<std::size_t>(made - makers.data()),
                                 left ? Report::Fate::kLeft : Report::Fate::kPending});
        ++made->queued;
        made->lastTicket = nextTicket;
        if (left)
            return;
        ++made->undecided;
    }
    ThreadDeliveries* mine = deliveries();
    if (mine && std::find(mine->reportedTo.begin(), mine->reportedTo.end(), this) == mine->reportedTo.end())
        mine->reportedTo.push_back(this);
}

ProgressManager::Maker* ProgressManager::makerOf(std::int32_t thread, std::size_t slot)
{
    // The slot it had is checked first: a maker moves only when an idle one is forgotten.
    if (slot < makers.size() && makers[slot].thread == thread)
        return &makers[slot];
    for (Maker& maker : makers) {
        if (maker.thread == thread)
            return &maker;
    }
    return nullptr;
}

ProgressManager::Maker* ProgressManager::ownMaker(std::int32_t self)
{
    Maker* maker = makerOf(self, lastOwnMaker.manager == this ? lastOwnMaker.slot : makers.size());
    if (maker)
        lastOwnMaker = OwnMaker{this, static_cast<std::size_t>(maker - makers.data())};
    return maker;
}

bool ProgressManager::hasReportsOf(std::int32_t self)
{
    const Maker* maker = ownMaker(self);
    return maker && maker->queued > 0;
}

void ProgressManager::delivered(const Report& report)
{
    Maker* maker = makerOf(report.maker, report.makerSlot);
    if (!maker || --maker->queued > 0)
        return;
    if (maker->waiting)
        maker->waiting->notify_one();
    else
        stopWaiting(maker);
}

void ProgressManager::stopWaiting(Maker* maker)
{
    if (!maker)
        return;
    if (maker->waiting)
        --waitingMakers;
    maker->waiting = nullptr;
    // A few idle makers are kept for their next report; beyond those, threads that stopped reporting
    // leave no trace.
    if (maker->queued == 0 && makers.size() > kIdleMakersKept) {
        *maker = makers.back();
        makers.pop_back();
    }
}

void ProgressManager::setFate(std::int32_t thread, Report::Fate fate)
{
    Maker* maker = ownMaker(thread);
    if (!maker || maker->undecided == 0)
        return;
    // They are the thread's latest reports, usually its last one alone: looked for from the back.
    std::uint32_t left = maker->undecided;
    for (auto report = reports.rbegin(); report != reports.rend() && left > 0; ++report) {
        if (report->maker != thread || !isUndecided(report->fate))
            continue;
        --left;
        report->fate = fate;
        if (fate == Report::Fate::kHolders)
            holdersThrough = std::max(holdersThrough, report->ticket);
    }
    if (!isUndecided(fate))
        maker->undecided = 0;
}

void ProgressManager::takeTurn(std::int32_t thread)
{
    turnThread = thread;
    ++turnNumber;
    const Maker* maker = ownMaker(thread);
    dutyEnd = maker && maker->queued > 0 ? maker->lastTicket : 0;
    if (ThreadDeliveries* mine = deliveries())
        mine->heldTurns.push_back(ProgressDelivery{this, turnNumber});
}

void ProgressManager::deliver()
{
    const std::int32_t self = Common::threadNumber();
    std::unique_lock<std::mutex> lock(reportsMutex);
    if (turnThread == self) {
        // Made by the holder's own delivery: delivered inside it.
        setFate(self, Report::Fate::kHolders);
        deliverInTurn(lock, true);
        return;
    }
    bool refused = false;
    for (;;) {
        if (!hasReportsOf(self))
            return;
        if (turnThread == 0) {
            takeTurn(self);
            deliverInTurn(lock, false);
            return;
        }
        if (worksFor(this, turnNumber)) {
            setFate(self, Report::Fate::kHolders);
            // The holder may be waiting for this very work: it delivers the report before its wait ends.
            if (holderWaker)
                holderWaker->wake();
            return;
        }
        if (refused || mayLeave(this, turnNumber)) {
            setFate(self, Report::Fate::kLeft);
            return;
        }
        // Reporting faster than the holder delivers: this thread waits for its turn, which bounds the
        // reports waiting. Out of the reports' lock while in the record: the record wakes under its own.
        // It is woken alone: when its last report was delivered, when the turn is free, or by the record.
        setFate(self, Report::Fate::kWaiting);
        std::condition_variable woken;
        ownMaker(self)->waiting = &woken;
        ++waitingMakers;
        lock.unlock();
        try {
            const TurnWait target(*this, reportsMutex, woken);
            const Common::BlockingWait recorded(target, Common::BlockingWait::kYielding);
            lock.lock();
            if (!recorded.closesCircle()) {
                woken.wait(lock, [&] {
                    return turnThread == 0 || !hasReportsOf(self) || recorded.refusedLater();
                });
            }
            refused = recorded.closesCircle() || recorded.refusedLater();
            stopWaiting(ownMaker(self));
            lock.unlock();
        } catch (...) {
            // No wait could be made: the reports go to whichever thread delivers next.
            if (!lock.owns_lock())
                lock.lock();
            stopWaiting(ownMaker(self));
            setFate(self, Report::Fate::kLeft);
            throw;
        }
        lock.lock();
    }
}

void ProgressManager::deliverInTurn(std::unique_lock<std::mutex>& reportsLock, bool nested)
{
    for (;;) {
        if (reports.empty())
            break;
        const Report& front = reports.front();
        // Strictly in the order made, from the first. The turn's own: its duty, what other threads
        // left to it, what its own work made. Inside the holder's own callback (nested) only as far
        // as its own work's last report, which must come inside that callback: whatever was made
        // before that goes first, even a report whose maker is about to deliver it or waits to
        // (its maker then finds it delivered).
        const bool turns = front.ticket <= dutyEnd || front.fate == Report::Fate::kLeft ||
                           front.fate == Report::Fate::kHolders;
        if ((nested || !turns) && holdersThrough < front.ticket)
            break;
        Report report = std::move(reports.front());
        reports.pop_front();
        // Its fate is decided now, even when its maker has not reached deliver yet.
        if (isUndecided(report.fate)) {
            if (Maker* maker = makerOf(report.maker, report.makerSlot))
                --maker->undecided;
        }
        reportsLock.unlock();
        deliverOne(report);
        reportsLock.lock();
        delivered(report);
    }
    if (nested)
        return;
    turnThread = 0;
    if (ThreadDeliveries* mine = deliveries(); mine && !mine->heldTurns.empty())
        mine->heldTurns.pop_back();
    // The turn is free: the maker waiting with the first report takes it, and delivers what precedes
    // its reports with them. The other waiting makers sleep on: their reports are delivered in a turn
    // to come, which wakes them, or one of them is first at that turn's end.
    for (auto report = reports.begin(); waitingMakers != 0 && report != reports.end(); ++report) {
        if (report->fate != Report::Fate::kWaiting)
            continue;
        if (const Maker* maker = makerOf(report->maker, report->makerSlot); maker && maker->waiting)
            maker->waiting->notify_one();
        break;
    }
    reportsLock.unlock();
}

void ProgressManager::deliverOne(const Report& report)
{
    Common::SessionBinding scope(session);
    const Common::HostCallbackScope callback(true);
    ThreadDeliveries* mine = deliveries();
    const bool inner = mine && mine->eventsUnderWay > 0;
    if (mine)
        ++mine->eventsUnderWay;
    switch (report.kind) {
    case Report::Kind::kPercent: {
        const std::int32_t percent = report.percent;
        reportSafely([percent] { CoreEventManager::get()->emitProgressChanged(percent); });
        break;
    }
    case Report::Kind::kStart:
        reportSafely([&report] { CoreEventManager::get()->emitProgressStepStart(CoreI::String(report.name)); });
        break;
    case Report::Kind::kFinished:
        reportSafely([] { CoreEventManager::get()->emitProgressStepFinished(); });
        break;
    }
    if (mine)
        --mine->eventsUnderWay;
    const std::int32_t line = report.kind == Report::Kind::kPercent ? report.percent
                              : report.kind == Report::Kind::kStart ? 0
                                                                     : kLineEnds;
    if (inner) {
        mine->linesAfter.emplace_back(this, line);
        return;
    }
    drawLine(line);
    if (!mine || mine->linesAfter.empty())
        return;
    std::vector<std::pair<ProgressManager*, std::int32_t>> after;
    after.swap(mine->linesAfter);
    for (const auto& [manager, percent] : after) {
        Common::SessionBinding drawing(manager->session);
        manager->drawLine(percent);
    }
}

void ProgressManager::drawLine(std::int32_t line)
{
    if (line == kLineEnds)
        reportSafely([] { Common::HalvoCommon::get()->getConsole()->endProgress(std::string()); });
    else
        reportSafely([line] { Common::HalvoCommon::get()->getConsole()->showProgress(line); });
}

HandedReportsWait::HandedReportsWait(HandedReportsWaker& waker)
{
    const ThreadDeliveries* mine = deliveries();
    // A thread holding a manager's mutex delivers nothing, here as anywhere: its reports wait for the
    // mutex's release.
    if (!mine || mine->heldTurns.empty() || managerLocks != 0)
        return;
    // Made before the first registration: nothing raises once a manager points at the waker.
    registrations.reserve(mine->heldTurns.size());
    for (const ProgressDelivery& held : mine->heldTurns) {
        // The thread holds the turn while it waits, so the turn cannot pass to another thread meanwhile.
        auto* manager = const_cast<ProgressManager*>(held.manager);
        if (std::any_of(registrations.begin(), registrations.end(),
                        [manager](const Registration& registration) { return registration.manager == manager; }))
            continue;
        std::lock_guard<std::mutex> lock(manager->reportsMutex);
        registrations.push_back(Registration{manager, std::exchange(manager->holderWaker, &waker)});
    }
    // Reports handed before the registration (work that reported before the wait began) are looked
    // for first.
    if (!registrations.empty())
        waker.wake();
}

HandedReportsWait::~HandedReportsWait()
{
    for (auto registration = registrations.rbegin(); registration != registrations.rend(); ++registration) {
        std::lock_guard<std::mutex> lock(registration->manager->reportsMutex);
        registration->manager->holderWaker = registration->former;
        // An outer wait of the thread's: what was handed while this one stood looks to it as well.
        if (registration->former)
            registration->former->wake();
    }
}

void HandedReportsWait::deliver()
{
    const std::int32_t self = Common::threadNumber();
    for (const Registration& registration : registrations) {
        ProgressManager& manager = *registration.manager;
        std::unique_lock<std::mutex> lock(manager.reportsMutex);
        if (manager.turnThread == self)
            manager.deliverInTurn(lock, true);
    }
}

ProgressManager::Lock::Lock(ProgressManager& manager) : manager(manager)
{
    Common::Mutex& mutex = manager.mutex();
    bool taken = mutex.tryLock();
    // One thread at a time tries again before it sleeps: it is mostly the next holder, and takes the
    // mutex without a wake-up; more would only take processors from the holder.
    if (!taken && !manager.spinning.load(std::memory_order_relaxed) &&
        !manager.spinning.exchange(true, std::memory_order_relaxed)) {
        for (int spin = 0; !taken && spin < kSpinsBeforeSleep; ++spin) {
            pauseSpinning();
            taken = mutex.tryLock();
        }
        manager.spinning.store(false, std::memory_order_relaxed);
    }
    if (!taken)
        mutex.lock();
    ++managerLocks;
}

ProgressManager::Lock::~Lock()
{
    manager.mutex().unlock();
    ThreadDeliveries* mine = deliveries();
    if (--managerLocks != 0 || !mine || mine->reportedTo.empty())
        return;
    std::vector<ProgressManager*> managers;
    managers.swap(mine->reportedTo);
    // A destructor: a failure to deliver (no memory for a wait) is logged, and the reports left are
    // delivered by the next thread whose turn they precede.
    for (ProgressManager* reported : managers) {
        try {
            reported->deliver();
        } catch (...) {
            logCurrentException(Common::kLevelError);
        }
    }
}

} // namespace Halvo::Core
