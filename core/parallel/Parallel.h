#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/thread/Behalf.h"
#include "common/thread/Mutex.h"
#include "common/thread/Thread.h"
#include "core/parallel/ProgressDelivery.h"

namespace Halvo::Common {
class Session;
}

namespace Halvo::Core {

class InterfaceLogger;
class ParallelProgress;
class Progress;

// A job group: jobs submitted to the process-wide worker pool, run by its workers or by the thread
// that waits for the group. Every job runs in the session, with the progress-mute state and with the
// current interface logger of the thread that submitted it. A job that fails is logged at ERR and
// the group goes on; a group set to keep failures also hands the first one to wait().
//
// Locks, outermost first: the group's state mutex, the pool's mutex. The group progress is stepped
// under the group's progress mutex, before the progress manager's mutex.
class Parallel
{
public:
    // The body of a job.
    class CallBack
    {
    public:
        virtual ~CallBack() = default;
        virtual void run() = 0;
    };

    // A job body holding a function; an empty function raises std::bad_function_call when run.
    class LambdaCallback : public CallBack
    {
    public:
        explicit LambdaCallback(std::function<void()> function) : function(std::move(function)) {}
        void run() override { function(); }

    private:
        std::function<void()> function;
    };

    class Job;
    class Pool;
    class Thread;

    using ForBody = std::function<void(unsigned long long index, int& context)>;
    using ForInit = std::function<int()>;
    using ForFinish = std::function<void(int& context)>;
    using ForEachBody = std::function<void(unsigned long long index)>;

    Parallel();
    Parallel(const Parallel&) = delete;
    Parallel& operator=(const Parallel&) = delete;
    // Runs and waits for every job like wait(), then deletes the jobs and the group progress (which
    // ends it). A failure kept for wait() is dropped: it was logged already. Never throws.
    ~Parallel();

    // Set before submitting: each job is deleted right after its run instead of with the group.
    void setAutoDeleteJobs(bool on) { autoDeleteJobs = on; }
    // Set before submitting: the first failure of a job body is kept and rethrown by wait() once
    // every job has ended. The failures are logged at ERR all the same.
    void setKeepFirstFailure(bool on) { keepFirstFailure = on; }

    // Takes ownership of the body and queues it as a job of this group.
    void submit(CallBack* body);
    void addJob(std::function<void()> function);

    // Gives the group its progress, once: stepCount >= 0 steps, each ended job giving one; a
    // negative count makes a progress of unknown steps that jobs do not step.
    void createProgress(const std::string& name, int stepCount);
    ParallelProgress* getProgress() const { return progress.load(std::memory_order_acquire); }

    // Whether the calling thread runs one of this group's jobs, or the end of one (its step of the
    // group progress, whose report may run a progress callback there): its wait for the group would
    // wait for itself.
    bool runsOnCallingThread() const;

    // The standing of the threads that wait for the group (Common::waiterStanding): the last lent.
    Common::StandingPtr getWaiterStanding() const { return std::atomic_load(&waiterStanding); }

    // Runs this group's jobs that no worker has started on the calling thread, oldest first, also
    // those submitted while it waits, until every job submitted has ended. Its jobs stand where it
    // stands meanwhile, also those already started. Then rethrows the first
    // failure when the group keeps it (once). Deletes nothing; a second call returns at once.
    void wait();

    // Splits [0, count) into blocks of blockSize(count, grain, workers) indexes and submits one job
    // per block: the block's context is init() (0 without init), body(index, context) runs for each
    // index of the block, then finish(context). A failing element is logged at ERR and the block goes
    // on. With withProgress the group gets a progress of one step per block and each block a progress
    // of one step per element. Returns after the last submission: the caller waits for the group.
    void parallelFor(unsigned long long count, ForBody body, ForInit init, ForFinish finish, int grain,
                     bool withProgress, const std::string& progressName);
    // parallelFor over a function of the index alone.
    void parallelForEach(unsigned long long count, ForEachBody function, int grain, bool withProgress,
                         const std::string& progressName);
    // The same for any callable of the index (called as const, from several threads at once): the
    // blocks call it directly instead of through a std::function.
    template <typename Function>
    void parallelForEach(unsigned long long count, Function&& function, int grain, bool withProgress,
                         const std::string& progressName);

    // The block size of parallelFor: grain when above 0; else count / workers (at least 1) when the
    // pool has workers; else grain taken as an unsigned number, at least 1 (0 gives blocks of one
    // index, a negative grain one block for the whole range).
    static unsigned long long blockSize(unsigned long long count, int grain, int workerCount);

private:
    friend class Job;
    template <typename>
    friend struct ParallelProbe; // lets tests see the waiting threads

    // The block size of a loop over count indexes, and with withProgress the group progress of one
    // step per block.
    unsigned long long prepareLoop(unsigned long long count, int grain, bool withProgress,
                                   const std::string& progressName);
    // One job per block of the loop.
    template <typename State>
    void submitBlocks(const std::shared_ptr<const State>& state);
    // Takes ownership of the bodies and queues them as jobs, in order, at once.
    void submitAll(std::vector<CallBack*>& bodies);
    // Lists and queues jobs made for this group.
    void enqueue(Pool& pool, Job* const* newJobs, std::size_t count);

    // The help-then-block loop of wait() and of the destructor.
    void runAndWait();
    // Under the state mutex: takes this group's oldest job that no thread has started, or null.
    Job* takeUnstartedJob();
    // A job of this group has ended (its failure, when kept, was stored before).
    void jobEnded();
    void keepFailure(std::exception_ptr failure);

    // Guards jobs, helpCursor, unfinished, blockedWaiters and firstFailure.
    std::mutex stateMutex;
    std::condition_variable stateChanged;
    // In submission order; the entry of a deleted job holds null.
    std::vector<Job*> jobs;
    // Every job before it has been started.
    std::size_t helpCursor = 0;
    // Jobs submitted and not ended yet; changed under the state mutex, also read without it by a
    // waiter that looks for the end before it sleeps.
    std::atomic<std::uint64_t> unfinished{0};
    // The length of jobs, for the same waiter.
    std::atomic<std::size_t> submitted{0};
    // Threads blocked in wait(); a submission or the last end wakes them.
    int blockedWaiters = 0;
    std::exception_ptr firstFailure;
    // Accessed through std::atomic_load / std::atomic_store only.
    Common::StandingPtr waiterStanding;

    // Makes the group progress once. The progress is made (under the manager's mutex) before it is
    // taken: nothing is waited for under it.
    Common::Mutex progressMutex;
    std::atomic<ParallelProgress*> progress{nullptr};
    std::atomic<bool> progressStepPerJob{false};
    bool autoDeleteJobs = false;
    bool keepFirstFailure = false;
};

// One queued or running job of a group.
class Parallel::Job
{
public:
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // The group the job belongs to.
    Parallel* getGroup() const { return group; }

private:
    friend class Parallel;
    friend class Pool;

    Job(Parallel* group, CallBack* body);
    // Deletes the body; a job deleted after its run also empties its entry in the group.
    ~Job();

    // Runs the body in the submitter's session, mute state and interface logger, then reports the end
    // to the group. Nothing of the job or the group is touched after that report.
    void run();

    // Links in the pool's queue, newest first; guarded by the pool's mutex.
    Job* previous = nullptr;
    Job* next = nullptr;
    bool queued = false;
    bool taken = false;

    Parallel* group;
    std::unique_ptr<CallBack> callBack;
    bool deleteAfterRun;
    Common::Session* session;
    bool progressMuted;
    // The job's entry in the group's job list.
    std::size_t groupEntry = 0;
    // Copied from the submitter, never dereferenced.
    InterfaceLogger* interfaceLogger;
    // What the submitter's work stood on, its activity and what it was changing: the job works on its
    // behalf.
    Common::HandedOn handed;
    // The progress deliveries the submitter worked for: what the job reports is delivered inside them.
    ProgressDeliveries deliveries;
};

// A worker of the pool, named "Parallel::Pool thread #" and its index.
class Parallel::Thread : public Common::Thread
{
public:
    Thread(Pool& pool, std::uint32_t index);
    ~Thread() override;

protected:
    void run() override;

private:
    friend class Pool;

    Pool& pool;
    // Guarded by the pool's mutex.
    bool stopRequested = false;
};

// The process-wide worker pool. Workers take queued jobs newest first; a group's waiting thread
// takes that group's jobs oldest first. Built on first use, its workers joined at process exit.
class Parallel::Pool
{
public:
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // The pool, built on the first call with the workers of the ThreadCount of the calling thread's
    // session's core. The core is asked before the pool's creation lock is taken.
    static Pool* get();
    // The pool when it is built, else null.
    static Pool* find();
    // The core's reaction to a ThreadCount change (the new value already stored): builds the pool
    // with the workers of that count (ThreadCount - 1, none for 1 or less) when it is not built yet,
    // otherwise resizes it.
    static void applyThreadCount(std::int32_t threadCount);

    // Stops every worker (waiting for the jobs they run) and starts workerCount new ones (none for 0
    // or less). Raises "%s must be restarted to apply this change\n" (the product display name) and
    // changes nothing when a job is queued or when called on a worker of the pool. Resizes are
    // serialised; submissions may go on meanwhile, their jobs waiting for the new workers or for
    // their group's waiter.
    void resize(int workerCount);

    int getWorkerCount() const { return workerCount.load(std::memory_order_acquire); }

    // True on a worker of the pool.
    static bool isWorkerThread();

private:
    friend class Parallel;
    friend class Parallel::Thread;
    class Reaper;

    Pool();
    ~Pool();

    // Makes the pool unless another thread did first; builtHere tells which.
    static Pool* build(int workerCount, bool* builtHere = nullptr);
    // Appends and starts workers up to the count; under resizeMutex.
    void startWorkers(int count);
    // At process exit: the workers run what is queued, then end and are joined.
    void shutdown();

    // Under mutex.
    void link(Job* job);
    void unlink(Job* job);
    // The worker loop's wait: the newest queued job, or null when the worker is to end.
    Job* nextJob(Thread& worker);
    [[noreturn]] static void raiseRestartNeeded();

    // Guards the queue, the jobs' queued and taken flags and the workers' stop requests.
    std::mutex mutex;
    std::condition_variable jobQueued;
    Job* head = nullptr;
    // The length of the queue, also read without the mutex by workers about to sleep.
    std::atomic<std::size_t> queuedJobs{0};
    bool draining = false;

    // Serialises resizes and the shutdown; guards workers.
    std::mutex resizeMutex;
    std::vector<std::unique_ptr<Thread>> workers;
    std::atomic<int> workerCount{0};
    bool shutDown = false;
};

// The job the calling thread is running for a job group, or null.
Parallel::Job* currentParallelJob();

} // namespace Halvo::Core

// The templates of the parallel loops.
#include "core/parallel/detail/ParallelLoop.h"
