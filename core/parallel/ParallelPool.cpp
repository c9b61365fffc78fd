#include <cstdio>
#include <string>

#include "common/Exception.h"
#include "common/HalvoCommon.h"
#include "core/parallel/Parallel.h"
#include "core/parallel/detail/LookBriefly.h"
#include "core/session/HalvoCore.h"

namespace Halvo::Core {

namespace {

thread_local Parallel::Thread* currentWorker = nullptr;

std::atomic<Parallel::Pool*> poolInstance{nullptr};

// Never destroyed: a first use may come from a static destructor.
std::mutex& poolCreationMutex()
{
    static std::mutex* creation = new std::mutex();
    return *creation;
}

} // namespace

// At process exit the workers finish what is queued and are joined, before the statics that jobs
// may use are destroyed. The pool object itself stays: a later use finds it without workers.
class Parallel::Pool::Reaper
{
public:
    Reaper() = default;
    Reaper(const Reaper&) = delete;
    Reaper& operator=(const Reaper&) = delete;
    ~Reaper()
    {
        if (Pool* pool = poolInstance.load(std::memory_order_acquire))
            pool->shutdown();
    }
};

// ---------------------------------------------------------------------------------------------------
// Workers

Parallel::Thread::Thread(Pool& pool, std::uint32_t index)
    : Common::Thread("Parallel::Pool thread #" + std::to_string(index)), pool(pool)
{
}

Parallel::Thread::~Thread()
{
    // The loop reads this object: it ends before the object does.
    if (!isJoinable())
        return;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        stopRequested = true;
    }
    pool.jobQueued.notify_all();
    try {
        join();
    } catch (const Exception& error) {
        logExceptionMessage(error);
    }
}

void Parallel::Thread::run()
{
    currentWorker = this;
    try {
        while (Job* job = pool.nextJob(*this))
            job->run();
    } catch (const Exception& error) {
        std::printf("%s\n", error.getMessage().c_str());
        std::fflush(stdout);
    }
    currentWorker = nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Pool

Parallel::Pool::Pool() = default;

Parallel::Pool::~Pool() = default;

Parallel::Pool* Parallel::Pool::find()
{
    return poolInstance.load(std::memory_order_acquire);
}

Parallel::Pool* Parallel::Pool::get()
{
    if (Pool* pool = find())
        return pool;
    // The core is asked with no lock of the pool held: another thread may be making a core while it
    // waits for the pool.
    return build(static_cast<int>(HalvoCore::get()->getWorkerCount()));
}

void Parallel::Pool::applyThreadCount(std::int32_t threadCount)
{
    const int count = static_cast<int>(HalvoCore::workerCountFor(threadCount));
    if (Pool* pool = find()) {
        pool->resize(count);
        return;
    }
    bool builtHere = false;
    Pool* pool = build(count, &builtHere);
    // Built meanwhile by another thread, from its own session's count: the change still applies.
    if (!builtHere)
        pool->resize(count);
}

Parallel::Pool* Parallel::Pool::build(int count, bool* builtHere)
{
    std::lock_guard<std::mutex> creation(poolCreationMutex());
    if (Pool* pool = find())
        return pool;
    if (builtHere)
        *builtHere = true;
    static Reaper reaper;
    Pool* pool = new Pool();
    try {
        std::lock_guard<std::mutex> resizing(pool->resizeMutex);
        pool->startWorkers(count);
    } catch (...) {
        // The workers that started serve; the jobs of the others run on their waiting threads.
        poolInstance.store(pool, std::memory_order_release);
        throw;
    }
    poolInstance.store(pool, std::memory_order_release);
    return pool;
}

bool Parallel::Pool::isWorkerThread()
{
    return currentWorker != nullptr;
}

void Parallel::Pool::raiseRestartNeeded()
{
    throw ExceptionCore("%s must be restarted to apply this change\n", "", "", 0,
                        Common::HalvoCommon::get()->getProductDisplayName().c_str());
}

void Parallel::Pool::startWorkers(int count)
{
    const std::size_t wanted = count > 0 ? static_cast<std::size_t>(count) : 0;
    workers.reserve(wanted);
    try {
        while (workers.size() < wanted) {
            auto worker = std::make_unique<Thread>(*this, static_cast<std::uint32_t>(workers.size()));
            worker->start();
            workers.push_back(std::move(worker));
        }
    } catch (...) {
        workerCount.store(static_cast<int>(workers.size()), std::memory_order_release);
        throw;
    }
    workerCount.store(static_cast<int>(workers.size()), std::memory_order_release);
}

void Parallel::Pool::resize(int count)
{
    // A worker would wait for itself.
    if (isWorkerThread())
        raiseRestartNeeded();
    std::lock_guard<std::mutex> resizing(resizeMutex);
    if (shutDown)
        return;
    std::vector<std::unique_ptr<Thread>> stopping;
    bool busy = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        busy = head != nullptr;
        if (!busy) {
            for (const std::unique_ptr<Thread>& worker : workers)
                worker->stopRequested = true;
            stopping.swap(workers);
            workerCount.store(count > 0 ? count : 0, std::memory_order_release);
        }
    }
    if (busy)
        raiseRestartNeeded();
    jobQueued.notify_all();
    // Each worker ends after the job it runs; jobs queued meanwhile wait for the new workers.
    for (const std::unique_ptr<Thread>& worker : stopping)
        worker->join();
    stopping.clear();
    startWorkers(count);
}

void Parallel::Pool::shutdown()
{
    // Process exit called from a job: the workers are left as they are.
    if (isWorkerThread())
        return;
    std::lock_guard<std::mutex> resizing(resizeMutex);
    {
        std::lock_guard<std::mutex> lock(mutex);
        draining = true;
        for (const std::unique_ptr<Thread>& worker : workers)
            worker->stopRequested = true;
    }
    jobQueued.notify_all();
    for (const std::unique_ptr<Thread>& worker : workers) {
        try {
            worker->join();
        } catch (const Exception& error) {
            logExceptionMessage(error);
        }
    }
    workers.clear();
    workerCount.store(0, std::memory_order_release);
    shutDown = true;
}

void Parallel::Pool::link(Job* job)
{
    job->previous = nullptr;
    job->next = head;
    if (head)
        head->previous = job;
    head = job;
    job->queued = true;
    queuedJobs.store(queuedJobs.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void Parallel::Pool::unlink(Job* job)
{
    if (!job->queued)
        return;
    if (job->previous)
        job->previous->next = job->next;
    else
        head = job->next;
    if (job->next)
        job->next->previous = job->previous;
    job->previous = nullptr;
    job->next = nullptr;
    job->queued = false;
    queuedJobs.store(queuedJobs.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
}

Parallel::Job* Parallel::Pool::nextJob(Thread& worker)
{
    std::unique_lock<std::mutex> lock(mutex, std::defer_lock);
    // A worker that lost the race for a job looks on until its time is up, then sleeps.
    detail::lookBriefly([&] {
        if (queuedJobs.load(std::memory_order_relaxed) == 0)
            return false;
        lock.lock();
        if (head || worker.stopRequested)
            return true;
        lock.unlock();
        return false;
    });
    if (!lock.owns_lock())
        lock.lock();
    jobQueued.wait(lock, [&] { return head != nullptr || worker.stopRequested; });
    // Stopped by a resize: what is queued waits for the new workers. At exit: the queue is drained.
    if (worker.stopRequested && !(draining && head))
        return nullptr;
    Job* job = head;
    unlink(job);
    job->taken = true;
    return job;
}

} // namespace Halvo::Core
