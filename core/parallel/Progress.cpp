#include "core/parallel/Progress.h"

#include <cmath>
#include <exception>
#include <limits>
#include <vector>

#include "HalvoCore/interface/String.h"
#include "common/Exception.h"
#include "common/HalvoCommon.h"
#include "common/Log.h"
#include "common/thread/Behalf.h"
#include "common/thread/ThreadNumber.h"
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

// v x 100 truncated toward zero, kept within int range; a value that is not a number is complete.
std::int32_t percentOf(double v)
{
    if (std::isnan(v))
        return 100;
    const double percent = std::trunc(v * 100.0);
    if (percent >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (percent <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(percent);
}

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
    ThreadLock lock(*this);
    return doneSteps;
}

bool ProgressBase::addSteps(int n)
{
    if (!active.load(std::memory_order_acquire))
        return false;
    ThreadLock lock(*this);
    doneSteps = totalSteps < 0 ? totalSteps : saturatedAdd(doneSteps, n);
    return true;
}

void ProgressBase::step(int n)
{
    if (addSteps(n))
        manager.update();
}

void ProgressBase::countStep()
{
    ThreadLock lock(*this);
    doneSteps = totalSteps < 0 ? totalSteps : saturatedAdd(doneSteps, 1);
}

double ProgressBase::ownValue() const
{
    ThreadLock lock(*this);
    return static_cast<double>(doneSteps) / static_cast<double>(totalSteps);
}

double ProgressBase::conclude(double v)
{
    if (receiverCount.load(std::memory_order_acquire) > 0) {
        const std::int32_t percent = percentOf(v);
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
    if (std::isnan(v) || v >= 1.0)
        return 1.0;
    if (v < 0.0)
        return 0.0;
    return v;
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
        if (child || getDoneSteps() >= getTotalSteps())
            return;
        child = newChild;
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
        if (child != oldChild)
            return false;
        child = nullptr;
        active.store(true, std::memory_order_release);
    }
    countStep();
    return true;
}

void Progress::releaseChildren()
{
    ThreadLock lock(childMutex);
    if (child) {
        link(child, nullptr);
        child = nullptr;
    }
}

double Progress::value()
{
    double v = ownValue();
    {
        ThreadLock lock(childMutex);
        if (child)
            v += child->value() / static_cast<double>(getTotalSteps());
    }
    return conclude(v);
}

ProgressBase* Progress::currentProgress()
{
    ThreadLock lock(childMutex);
    return child ? child->currentProgress() : this;
}

ProgressBase* Progress::getChild() const
{
    ThreadLock lock(childMutex);
    return child;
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

double ParallelProgress::value()
{
    double v = ownValue();
    {
        ThreadLock lock(childrenMutex);
        for (auto& entry : children)
            v += entry.second->value() / static_cast<double>(getTotalSteps());
    }
    return conclude(v);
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
    std::int32_t percent = root ? percentOf(root->value()) : -100;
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
    queue(Report{Report::Kind::kPercent, percent, std::string()});
}

void ProgressManager::reportStart(const std::string& name)
{
    queue(Report{Report::Kind::kStart, 0, name});
}

void ProgressManager::reportFinished()
{
    queue(Report{Report::Kind::kFinished, 0, std::string()});
}

void ProgressManager::queue(Report report)
{
    std::lock_guard<std::mutex> lock(reportsMutex);
    reports.push_back(std::move(report));
}

void ProgressManager::deliver()
{
    {
        std::lock_guard<std::mutex> lock(reportsMutex);
        if (delivering || reports.empty())
            return;
        delivering = true;
    }
    for (;;) {
        Report report;
        {
            std::lock_guard<std::mutex> lock(reportsMutex);
            if (reports.empty()) {
                delivering = false;
                return;
            }
            report = std::move(reports.front());
            reports.pop_front();
        }
        deliverOne(report);
    }
}

void ProgressManager::deliverOne(const Report& report)
{
    Common::SessionBinding scope(session);
    const Common::HostCallbackScope callback(true);
    switch (report.kind) {
    case Report::Kind::kPercent: {
        const std::int32_t percent = report.percent;
        reportSafely([percent] { CoreEventManager::get()->emitProgressChanged(percent); });
        reportSafely([percent] { Common::HalvoCommon::get()->getConsole()->showProgress(percent); });
        break;
    }
    case Report::Kind::kStart:
        reportSafely([&report] { CoreEventManager::get()->emitProgressStepStart(CoreI::String(report.name)); });
        reportSafely([] { Common::HalvoCommon::get()->getConsole()->showProgress(0); });
        break;
    case Report::Kind::kFinished:
        reportSafely([] { CoreEventManager::get()->emitProgressStepFinished(); });
        reportSafely([] { Common::HalvoCommon::get()->getConsole()->endProgress(std::string()); });
        break;
    }
}

namespace {
// The manager's mutexes the calling thread holds: reports wait until it holds none.
thread_local int managerLocks = 0;
} // namespace

ProgressManager::Lock::Lock(ProgressManager& manager) : manager(manager)
{
    manager.mutex().lock();
    ++managerLocks;
}

ProgressManager::Lock::~Lock()
{
    manager.mutex().unlock();
    if (--managerLocks == 0)
        manager.deliver();
}

} // namespace Halvo::Core
