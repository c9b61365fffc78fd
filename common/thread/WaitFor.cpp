#include "common/thread/WaitFor.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "common/Exception.h"
#include "common/thread/ThreadNumber.h"

namespace Halvo::Common {

namespace {

constexpr std::size_t kReportersKept = 8;
std::array<std::atomic<WaitHoldReporter>, kReportersKept> reporters{};
std::atomic<std::size_t> reporterCount{0};

// The record's lock: a leaf, held for walks and changes of the list only.
std::mutex& recordMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The blocked threads in the record, by each resource they hold. Under the record's lock.
std::unordered_map<const void*, std::vector<const WaitRecord*>>& holdersOf()
{
    static std::unordered_map<const void*, std::vector<const WaitRecord*>> holders;
    return holders;
}

// The threads blocked in the record, and those blocked outside it (they hold nothing).
std::size_t recordedCount = 0;
std::atomic<std::size_t> unrecordedCount{0};

// blocked: the thread blocks in the wait (not an announced one).
void addHolder(const WaitRecord& record, bool blocked)
{
    for (const WaitHold& hold : record.holds) {
        std::vector<const WaitRecord*>& holders = holdersOf()[hold.resource];
        if (std::find(holders.begin(), holders.end(), &record) == holders.end())
            holders.push_back(&record);
    }
    if (blocked)
        ++recordedCount;
}

void removeHolder(const WaitRecord& record, bool blocked)
{
    for (const WaitHold& hold : record.holds) {
        const auto found = holdersOf().find(hold.resource);
        if (found == holdersOf().end())
            continue;
        std::vector<const WaitRecord*>& holders = found->second;
        const auto at = std::find(holders.begin(), holders.end(), &record);
        if (at != holders.end()) {
            *at = holders.back();
            holders.pop_back();
        }
        if (holders.empty())
            holdersOf().erase(found);
    }
    if (blocked)
        --recordedCount;
}

// Under the record's lock: the chain of blocked threads from start back to it, start first, or
// empty when start's wait closes no circle. Breadth first, so the chain named is a shortest one; each
// step looks only at the holders of the resource the waiter waits on.
std::vector<const WaitRecord*> circleFrom(const WaitRecord& start)
{
    std::vector<const WaitRecord*> reached{&start};
    std::vector<std::size_t> cameFrom{0};
    std::unordered_set<const WaitRecord*> seen{&start};
    for (std::size_t at = 0; at < reached.size(); ++at) {
        const WaitRecord& waiter = *reached[at];
        const auto holders = holdersOf().find(waiter.target->resource());
        if (holders == holdersOf().end())
            continue;
        for (const WaitRecord* other : holders->second) {
            // A wait refused later is on its way out: it waits for nothing any more. A thread never
            // waits for itself: its announced wait and the wait it blocks in now are two records of one
            // thread, whose own passes its waits pass.
            if (other->refused.load(std::memory_order_relaxed) || other->thread == waiter.thread ||
                seen.count(other) != 0 || !waiter.target->waitsFor(*other))
                continue;
            seen.insert(other);
            reached.push_back(other);
            cameFrom.push_back(at);
            if (other->thread == start.thread || !other->target->waitsFor(start))
                continue;
            std::vector<const WaitRecord*> chain;
            for (std::size_t link = reached.size() - 1; link != 0; link = cameFrom[link])
                chain.push_back(reached[link]);
            chain.push_back(&start);
            std::reverse(chain.begin(), chain.end());
            return chain;
        }
    }
    return {};
}

// The re-entrant mutexes the calling thread owns through a MutexOwner: held, for the record.
thread_local std::vector<const MutexOwner*> ownedMutexes;
constexpr int kOwnsMutex = 1;

} // namespace

bool WaitRecord::holdsAs(const void* resource, int how) const
{
    for (const WaitHold& hold : holds) {
        if (hold.resource == resource && hold.how == how)
            return true;
    }
    return false;
}

void addWaitHoldReporter(WaitHoldReporter reporter)
{
    const std::size_t at = reporterCount.fetch_add(1, std::memory_order_acq_rel);
    if (at < kReportersKept)
        reporters[at].store(reporter, std::memory_order_release);
}

namespace {

// "5, 9, 5": the chain from its first thread back to it.
std::string circleText(const std::vector<const WaitRecord*>& chain, std::size_t first)
{
    std::string text;
    for (std::size_t step = 0; step <= chain.size(); ++step)
        text += (text.empty() ? "" : ", ") + std::to_string(chain[(first + step) % chain.size()]->thread);
    return text;
}

// Under the record's lock: refuses the first wait of the chain (after its entering one) that yields,
// and wakes it; whether there was one.
bool refuseYielding(const std::vector<const WaitRecord*>& chain)
{
    for (std::size_t at = 1; at < chain.size(); ++at) {
        const WaitRecord& other = *chain[at];
        if (!other.yields || other.refused.load(std::memory_order_relaxed))
            continue;
        other.circle = circleText(chain, at);
        other.refused.store(true, std::memory_order_release);
        other.target->wake();
        return true;
    }
    return false;
}

} // namespace

void BlockingWait::enter(const WaitTarget& target, Refuse refuse, void (*whenEntered)(void*), void* context)
{
    record.thread = threadNumber();
    record.target = &target;
    record.refusableLater = refuse == kOnEntryOrLater || refuse == kYielding;
    record.yields = refuse == kYielding;
    for (const MutexOwner* owned : ownedMutexes)
        record.holds.push_back({owned, kOwnsMutex});
    const std::size_t count = std::min(reporterCount.load(std::memory_order_acquire), kReportersKept);
    for (std::size_t index = 0; index < count; ++index) {
        if (WaitHoldReporter report = reporters[index].load(std::memory_order_acquire))
            report(record.holds);
    }
    announced = refuse == kAnnounced;
    // No thread can wait for this one: its wait closes no circle, now or later.
    if (record.holds.empty()) {
        if (whenEntered)
            whenEntered(context);
        if (!announced) {
            unrecordedCount.fetch_add(1, std::memory_order_relaxed);
            counted = true;
        }
        return;
    }
    std::lock_guard<std::mutex> lock(recordMutex());
    // One wait may close several circles at once (a holder waiting for many passes): each is broken.
    for (std::vector<const WaitRecord*> chain = circleFrom(record); !chain.empty(); chain = circleFrom(record)) {
        // A wait that yields goes first: this one, on entry, or one of the circle, later.
        if (refuse != kYielding && refuseYielding(chain))
            continue;
        if (refuse != kNever) {
            record.circle = circleText(chain, 0);
            circle = true;
            return;
        }
        // A wait of the circle that can be refused later is, in this one's stead.
        bool broken = false;
        for (std::size_t at = 1; at < chain.size() && !broken; ++at) {
            const WaitRecord& other = *chain[at];
            if (!other.refusableLater || other.refused.load(std::memory_order_relaxed))
                continue;
            other.circle = circleText(chain, at);
            other.refused.store(true, std::memory_order_release);
            other.target->wake();
            broken = true;
        }
        if (!broken)
            break;
    }
    if (whenEntered)
        whenEntered(context);
    addHolder(record, !announced);
    entered = true;
}

BlockingWait::~BlockingWait()
{
    if (counted)
        unrecordedCount.fetch_sub(1, std::memory_order_relaxed);
    if (!entered)
        return;
    std::lock_guard<std::mutex> lock(recordMutex());
    removeHolder(record, !announced);
}

namespace {

// A thread waiting for a mutex waits for its owner.
class OwnerWait final : public WaitTarget
{
public:
    explicit OwnerWait(const MutexOwner& owner) : owner(owner) {}
    bool waitsFor(const WaitRecord& other) const override { return other.holdsAs(&owner, kOwnsMutex); }
    const void* resource() const override { return &owner; }

private:
    const MutexOwner& owner;
};

} // namespace

void MutexOwner::took()
{
    if (depth++ == 0) {
        owner.store(threadNumber(), std::memory_order_release);
        ownedMutexes.push_back(this);
    }
}

void MutexOwner::released()
{
    // Released in the reverse order of taking, as a rule: found at the end.
    for (auto at = ownedMutexes.rbegin(); at != ownedMutexes.rend(); ++at) {
        if (*at == this) {
            ownedMutexes.erase(std::next(at).base());
            return;
        }
    }
}

std::string MutexOwner::lock(Mutex& mutex, bool refuse)
{
    if (!mutex.tryLock()) {
        const OwnerWait target(*this);
        // A thread blocked in a mutex's lock cannot be woken: refused on entry only.
        const BlockingWait recorded(target, refuse ? BlockingWait::kOnEntry : BlockingWait::kNever);
        if (recorded.closesCircle())
            return recorded.circleThreads();
        mutex.lock();
    }
    took();
    return {};
}

bool MutexOwner::tryLock(Mutex& mutex)
{
    if (!mutex.tryLock())
        return false;
    took();
    return true;
}

void MutexOwner::unlock(Mutex& mutex)
{
    if (--depth == 0) {
        owner.store(0, std::memory_order_release);
        released();
    }
    mutex.unlock();
}

void refuseCircle(const char* what, const char* waitedFor, const std::string& circle)
{
    throw ExceptionCore("%s is refused: waiting for %s would close a circle of waiting threads (%s)", "", "", 0, what,
                        waitedFor, circle.c_str());
}

std::size_t blockedWaitCount()
{
    std::lock_guard<std::mutex> lock(recordMutex());
    return recordedCount + unrecordedCount.load(std::memory_order_relaxed);
}

} // namespace Halvo::Common
