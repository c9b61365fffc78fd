#include "core/parallel/Parallel.h"

#include <algorithm>
#include <climits>
#include <new>
#include <stdexcept>
#include <utility>

#include "common/Exception.h"
#include "common/Log.h"
#include "common/Session.h"
#include "common/thread/WaitFor.h"
#include "core/calllog/InterfaceLoggerSlot.h"
#include "core/parallel/Progress.h"
#include "core/parallel/detail/LookBriefly.h"

namespace Halvo::Core {

namespace {

// The jobs a thread runs, innermost first (a job may wait for a group and run its jobs meanwhile).
class RunningJobScope;
thread_local const RunningJobScope* innermostRun = nullptr;

class RunningJobScope
{
public:
    RunningJobScope(Parallel::Job* job, const Parallel* group) : job(job), group(group), outer(innermostRun)
    {
        innermostRun = this;
    }
    RunningJobScope(const RunningJobScope&) = delete;
    RunningJobScope& operator=(const RunningJobScope&) = delete;
    ~RunningJobScope() { innermostRun = outer; }

    static Parallel::Job* innermostJob() { return innermostRun ? innermostRun->job : nullptr; }
    static const Parallel* innermostGroup() { return innermostRun ? innermostRun->group : nullptr; }
    static bool runsJobOf(const Parallel* group)
    {
        for (const RunningJobScope* run = innermostRun; run; run = run->outer) {
            if (run->group == group)
                return true;
        }
        return false;
    }

    // The groups whose jobs the calling thread runs, for the wait-for record: their waiters wait for it.
    static void reportHolds(std::vector<Common::WaitHold>& holds)
    {
        for (const RunningJobScope* run = innermostRun; run; run = run->outer) {
            if (run->group)
                holds.push_back({run->group, kRunsJobOf});
        }
    }

    static constexpr int kRunsJobOf = 1;

private:
    Parallel::Job* const job;
    const Parallel* const group;
    const RunningJobScope* const outer;
};

// A group's waiter, once every job has started, waits for the threads that run them.
class GroupWait final : public Common::WaitTarget
{
public:
    explicit GroupWait(const Parallel* group) : group(group) {}
    bool waitsFor(const Common::WaitRecord& other) const override
    {
        return other.holdsAs(group, RunningJobScope::kRunsJobOf);
    }
    const void* resource() const override { return group; }

private:
    const Parallel* const group;
};

const bool holdsReported = [] {
    Common::addWaitHoldReporter(&RunningJobScope::reportHolds);
    return true;
}();

// A step count for a loop's progress: a count beyond the int range reads as unknown (-1), where
// cappedProgressSteps would cap it.
int stepsOrUnknown(unsigned long long steps)
{
    return steps > static_cast<unsigned long long>(INT_MAX) ? -1 : static_cast<int>(steps);
}

} // namespace

bool Parallel::runsOnCallingThread() const
{
    return RunningJobScope::runsJobOf(this);
}

Parallel::Job* currentParallelJob()
{
    return RunningJobScope::innermostJob();
}

namespace {
const bool waiterSourceInstalled = [] {
    Common::setWaiterStandingSource(
        []() -> const void* { return RunningJobScope::innermostGroup(); },
        [](const void* group) -> Common::StandingPtr {
            return static_cast<const Parallel*>(group)->getWaiterStanding();
        });
    return true;
}();
} // namespace

// ---------------------------------------------------------------------------------------------------
// Job

Parallel::Job::Job(Parallel* group, CallBack* body)
    : group(group),
      callBack(body),
      deleteAfterRun(group->autoDeleteJobs),
      session(Common::SessionManager::currentSession()),
      progressMuted(isProgressMuted()),
      interfaceLogger(currentInterfaceLogger()),
      handed(Common::handOn()),
      deliveries(progressDeliveriesToHandOn())
{
}

Parallel::Job::~Job()
{
    // The group's waiter reads the entries under this lock: it never reaches a deleted job.
    if (group) {
        std::lock_guard<std::mutex> lock(group->stateMutex);
        group->jobs[groupEntry] = nullptr;
    }
}

void Parallel::Job::run()
{
    // The job may be deleted below and the group freed by its waiter once told of the end: what is
    // needed afterwards is copied first.
    Parallel* const owner = group;
    const bool deleteSelf = deleteAfterRun;
    Common::SessionBinding binding(session);
    // Let go with the run: what the job stood on must not outlive it.
    const Common::HandedStandingScope handedOn(std::move(handed));
    // Also around the end's report of the group progress, below.
    const HandedProgressDeliveriesScope handedDeliveries(std::move(deliveries));
    ProgressMuteGuard mute(progressMuted);
    try {
        CurrentInterfaceLoggerScope logger(interfaceLogger);
        RunningJobScope running(this, owner);
        GroupProgressScope groupProgress(owner ? owner->getProgress() : nullptr);
        callBack->run();
    } catch (...) {
        detail::logParallelFailure();
        if (owner && owner->keepFirstFailure)
            owner->keepFailure(std::current_exception());
    }
    if (deleteSelf)
        delete this;
    if (owner)
        owner->jobEnded();
}

// ---------------------------------------------------------------------------------------------------
// Parallel

Parallel::Parallel() = default;

Parallel::~Parallel()
{
    runAndWait();
    std::vector<Job*> remaining;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        remaining.swap(jobs);
    }
    for (Job* job : remaining) {
        if (!job)
            continue;
        job->group = nullptr;
        delete job;
    }
    // Ending the progress reports to the progress manager: a failure there is logged, not raised.
    try {
        delete progress.exchange(nullptr, std::memory_order_acq_rel);
    } catch (const Exception& error) {
        logExceptionMessage(error);
    } catch (...) {
    }
}

void Parallel::submit(CallBack* body)
{
    std::unique_ptr<CallBack> owned(body);
    // Built before any lock of the group is taken: the first use asks the session's core.
    Pool* pool = Pool::get();
    Job* job = new Job(this, owned.release());
    enqueue(*pool, &job, 1);
}

void Parallel::submitAll(std::vector<CallBack*>& bodies)
{
    std::vector<std::unique_ptr<CallBack>> owned(bodies.begin(), bodies.end());
    bodies.clear();
    Pool* pool = Pool::get();
    std::vector<Job*> made;
    made.reserve(owned.size());
    try {
        for (std::unique_ptr<CallBack>& body : owned) {
            made.push_back(new Job(this, body.get()));
            body.release();
        }
    } catch (...) {
        for (Job* job : made) {
            job->group = nullptr;
            delete job;
        }
        throw;
    }
    enqueue(*pool, made.data(), made.size());
}

void Parallel::enqueue(Pool& pool, Job* const* newJobs, std::size_t count)
{
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        try {
            if (jobs.capacity() - jobs.size() < count)
                jobs.reserve(std::max(jobs.size() + count, 2 * jobs.capacity()));
        } catch (...) {
            for (std::size_t i = 0; i < count; ++i) {
                newJobs[i]->group = nullptr;
                delete newJobs[i];
            }
            throw;
        }
        for (std::size_t i = 0; i < count; ++i) {
            newJobs[i]->groupEntry = jobs.size();
            jobs.push_back(newJobs[i]);
        }
        unfinished.store(unfinished.load(std::memory_order_relaxed) + count, std::memory_order_release);
        submitted.store(jobs.size(), std::memory_order_release);
        {
            // Queued under the group's lock: a waiter that sees a job in the list finds it queued.
            std::lock_guard<std::mutex> poolLock(pool.mutex);
            for (std::size_t i = 0; i < count; ++i)
                pool.link(newJobs[i]);
        }
        if (blockedWaiters > 0)
            stateChanged.notify_all();
    }
    if (count == 1)
        pool.jobQueued.notify_one();
    else
        pool.jobQueued.notify_all();
}

void Parallel::addJob(std::function<void()> function)
{
    submit(new LambdaCallback(std::move(function)));
}

void Parallel::createProgress(const std::string& name, int stepCount)
{
    if (progress.load(std::memory_order_acquire))
        return;
    // Made (attached under the manager's mutex) before this group's lock is taken, and dropped after
    // it is let go when another one was made meanwhile: the manager's mutex comes first.
    auto created = std::make_unique<ParallelProgress>(stepCount >= 0 ? stepCount : -1, name);
    {
        Common::ThreadLock lock(progressMutex);
        if (progress.load(std::memory_order_acquire))
            return;
        progressStepPerJob.store(stepCount >= 0, std::memory_order_release);
        progress.store(created.release(), std::memory_order_release);
    }
}

void Parallel::wait()
{
    runAndWait();
    std::exception_ptr failure;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        failure = std::move(firstFailure);
        firstFailure = nullptr;
    }
    if (failure)
        std::rethrow_exception(failure);
}

namespace {

// Wakes a group's waiter that holds a progress delivery's turn when its jobs hand it a report.
class HandedReportsToWaiter final : public HandedReportsWaker
{
public:
    HandedReportsToWaiter(std::mutex& stateMutex, std::condition_variable& stateChanged)
        : stateMutex(stateMutex), stateChanged(stateChanged)
    {
    }
    void wake() override
    {
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            handed.store(true, std::memory_order_release);
        }
        stateChanged.notify_all();
    }
    bool pending() const { return handed.load(std::memory_order_acquire); }
    // Taken before the reports are delivered: one handed meanwhile wakes the waiter again.
    bool take() { return handed.exchange(false, std::memory_order_acq_rel); }

private:
    std::mutex& stateMutex;
    std::condition_variable& stateChanged;
    std::atomic<bool> handed{false};
};

} // namespace

void Parallel::runAndWait()
{
    // Jobs that started before the waiter stood may wait at a gate its standing keeps closed.
    if (Common::StandingPtr standing = Common::standingToHandOn()) {
        std::atomic_store(&waiterStanding, std::move(standing));
        Common::noticeStandingLent();
    }
    // A progress callback that waits for its group delivers what the group's jobs report, on its own
    // thread and inside itself, before the wait returns. Out of scope after the state lock is let go.
    HandedReportsToWaiter waker(stateMutex, stateChanged);
    HandedReportsWait handedReports(waker);
    const auto deliverHanded = [&](std::unique_lock<std::mutex>& held) {
        if (!waker.take())
            return;
        held.unlock();
        handedReports.deliver();
        held.lock();
    };
    std::unique_lock<std::mutex> lock(stateMutex);
    for (;;) {
        if (Job* job = takeUnstartedJob()) {
            lock.unlock();
            job->run();
            lock.lock();
            continue;
        }
        if (waker.pending()) {
            deliverHanded(lock);
            continue;
        }
        if (unfinished.load(std::memory_order_relaxed) == 0)
            return;
        // The last jobs usually end soon: look a short while before sleeping. The end is confirmed
        // under the lock, which the last job releases as its very last touch of the group.
        const std::size_t seen = helpCursor;
        lock.unlock();
        detail::lookBriefly([&] {
            return unfinished.load(std::memory_order_acquire) == 0 || submitted.load(std::memory_order_acquire) > seen ||
                   waker.pending();
        });
        lock.lock();
        if (unfinished.load(std::memory_order_relaxed) == 0 || helpCursor < jobs.size() || waker.pending())
            continue;
        // Woken by the last end, or by a submission: a job queued now is run here, also when no
        // worker is free.
        ++blockedWaiters;
        // In the record, never refused itself: the destructor waits too, and the jobs run already.
        // Where this wait closes a circle, a wait of the circle that can be refused is (a job's wait
        // at a gate, or one that its wait waits for).
        lock.unlock();
        {
            const GroupWait target(this);
            const Common::BlockingWait recorded(target, Common::BlockingWait::kNever);
            lock.lock();
            stateChanged.wait(lock, [&] {
                return unfinished.load(std::memory_order_relaxed) == 0 || helpCursor < jobs.size() || waker.pending();
            });
            // Out of the record before the state mutex is held again.
            lock.unlock();
        }
        lock.lock();
        --blockedWaiters;
    }
}

Parallel::Job* Parallel::takeUnstartedJob()
{
    if (helpCursor >= jobs.size())
        return nullptr;
    Pool* pool = Pool::find();
    while (helpCursor < jobs.size()) {
        Job* job = jobs[helpCursor++];
        // An empty entry is a job that ran and was deleted; a taken one stays taken.
        if (!job)
            continue;
        std::lock_guard<std::mutex> poolLock(pool->mutex);
        if (job->taken)
            continue;
        pool->unlink(job);
        job->taken = true;
        return job;
    }
    return nullptr;
}

void Parallel::keepFailure(std::exception_ptr failure)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    if (!firstFailure)
        firstFailure = std::move(failure);
}

void Parallel::jobEnded()
{
    if (ParallelProgress* groupProgress = progress.load(std::memory_order_acquire)) {
        if (progressStepPerJob.load(std::memory_order_acquire)) {
            try {
                // Still the job's work: the group's waiter waits for it, and the step's report may run
                // a progress callback here, which stands where the job stood. No lock of the group is
                // held, and the manager's mutex the step takes is never held across a callback.
                const RunningJobScope ending(nullptr, this);
                groupProgress->step(1);
            } catch (...) {
                detail::logParallelFailure();
            }
        }
    }
    // The last touch of the group: its waiter may free it as soon as the lock is released.
    std::lock_guard<std::mutex> lock(stateMutex);
    const std::uint64_t left = unfinished.load(std::memory_order_relaxed) - 1;
    unfinished.store(left, std::memory_order_release);
    if (left == 0 && blockedWaiters > 0)
        stateChanged.notify_all();
}

// ---------------------------------------------------------------------------------------------------
// Parallel loops

unsigned long long Parallel::blockSize(unsigned long long count, int grain, int workerCount)
{
    if (grain > 0)
        return static_cast<unsigned long long>(grain);
    if (workerCount >= 1) {
        const unsigned long long size = count / static_cast<unsigned long long>(workerCount);
        return size < 1 ? 1 : size;
    }
    const auto size = static_cast<unsigned long long>(static_cast<long long>(grain));
    return size < 1 ? 1 : size;
}

unsigned long long Parallel::prepareLoop(unsigned long long count, int grain, bool withProgress,
                                         const std::string& progressName)
{
    const int workers = grain > 0 ? 0 : Pool::get()->getWorkerCount();
    const unsigned long long block = blockSize(count, grain, workers);
    if (withProgress)
        createProgress(progressName, stepsOrUnknown(count / block + (count % block != 0 ? 1 : 0)));
    return block;
}

void Parallel::parallelFor(unsigned long long count, ForBody body, ForInit init, ForFinish finish, int grain,
                           bool withProgress, const std::string& progressName)
{
    using Element = ForBody;
    const unsigned long long block = prepareLoop(count, grain, withProgress, progressName);
    submitBlocks(std::make_shared<const detail::LoopState<Element>>(
        detail::LoopState<Element>{std::move(body), std::move(init), std::move(finish), count, block, withProgress}));
}

void Parallel::parallelForEach(unsigned long long count, ForEachBody function, int grain, bool withProgress,
                               const std::string& progressName)
{
    parallelForEach<ForEachBody>(count, std::move(function), grain, withProgress, progressName);
}

// ---------------------------------------------------------------------------------------------------
// Loop helpers

namespace detail {

void logParallelFailure() noexcept
{
    try {
        try {
            throw;
        } catch (const Exception& error) {
            Common::logError("%s\n", error.getMessage().c_str());
        } catch (const std::bad_alloc&) {
            Common::logError("Error : Not enough available memory\n");
        } catch (const std::exception& error) {
            Common::logError("%s", error.what());
        } catch (...) {
            Common::logError("unhandled exception received from a parallel job\n");
        }
    } catch (...) {
        // A report that cannot be written does not stop the group.
    }
}

LoopBlockProgress::LoopBlockProgress(bool withProgress, unsigned long long blockSize)
{
    if (withProgress)
        progress = std::make_unique<Progress>(stepsOrUnknown(blockSize), "");
}

LoopBlockProgress::~LoopBlockProgress() = default;

void LoopBlockProgress::stepOne()
{
    progress->step(1);
}

} // namespace detail

} // namespace Halvo::Core
