// A soak of the change gate, run by scripts/test.sh (60 s) and by hand (scripts/soak.sh). One
// session is driven from many threads for a given time; each thread picks at random among the ways
// work re-enters the session: changes whose callback saves, lists or runs and waits for a job
// group; jobs that run job groups of their own; saves, loads, resets, undo, redo and host steps
// beside them; progress callbacks that read, try to change and run job groups whose jobs step the
// progression; callbacks crossed with a second session; host steps that stop themselves and change
// in jobs, beside loads and resets. Every interface error must be one the library raises by design;
// any other is counted, printed, and fails the run. So does a stopped host step that tells its host
// of the stop other than once: parallelFinish raises none, a stop a job decided must come from the
// host's next call with a step or else from the step's end, and the end raises only a stop no call
// of the host's own raised. Each thread also steps a progression of a private session, to which no
// other thread reports, whose callback runs job groups that step it on the pool's threads: every
// report of that work must come inside the callback's re-entry guard, and one that comes outside
// fails the run. A stepper thread steps the first session's shared progression (the top of the
// stack every thread pushes on, which the host progressions and the jobs of the progress callbacks'
// groups step too), while the progress callbacks run groups. Each session's progress events are
// recorded in the order its callbacks get them: within a root (from its start to its finished) a
// percent never goes back, no root starts before the one before it has finished, and no percent
// comes outside a root (but the -1 of an update with none); each one fails the run. A watchdog
// names the threads that stop moving and ends the program instead of letting it hang.
//
//     halvo_reentrancy_soak [seconds=120] [threads=16] [seed]

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "HalvoCore/interface/CoreInterface.h"
#include "common/Session.h"
#include "bench/BenchTemporaryRoot.h"
#include "bench/SoakMain.h"
#include "interface/SceneInterfaceSupport.h"
#include "support/InterfaceText.h"
#include "support/Watchdog.h"

namespace {

using Halvo::CoreI::CoreInterface;
using Halvo::Testing::expectedMessage;
using Halvo::Testing::kStoppedTail;
using Halvo::Testing::Node;
using Halvo::Testing::text;
using Halvo::Testing::Watchdog;
using Clock = std::chrono::steady_clock;


constexpr unsigned kNodes = 3000;
// A thread with fewer live nodes than this makes new ones before its next row that needs them.
constexpr std::size_t kFewestNodes = 9;
// How long the watchdog waits past the soak's length before it calls the threads stuck.
constexpr std::chrono::seconds kGrace{120};

// ---------------------------------------------------------------------------------------------------
// Rows and what they may raise.

enum Row : int
{
    kEdit,
    kEditSaving,
    kEditWaitingForJobs,
    kEditListing,
    kEditCrossing,
    kNestedJobs,
    kSave,
    kLoad,
    kReset,
    kUndo,
    kRedo,
    kHostStep,
    kProgression,
    kSecondSession,
    kEditMakingNode,
    kStop,
    kUndoCrossing,
    kHostStepStoppedInJobs,
    kPrivateProgression,
    // Not picked: counted where they happen.
    kSharedStepping,
    kProgressCallback,
    kNewNodes,
    kRowCount,
};

struct RowInfo
{
    const char* name;
    int weight;
};

constexpr RowInfo kRows[kRowCount] = {
    {"setProperty", 160},
    {"setProperty, callback saves", 48},
    {"setProperty, callback runs a job group", 48},
    {"setProperty, callback lists", 48},
    {"setProperty, callback uses 2nd session", 32},
    {"job running a job group", 48},
    {"save", 32},
    {"load", 16},
    {"resetSession", 1},
    {"undo(1)", 40},
    {"redo(1)", 32},
    {"host undo step", 40},
    {"host progression", 24},
    {"2nd session, callback uses 1st", 32},
    {"setProperty, stack callback makes a node", 32},
    {"stopProcess", 16},
    {"undo(1), callback uses 2nd session", 16},
    {"host undo step stopped, jobs change", 24},
    {"host progression, private session", 24},
    {"(shared progression stepper)", 0},
    {"(progress callback)", 0},
    {"(thread makes its nodes anew)", 0},
};

// The two ways a private progression's callback runs work of its own: a group whose jobs step the
// progression, and a group with a progress of its own whose jobs step it too.
enum Road : int
{
    kJobsStep,
    kGroupWithProgress,
    kRoadCount,
};

constexpr const char* kRoadNames[kRoadCount] = {"jobs step the progression", "group with a progress, jobs step"};

// What every thread (the library's pool threads among them) raised, per row.
struct Tally
{
    std::array<std::atomic<std::uint64_t>, kRowCount> runs{};
    std::array<std::atomic<std::uint64_t>, kRowCount> clean{};
    std::atomic<std::uint64_t> unexpected{0};
    std::mutex mutex;
    // (row, "call: message") -> count
    std::map<std::pair<int, std::string>, std::uint64_t> messages;

    // How the stops of the host steps that stop themselves reached their host.
    struct Stops
    {
        std::atomic<std::uint64_t> toldByDecidingCall{0};
        std::atomic<std::uint64_t> stoppedInJobs{0};
        std::atomic<std::uint64_t> toldByNextCall{0};
        std::atomic<std::uint64_t> toldByEnd{0};
    } stops;

    // The private progressions' callbacks, by road.
    struct RoadCounts
    {
        std::atomic<std::uint64_t> groups{0};
        std::atomic<std::uint64_t> inside{0};
        // Reports of the callback's own work outside its guard: each one fails the run.
        std::atomic<std::uint64_t> outside{0};
        // Jobs the callback's thread ran itself (a pool with fewer free workers than jobs).
        std::atomic<std::uint64_t> jobsOnCallbackThread{0};
    };
    std::array<RoadCounts, kRoadCount> roads;
};

Tally tally;

// alsoExpected: a message the call may raise by design besides the library's usual ones.
void note(Row row, const char* call, const std::string& message, const std::string& alsoExpected = {})
{
    const bool expected = expectedMessage(message) || (!alsoExpected.empty() && message == alsoExpected);
    {
        std::lock_guard<std::mutex> lock(tally.mutex);
        ++tally.messages[{row, std::string(expected ? "" : "UNEXPECTED ") + call + ": " + message}];
    }
    if (!expected && ++tally.unexpected <= 20) {
        std::fprintf(stderr, "unexpected, row \"%s\", %s: %s\n", kRows[row].name, call, message.c_str());
        std::fflush(stderr);
    }
}

// A call's end: whether it returned, and whether it raised a stop (noted as any raise).
struct Ended
{
    bool returned = false;
    bool interrupted = false;
};

// Runs call and notes what it raised. Nothing leaves: callbacks and jobs call it too.
template <typename Call>
Ended endOf(Row row, const char* call, Call&& body, const std::string& alsoExpected = {})
{
    Ended ended;
    try {
        body();
        ended.returned = true;
    } catch (const Halvo::CoreI::InterruptException& stop) {
        ended.interrupted = true;
        note(row, call, text(stop.message), alsoExpected);
    } catch (const Halvo::CoreI::Exception& error) {
        note(row, call, text(error.message), alsoExpected);
    } catch (const std::exception& error) {
        note(row, call, std::string("std::exception: ") + error.what());
    } catch (...) {
        note(row, call, "an exception of an unknown type");
    }
    return ended;
}

// endOf; false when the call raised.
template <typename Call>
bool attempt(Row row, const char* call, Call&& body, const std::string& alsoExpected = {})
{
    return endOf(row, call, std::forward<Call>(body), alsoExpected).returned;
}

// ---------------------------------------------------------------------------------------------------
// The order of a session's progress reports.

// Events out of order, printed as they come with the percents of their root before them (the first
// few of each session, and a few more in all); the rest are counted.
constexpr std::uint64_t kShownPerSession = 4;
constexpr std::uint64_t kShownOutOfOrder = 16;
constexpr std::size_t kContextPercents = 12;
std::atomic<std::uint64_t> outOfOrderShown{0};

// A session's progress events in the order its callbacks get them. The reports of one root come
// between its start and its finished, their percents never going back but for the -1 of the root's
// end just before its finished; a -1 outside every root is an update that found none. A session
// delivers one report at a time (a nested delivery inside the callback around it, on its thread), so
// the lock, held only to record, is contended only when that breaks.
class DeliveryOrder
{
public:
    struct Figures
    {
        std::uint64_t roots = 0;
        std::uint64_t percents = 0;
        // A percent smaller than the one before it in its root: each one fails the run. Of them, those
        // back to a percent the root had delivered already: made going back (one completion summed in
        // two orders), where a report delivered late brings a percent not seen yet.
        std::uint64_t back = 0;
        std::uint64_t backToSeen = 0;
        // A start while the root before has not finished, a percent (other than -1) or a finished
        // outside every root: each one fails the run.
        std::uint64_t startsInRoot = 0;
        std::uint64_t outsideRoot = 0;

        void add(const Figures& other)
        {
            roots += other.roots;
            percents += other.percents;
            back += other.back;
            backToSeen += other.backToSeen;
            startsInRoot += other.startsInRoot;
            outsideRoot += other.outsideRoot;
        }
        std::uint64_t outOfOrder() const { return back + startsInRoot + outsideRoot; }
    };

    explicit DeliveryOrder(std::string session) : session(std::move(session)) {}
    DeliveryOrder(const DeliveryOrder&) = delete;
    DeliveryOrder& operator=(const DeliveryOrder&) = delete;

    void started(const std::string& name)
    {
        std::string fault;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++figures.roots;
            if (inRoot) {
                ++figures.startsInRoot;
                fault = "root " + std::to_string(figures.roots) + " \"" + name + "\" started inside root " +
                        std::to_string(figures.roots - 1) + " \"" + rootName + "\", after" + recentText();
            }
            inRoot = true;
            rootName = name;
            previous = -1;
            endPending = false;
            recentCount = 0;
            seen.reset();
        }
        show(fault);
    }
    void percent(int value)
    {
        std::string fault;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++figures.percents;
            if (!inRoot) {
                if (value != -1) {
                    ++figures.outsideRoot;
                    fault = "percent " + std::to_string(value) + " came after root " +
                            std::to_string(figures.roots) + " had finished";
                }
            } else {
                const bool seenBefore = value >= 0 && value <= 100 && seen[static_cast<std::size_t>(value)];
                remember(value);
                // A -1 is the root's end when its finished comes next: judged then.
                if (value == -1) {
                    endPending = previous != -1;
                } else {
                    const bool back = endPending || value < previous;
                    if (back) {
                        ++figures.back;
                        if (value < previous && seenBefore)
                            ++figures.backToSeen;
                        fault = "a percent went back in root " + std::to_string(figures.roots) + " \"" +
                                rootName + "\", at its percent " + std::to_string(recentCount) + ":" +
                                recentText();
                    }
                    endPending = false;
                }
                previous = value;
            }
        }
        show(fault);
    }
    void finished()
    {
        std::string fault;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!inRoot) {
                ++figures.outsideRoot;
                fault = "a finished came after root " + std::to_string(figures.roots) + " had finished";
            }
            inRoot = false;
            endPending = false;
        }
        show(fault);
    }

    Figures read()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return figures;
    }

private:
    void remember(int value)
    {
        recent[recentCount % kContextPercents] = value;
        ++recentCount;
        if (value >= 0 && value <= 100)
            seen[static_cast<std::size_t>(value)] = true;
    }
    // The root's percents so far, the last kContextPercents of them.
    std::string recentText() const
    {
        std::string shown = recentCount > kContextPercents ? " ..." : "";
        const std::size_t first = recentCount > kContextPercents ? recentCount - kContextPercents : 0;
        for (std::size_t index = first; index < recentCount; ++index)
            shown += " " + std::to_string(recent[index % kContextPercents]);
        return shown;
    }
    // Called without the lock, by the one thread delivering.
    void show(const std::string& fault)
    {
        if (fault.empty() || ++shown > kShownPerSession || ++outOfOrderShown > kShownOutOfOrder)
            return;
        std::fprintf(stderr, "out of order, %s's progress events: %s\n", session.c_str(), fault.c_str());
        std::fflush(stderr);
    }

    const std::string session;
    std::atomic<std::uint64_t> shown{0};
    std::mutex mutex;
    Figures figures;
    bool inRoot = false;
    std::string rootName;
    int previous = -1;
    bool endPending = false;
    std::array<int, kContextPercents> recent{};
    std::size_t recentCount = 0;
    std::bitset<101> seen;
};

void orderStarted(void* data, const Halvo::CoreI::String& name)
{
    static_cast<DeliveryOrder*>(data)->started(text(name));
}

void orderFinished(void* data)
{
    static_cast<DeliveryOrder*>(data)->finished();
}

// ---------------------------------------------------------------------------------------------------
// Which thread owns which node.

// A thread changes only the nodes it owns, as the library asks of a host. Resets, loads and undo free
// ids behind the threads' backs and new nodes take them again, so a thread takes new ids over only
// while no thread works on its own: the workers share this lock for a row, a thread making new nodes
// holds it alone. Writers go first, or the makers would starve. It is never taken inside a call of the
// library, so it adds no wait to the library's own.
class Owners
{
public:
    void lockShared()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return !writing && writersWaiting == 0; });
        ++readers;
    }
    void unlockShared()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (--readers == 0)
            changed.notify_all();
    }
    void lock()
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++writersWaiting;
        changed.wait(lock, [this] { return !writing && readers == 0; });
        --writersWaiting;
        writing = true;
    }
    void unlock()
    {
        std::lock_guard<std::mutex> lock(mutex);
        writing = false;
        changed.notify_all();
    }

    // Under either lock.
    int ownerOf(unsigned id) const { return id < owner.size() ? owner[id] : -1; }
    // Under the lock alone.
    void take(unsigned id, int thread)
    {
        if (id >= owner.size())
            owner.resize(id + 1024, -1);
        owner[id] = thread;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    int readers = 0;
    int writersWaiting = 0;
    bool writing = false;
    std::vector<int> owner;
};

// ---------------------------------------------------------------------------------------------------
// The run.

struct Worker;

struct Soak
{
    Soak(CoreInterface core, CoreInterface second) : core(core), second(second) {}

    CoreInterface core;
    CoreInterface second;
    std::string folder;
    std::string secondFolder;
    unsigned nodesPerThread = 0;
    Clock::time_point end;
    Owners owners;
    // Resets that went through: a thread that saw fewer makes its nodes anew.
    std::atomic<std::uint64_t> resets{0};
    std::atomic<bool> going{false};
    std::mutex filesMutex;
    std::vector<std::string> saved;
    std::vector<Worker>* workers = nullptr;
    // endUndoRedoStep ends any host's step: a row that checks what its own step's end tells holds
    // this alone, the other host steps share it. Never taken inside a call of the library.
    std::shared_mutex hostSteps;
    DeliveryOrder firstOrder{"the 1st session"};
    DeliveryOrder secondOrder{"the 2nd session"};
};

// A worker's own session, made at its first private progression: only the worker and the jobs of its
// callback's groups report to it, so every report the callback gets is of the worker's own work.
struct PrivateProgress
{
    explicit PrivateProgress(CoreInterface session) : session(session) {}

    CoreInterface session;
    unsigned callbackId = 0;
    unsigned startId = 0;
    unsigned finishedId = 0;
    DeliveryOrder order{"a private session"};
    std::thread::id worker;
    // The worker's call on the session under way, or null between two; the callback reads them from
    // any thread it may wrongly run on.
    std::atomic<const char*> call{nullptr};
    // The call is a step: the callback runs a group of its road (at the pop's report the progression
    // is gone).
    std::atomic<bool> stepping{false};
    std::atomic<int> road{kJobsStep};
    // The callback's calls outside its guard during the call.
    std::atomic<int> outside{0};
};

struct Worker
{
    Soak* soak;
    int index;
    std::mt19937_64 random;
    std::vector<unsigned> mine;
    std::uint64_t resetsSeen = 0;
    bool flip = false;
    std::unique_ptr<PrivateProgress> privateProgress = nullptr;
    std::string file(const std::string& what) const
    {
        return soak->folder + "/" + what + "-" + std::to_string(index) + ".hvo";
    }
};

// What the host callbacks do, for the thread whose row fires them; once per row, so that the jobs a
// waiter runs itself, whose changes fire the callback again on its thread, do nothing.
enum class InCallback
{
    kNothing,
    kSave,
    kJobGroup,
    kList,
    kUseSecond,
    kUseFirst,
    // In UndoRedoStackChanged, once the call's step is committed and the call still stands.
    kMakeNode,
};

struct CallbackContext
{
    InCallback what = InCallback::kNothing;
    Worker* worker = nullptr;
    Row row = kEdit;
};

thread_local CallbackContext callbackContext;

class CallbackScope
{
public:
    CallbackScope(Worker& worker, Row row, InCallback what) { callbackContext = {what, &worker, row}; }
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;
    ~CallbackScope() { callbackContext = {}; }
};

// Makes the thread's nodes anew after a reset, or adds to them when too few are left. Live nodes no
// thread holds (a load brings back those of the file) are taken first, so that the session keeps
// about kNodes nodes however often it is loaded.
void makeNodes(Worker& worker)
{
    Soak& soak = *worker.soak;
    ++tally.runs[kNewNodes];
    const std::uint64_t resets = soak.resets.load();
    Watchdog::step("waiting to make nodes (the soak's own lock)");
    soak.owners.lock();
    if (resets != worker.resetsSeen)
        worker.mine.clear();
    bool clean = true;
    std::vector<unsigned> live;
    Watchdog::step("getEntitiesByType (the thread's nodes anew)");
    clean &= attempt(kNewNodes, "getEntitiesByType", [&] {
        live = Halvo::Testing::vectorOf(soak.core.getEntitiesByType(Node::kType, false));
    });
    std::set<unsigned> held;
    for (const Worker& other : *soak.workers) {
        for (const unsigned id : other.mine) {
            if (soak.owners.ownerOf(id) == other.index)
                held.insert(id);
        }
    }
    for (const unsigned id : live) {
        if (worker.mine.size() >= soak.nodesPerThread)
            break;
        if (held.count(id) == 0) {
            soak.owners.take(id, worker.index);
            worker.mine.push_back(id);
        }
    }
    while (clean && worker.mine.size() < soak.nodesPerThread) {
        Watchdog::step("createEntity (the thread's nodes anew)");
        unsigned id = 0;
        if (!attempt(kNewNodes, "createEntity", [&] { id = soak.core.createEntity(Node::kType); })) {
            clean = false;
            break;
        }
        soak.owners.take(id, worker.index);
        worker.mine.push_back(id);
    }
    worker.resetsSeen = resets;
    soak.owners.unlock();
    if (clean)
        ++tally.clean[kNewNodes];
}

// Up to count distinct nodes of the thread, none of them the one left out.
std::vector<unsigned> sampleNodes(Worker& worker, std::size_t count, unsigned leftOut)
{
    std::vector<unsigned> nodes;
    std::sample(worker.mine.begin(), worker.mine.end(), std::back_inserter(nodes), count + 1, worker.random);
    nodes.erase(std::remove(nodes.begin(), nodes.end(), leftOut), nodes.end());
    if (nodes.size() > count)
        nodes.resize(count);
    return nodes;
}

// The thread's nodes, held for one row.
class OwnNodes
{
public:
    explicit OwnNodes(Worker& worker) : worker(worker)
    {
        Soak& soak = *worker.soak;
        for (int tries = 0;; ++tries) {
            Watchdog::step("waiting for the thread's nodes (the soak's own lock)");
            soak.owners.lockShared();
            worker.mine.erase(std::remove_if(worker.mine.begin(), worker.mine.end(),
                                             [&](unsigned id) { return soak.owners.ownerOf(id) != worker.index; }),
                              worker.mine.end());
            const bool current = worker.resetsSeen == soak.resets.load() && worker.mine.size() >= kFewestNodes;
            if (current || tries == 1)
                break;
            soak.owners.unlockShared();
            makeNodes(worker);
        }
    }
    OwnNodes(const OwnNodes&) = delete;
    OwnNodes& operator=(const OwnNodes&) = delete;
    ~OwnNodes() { worker.soak->owners.unlockShared(); }

    bool empty() const { return worker.mine.empty(); }
    // Not empty.
    unsigned pick()
    {
        return worker.mine[std::uniform_int_distribution<std::size_t>(0, worker.mine.size() - 1)(worker.random)];
    }
    std::vector<unsigned> pickDistinct(std::size_t count) { return sampleNodes(worker, count, 0); }
    // A change of one node; an id freed by another thread is given up. stopped, when given, tells
    // whether the change (or the listing after a freed id) raised a stop.
    bool change(Row row, unsigned node, const char* call = "setProperty", bool* stopped = nullptr)
    {
        const bool count = std::uniform_int_distribution<int>(0, 1)(worker.random) == 0;
        const std::string value = std::to_string(std::uniform_int_distribution<int>(0, 999)(worker.random));
        std::string message;
        bool done = false;
        bool interrupted = false;
        try {
            worker.soak->core.setProperty(node, count ? "Count" : "Name", value.c_str());
            done = true;
        } catch (const Halvo::CoreI::InterruptException& stop) {
            interrupted = true;
            message = text(stop.message);
        } catch (const Halvo::CoreI::Exception& error) {
            message = text(error.message);
        } catch (const std::exception& error) {
            message = std::string("std::exception: ") + error.what();
        } catch (...) {
            message = "an exception of an unknown type";
        }
        if (!done) {
            note(row, call, message);
            if (message == "invalid entity identifier")
                interrupted = forgetFreed(row, node);
        }
        if (stopped)
            *stopped = interrupted;
        return done;
    }

private:
    // A reset, load or undo of another thread freed the node, and likely more of the thread's: they
    // are given up at once, so that the thread makes new ones before its next row. True when the
    // listing, a call with a step, raised a stop.
    bool forgetFreed(Row row, unsigned node)
    {
        std::vector<unsigned> live;
        const Ended listed = endOf(row, "getEntitiesByType after a freed node", [&] {
            live = Halvo::Testing::vectorOf(worker.soak->core.getEntitiesByType(Node::kType, false));
        });
        std::sort(live.begin(), live.end());
        worker.mine.erase(std::remove_if(worker.mine.begin(), worker.mine.end(),
                                         [&](unsigned id) {
                                             return id == node || !std::binary_search(live.begin(), live.end(), id);
                                         }),
                          worker.mine.end());
        return listed.interrupted;
    }

    Worker& worker;
};

// ---------------------------------------------------------------------------------------------------
// Jobs.

struct InnerJob
{
    Soak* soak;
    Row row;
    unsigned node;
    std::string value;
};

void runInnerJob(void* const& data)
{
    InnerJob& job = *static_cast<InnerJob*>(data);
    attempt(job.row, "setProperty in a job",
            [&] { job.soak->core.setProperty(job.node, "Count", job.value.c_str()); });
}

// A job group of one job per node, each changing its node, waited for. False when a call raised.
bool runJobGroup(Soak& soak, Row row, const std::vector<unsigned>& nodes, std::uint64_t salt)
{
    std::vector<InnerJob> jobs;
    for (std::size_t index = 0; index < nodes.size(); ++index)
        jobs.push_back({&soak, row, nodes[index], std::to_string((salt + index) % 1000)});
    void* group = nullptr;
    if (!attempt(row, "parallelStart",
                 [&] { group = soak.core.parallelStart(false, "soak inner", static_cast<int>(jobs.size())); }))
        return false;
    bool clean = true;
    for (InnerJob& job : jobs)
        clean &= attempt(row, "parallelAddJob", [&] { soak.core.parallelAddJob(group, &runInnerJob, &job); });
    clean &= attempt(row, "parallelFinish", [&] { soak.core.parallelFinish(group); });
    return clean;
}

// A job of a host step that stops itself: what its change raised.
struct StepJob
{
    Soak* soak;
    Row row;
    unsigned node;
    std::string value;
    bool interrupted = false;
    std::string message;
};

void runStepJob(void* const& data)
{
    StepJob& job = *static_cast<StepJob*>(data);
    try {
        job.soak->core.setProperty(job.node, "Count", job.value.c_str());
    } catch (const Halvo::CoreI::InterruptException& stop) {
        job.interrupted = true;
        job.message = text(stop.message);
    } catch (const Halvo::CoreI::Exception& error) {
        job.message = text(error.message);
    }
    if (!job.message.empty())
        note(job.row, "setProperty in a job of the step", job.message);
}

struct OuterJob
{
    Soak* soak;
    Row row;
    std::vector<unsigned> nodes;
    std::uint64_t salt;
};

void runOuterJob(void* const& data)
{
    OuterJob& job = *static_cast<OuterJob*>(data);
    runJobGroup(*job.soak, job.row, job.nodes, job.salt);
}

// ---------------------------------------------------------------------------------------------------
// Callbacks.

void afterEntityPropertyChanged(void* data, const unsigned& entity, const Halvo::CoreI::String&, const int&)
{
    Soak& soak = *static_cast<Soak*>(data);
    // Left for the step's end.
    if (callbackContext.what == InCallback::kMakeNode)
        return;
    const CallbackContext context = std::exchange(callbackContext, CallbackContext{});
    Worker* const worker = context.worker;
    switch (context.what) {
    case InCallback::kSave:
        Watchdog::step("save in AfterEntityPropertyChanged");
        attempt(context.row, "save in the callback", [&] { soak.core.save(worker->file("autosave")); });
        break;
    case InCallback::kJobGroup: {
        Watchdog::step("job group in AfterEntityPropertyChanged");
        // The row holds the thread's nodes: the jobs change four others than the one being changed.
        runJobGroup(soak, context.row, sampleNodes(*worker, 4, entity), worker->random());
        break;
    }
    case InCallback::kList:
        Watchdog::step("getEntitiesByType in AfterEntityPropertyChanged");
        attempt(context.row, "getEntitiesByType in the callback",
                [&] { soak.core.getEntitiesByType(Node::kType, false); });
        break;
    case InCallback::kUseSecond:
        Watchdog::step("2nd session's calls in AfterEntityPropertyChanged");
        attempt(context.row, "2nd session's getVersion in the callback", [&] { soak.second.getVersion(); });
        attempt(context.row, "2nd session's getUndoStack in the callback", [&] { soak.second.getUndoStack(); });
        // A change of the other session: a pass of its gate while this call's pass stands.
        attempt(context.row, "2nd session's setModuleProperty in the callback",
                [&] { soak.second.setModuleProperty("Core", "InteractiveMode", "True"); });
        attempt(context.row, "2nd session's save in the callback", [&] {
            soak.second.save(soak.secondFolder + "/second-" + std::to_string(worker->index) + ".hvo");
        });
        break;
    case InCallback::kNothing:
    case InCallback::kUseFirst:
    case InCallback::kMakeNode:
        break;
    }
}

// Makes a node and deletes it again: two calls whose steps open inside the callback.
void undoRedoStackChanged(void* data)
{
    Soak& soak = *static_cast<Soak*>(data);
    if (callbackContext.what != InCallback::kMakeNode)
        return;
    const CallbackContext context = std::exchange(callbackContext, CallbackContext{});
    Watchdog::step("createEntity and deleteEntities in UndoRedoStackChanged");
    unsigned made = 0;
    if (!attempt(context.row, "createEntity in the callback", [&] { made = soak.core.createEntity(Node::kType); }))
        return;
    attempt(context.row, "deleteEntities in the callback", [&] {
        Halvo::CoreI::List<unsigned> ids(1);
        ids.data[0] = made;
        soak.core.deleteEntities(ids);
    });
}

void afterSecondModulePropertyChanged(void* data, const Halvo::CoreI::String&, const Halvo::CoreI::String&)
{
    Soak& soak = *static_cast<Soak*>(data);
    const CallbackContext context = std::exchange(callbackContext, CallbackContext{});
    if (context.what != InCallback::kUseFirst)
        return;
    Watchdog::step("1st session's calls in the 2nd's AfterModulePropertyChanged");
    attempt(context.row, "1st session's getVersion in the callback", [&] { soak.core.getVersion(); });
    attempt(context.row, "1st session's getUndoStack in the callback", [&] { soak.core.getUndoStack(); });
    // A listing of the other session: a pass of its gate while this call's pass stands.
    attempt(context.row, "1st session's getEntitiesByType in the callback",
            [&] { soak.core.getEntitiesByType(Node::kType, false); });
    attempt(context.row, "1st session's save in the callback",
            [&] { soak.core.save(context.worker->file("crossed")); });
}

// The row the calling thread runs, for the callbacks' report; none on the library's threads.
thread_local Row currentRow = kRowCount;
// Set while a progress callback of the first session steps a progression of the second.
thread_local bool crossingProgress = false;
// The host progression row's reports have run their group and crossed once.
thread_local bool progressionCrossed = false;

// The second session's report, made from a progress callback of the first: it steps a progression of
// the first in turn, whose reports queue behind the one being delivered.
void secondProgressChanged(void* data, const int& percent)
{
    Soak& soak = *static_cast<Soak*>(data);
    soak.secondOrder.percent(percent);
    if (!crossingProgress)
        return;
    crossingProgress = false;
    attempt(kProgressCallback, "1st session's progression in the 2nd's progress callback", [&] {
        soak.core.pushProgression(1, "crossed back");
        soak.core.stepProgression(1);
        soak.core.popProgression();
    });
}

// A host's re-entry guard in its progress callback: the reports of the callback's own work (the job
// group it runs, with a progress) come inside it, on its thread, and stop here.
thread_local bool insideProgressCallback = false;
std::atomic<std::uint64_t> reportsInsideCallback{0};

class InsideProgressCallback
{
public:
    InsideProgressCallback() { insideProgressCallback = true; }
    InsideProgressCallback(const InsideProgressCallback&) = delete;
    InsideProgressCallback& operator=(const InsideProgressCallback&) = delete;
    ~InsideProgressCallback() { insideProgressCallback = false; }
};

// The jobs of the group a progress callback runs: they read a setting, and one of them steps the first
// session's progression, whose stack every thread shares: another thread's pop may have emptied it.
void readInJob(void* const& data)
{
    static_cast<Soak*>(data)->core.getModuleProperty("Scene", "Units");
}

void readAndStepInJob(void* const& data)
{
    Soak& soak = *static_cast<Soak*>(data);
    soak.core.getModuleProperty("Scene", "Units");
    attempt(kProgressCallback, "stepProgression in a job of the progress callback",
            [&] { soak.core.stepProgression(1); }, "Progress stack is empty");
}

void progressChanged(void* data, const int& percent)
{
    Soak& soak = *static_cast<Soak*>(data);
    soak.firstOrder.percent(percent);
    if (!soak.going)
        return;
    if (insideProgressCallback) {
        ++reportsInsideCallback;
        return;
    }
    const InsideProgressCallback guard;
    ++tally.runs[kProgressCallback];
    // Named by the row whose call reports, as the same callback behaves apart under each.
    const std::string during =
        std::string(" (during ") + (currentRow == kRowCount ? "a library thread's work" : kRows[currentRow].name) + ")";
    const std::string listing = "getEntitiesByType in the progress callback" + during;
    const std::string change = "setModuleProperty in the progress callback" + during;
    bool clean = attempt(kProgressCallback, listing.c_str(),
                         [&] { soak.core.getEntitiesByType(Node::kType, false); });
    // Refused while a save, load or undo holds the session, which is when reports come.
    clean &= attempt(kProgressCallback, change.c_str(),
                     [&] { soak.core.setModuleProperty("Scene", "Units", "2"); });
    // During a host progression or the shared stepping: a job group with a progress under the one
    // reporting, whose jobs read (every other group, one of them also steps), waited for here (its
    // reports come inside this callback, while the other threads' steps of the same progression are
    // left to this one's turn); during a host progression, now and then a progression of the second
    // session stepped from here, whose reports wait in line behind this one.
    if (currentRow == kProgression || currentRow == kSharedStepping) {
        const std::string group = "job group with a progress in the progress callback" + during;
        thread_local unsigned groups = 0;
        const bool stepping = ++groups % 2 == 0;
        clean &= attempt(kProgressCallback, group.c_str(), [&] {
            void* jobs = soak.core.parallelStart(true, "jobs of a report", 4);
            for (int job = 0; job < 4; ++job)
                soak.core.parallelAddJob(jobs, stepping && job == 0 ? &readAndStepInJob : &readInJob, &soak);
            soak.core.parallelFinish(jobs);
        });
    }
    if (currentRow == kProgression && !progressionCrossed) {
        // Once per row: the crossed reports would otherwise make more of the same.
        progressionCrossed = true;
        const std::string crossed = "2nd session's progression in the progress callback" + during;
        crossingProgress = true;
        clean &= attempt(kProgressCallback, crossed.c_str(), [&] {
            soak.second.pushProgression(2, "crossed");
            soak.second.stepProgression(1);
            soak.second.stepProgression(1);
            soak.second.popProgression();
        });
        crossingProgress = false;
    }
    if (clean)
        ++tally.clean[kProgressCallback];
}

// ---------------------------------------------------------------------------------------------------
// A progression of a private session.

// The worker's progression on its private session: each step of the worker reports once, and the
// callback runs at that report a group whose jobs step the progression too. It has room for all their
// steps, so that each one changes the percent reported.
constexpr int kPrivateSteps = 20;
constexpr int kPrivateWorkerSteps = 3;
constexpr int kPrivateJobs = 2;
constexpr int kPrivateJobSteps = 2;
// Reports outside a guard printed as they come; the rest are counted.
constexpr std::uint64_t kShownOutside = 10;

thread_local bool insidePrivateProgressCallback = false;

class InsidePrivateProgressCallback
{
public:
    InsidePrivateProgressCallback() { insidePrivateProgressCallback = true; }
    InsidePrivateProgressCallback(const InsidePrivateProgressCallback&) = delete;
    InsidePrivateProgressCallback& operator=(const InsidePrivateProgressCallback&) = delete;
    ~InsidePrivateProgressCallback() { insidePrivateProgressCallback = false; }
};

struct PrivateJob
{
    PrivateProgress* progress = nullptr;
    bool onCallbackThread = false;
};

void runPrivateJob(void* const& data)
{
    PrivateJob& job = *static_cast<PrivateJob*>(data);
    job.onCallbackThread = std::this_thread::get_id() == job.progress->worker;
    for (int step = 0; step < kPrivateJobSteps; ++step) {
        attempt(kPrivateProgression, "stepProgression in a job of the private callback",
                [&] { job.progress->session.stepProgression(1); });
    }
}

// Only the worker's calls and the work its callback runs report to the private session. The one call
// outside the guard that a call of the worker brings is that call's own report, on the worker's
// thread; any other is a report of the callback's own work that missed the guard.
void privateProgressChanged(void* data, const int& percent)
{
    PrivateProgress& own = *static_cast<PrivateProgress*>(data);
    own.order.percent(percent);
    const int road = own.road.load();
    Tally::RoadCounts& counts = tally.roads[static_cast<std::size_t>(road)];
    if (insidePrivateProgressCallback) {
        ++counts.inside;
        return;
    }
    const char* const call = own.call.load();
    const bool onWorker = std::this_thread::get_id() == own.worker;
    if (++own.outside > 1 || !onWorker || call == nullptr) {
        if (++counts.outside <= kShownOutside) {
            const std::string when = call ? std::string("during the worker's ") + call : "between the worker's calls";
            std::fprintf(stderr,
                         "a report of a private progress callback's own work (%s) came outside its guard, %s, on %s\n",
                         kRoadNames[road], when.c_str(), onWorker ? "the worker's thread" : "another thread");
            std::fflush(stderr);
        }
        return;
    }
    if (!own.stepping.load())
        return;
    const InsidePrivateProgressCallback guard;
    ++counts.groups;
    // Left to leak should the wait for them fail: the jobs may still run.
    auto jobs = std::make_unique<std::array<PrivateJob, kPrivateJobs>>();
    for (PrivateJob& job : *jobs)
        job.progress = &own;
    void* group = nullptr;
    Watchdog::step("job group in the private progress callback");
    if (!attempt(kPrivateProgression, "parallelStart in the private callback",
                 [&] { group = own.session.parallelStart(road == kGroupWithProgress, "private jobs", kPrivateJobs); }))
        return;
    for (PrivateJob& job : *jobs) {
        attempt(kPrivateProgression, "parallelAddJob in the private callback",
                [&] { own.session.parallelAddJob(group, &runPrivateJob, &job); });
    }
    if (!attempt(kPrivateProgression, "parallelFinish in the private callback",
                 [&] { own.session.parallelFinish(group); })) {
        jobs.release();
        return;
    }
    for (const PrivateJob& job : *jobs) {
        if (job.onCallbackThread)
            ++counts.jobsOnCallbackThread;
    }
}

// Made at the worker's first private progression.
PrivateProgress* privateProgressOf(Worker& worker)
{
    if (!worker.privateProgress) {
        // createCoreInterface binds the thread to the new session: the thread goes on serving its own.
        const Halvo::Common::SessionBinding kept(Halvo::Common::boundSessionOrNull());
        std::unique_ptr<PrivateProgress> made;
        if (!attempt(kPrivateProgression, "createCoreInterface",
                     [&] { made = std::make_unique<PrivateProgress>(Halvo::CoreI::createCoreInterface()); }))
            return nullptr;
        made->worker = std::this_thread::get_id();
        attempt(kPrivateProgression, "quieting the private session's console", [&] {
            made->session.configureInterfaceLogger(false, false, false);
            made->session.removeConsoleVerbose(Halvo::CoreI::Verbose::INFO);
        });
        worker.privateProgress = std::move(made);
    }
    PrivateProgress& own = *worker.privateProgress;
    // The start and the finished first, so that the order's record sees every root whole.
    if (own.startId == 0) {
        attempt(kPrivateProgression, "addProgressStepStartCallback (private session)",
                [&] { own.startId = own.session.addProgressStepStartCallback(&orderStarted, &own.order); });
    }
    if (own.finishedId == 0) {
        attempt(kPrivateProgression, "addProgressStepFinishedCallback (private session)",
                [&] { own.finishedId = own.session.addProgressStepFinishedCallback(&orderFinished, &own.order); });
    }
    if (own.callbackId == 0 && own.startId != 0 && own.finishedId != 0) {
        attempt(kPrivateProgression, "addProgressChangedCallback (private session)",
                [&] { own.callbackId = own.session.addProgressChangedCallback(&privateProgressChanged, &own); });
    }
    return own.callbackId == 0 ? nullptr : &own;
}

// One call of the worker on its private session: the callback's calls outside its guard are counted
// from here.
template <typename Call>
bool privateCall(PrivateProgress& own, const char* call, Call&& body)
{
    own.outside = 0;
    own.call = call;
    const bool done = attempt(kPrivateProgression, call, std::forward<Call>(body));
    own.call = nullptr;
    return done;
}

bool stepPrivateProgression(Worker& worker)
{
    PrivateProgress* const own = privateProgressOf(worker);
    if (!own)
        return false;
    Watchdog::step("pushProgression (private session)");
    if (!privateCall(*own, "pushProgression", [&] { own->session.pushProgression(kPrivateSteps, "private"); }))
        return false;
    bool clean = true;
    for (int step = 0; step < kPrivateWorkerSteps; ++step) {
        own->road = std::uniform_int_distribution<int>(0, 3)(worker.random) == 0 ? kGroupWithProgress : kJobsStep;
        own->stepping = true;
        Watchdog::step("stepProgression (private session)");
        clean &= privateCall(*own, "stepProgression", [&] { own->session.stepProgression(1); });
        own->stepping = false;
    }
    Watchdog::step("popProgression (private session)");
    clean &= privateCall(*own, "popProgression", [&] { own->session.popProgression(); });
    return clean;
}

// ---------------------------------------------------------------------------------------------------
// The threads.

Row pickRow(std::mt19937_64& random)
{
    static const int total = [] {
        int sum = 0;
        for (const RowInfo& row : kRows)
            sum += row.weight;
        return sum;
    }();
    int left = std::uniform_int_distribution<int>(0, total - 1)(random);
    for (int row = 0; row < kRowCount; ++row) {
        if (left < kRows[row].weight)
            return static_cast<Row>(row);
        left -= kRows[row].weight;
    }
    return kEdit;
}

bool editWithCallback(Worker& worker, Row row, InCallback what)
{
    OwnNodes own(worker);
    if (own.empty())
        return false;
    const unsigned node = own.pick();
    Watchdog::step("setProperty with a callback");
    CallbackScope scope(worker, row, what);
    return own.change(row, node);
}

bool runRow(Worker& worker, Row row)
{
    Soak& soak = *worker.soak;
    CoreInterface& core = soak.core;
    switch (row) {
    case kEdit: {
        OwnNodes own(worker);
        if (own.empty())
            return false;
        Watchdog::step("setProperty");
        return own.change(row, own.pick());
    }
    case kEditSaving:
        return editWithCallback(worker, row, InCallback::kSave);
    case kEditWaitingForJobs:
        return editWithCallback(worker, row, InCallback::kJobGroup);
    case kEditListing:
        return editWithCallback(worker, row, InCallback::kList);
    case kEditCrossing:
        return editWithCallback(worker, row, InCallback::kUseSecond);
    case kNestedJobs: {
        OwnNodes own(worker);
        const std::vector<unsigned> nodes = own.pickDistinct(8);
        if (nodes.size() < 2)
            return false;
        const std::size_t half = nodes.size() / 2;
        OuterJob jobs[2] = {{&soak, row, {nodes.begin(), nodes.begin() + half}, worker.random()},
                            {&soak, row, {nodes.begin() + half, nodes.end()}, worker.random()}};
        Watchdog::step("parallelFinish of an outer group");
        void* group = nullptr;
        if (!attempt(row, "parallelStart", [&] { group = core.parallelStart(false, "soak outer", 2); }))
            return false;
        bool clean = true;
        for (OuterJob& job : jobs)
            clean &= attempt(row, "parallelAddJob", [&] { core.parallelAddJob(group, &runOuterJob, &job); });
        clean &= attempt(row, "parallelFinish", [&] { core.parallelFinish(group); });
        return clean;
    }
    case kSave: {
        const std::string file = worker.file("saved");
        Watchdog::step("save");
        if (!attempt(row, "save", [&] { core.save(file); }))
            return false;
        std::lock_guard<std::mutex> lock(soak.filesMutex);
        if (std::find(soak.saved.begin(), soak.saved.end(), file) == soak.saved.end())
            soak.saved.push_back(file);
        return true;
    }
    case kLoad: {
        std::string file;
        {
            std::lock_guard<std::mutex> lock(soak.filesMutex);
            if (!soak.saved.empty())
                file = soak.saved[std::uniform_int_distribution<std::size_t>(0, soak.saved.size() - 1)(worker.random)];
        }
        if (file.empty())
            return runRow(worker, kSave);
        Watchdog::step("load");
        return attempt(row, "load", [&] { core.load(file); });
    }
    case kReset:
        Watchdog::step("resetSession");
        if (!attempt(row, "resetSession", [&] { core.resetSession(); }))
            return false;
        ++soak.resets;
        return true;
    case kUndo:
        Watchdog::step("undo");
        return attempt(row, "undo", [&] { core.undo(1); });
    case kRedo:
        Watchdog::step("redo");
        return attempt(row, "redo", [&] { core.redo(1); });
    case kHostStep: {
        OwnNodes own(worker);
        if (own.empty())
            return false;
        Watchdog::step("waiting for the host steps (the soak's own lock)");
        const std::shared_lock<std::shared_mutex> hostSteps(soak.hostSteps);
        Watchdog::step("startUndoRedoStep");
        if (!attempt(row, "startUndoRedoStep",
                     [&] { core.startUndoRedoStep(("soak " + std::to_string(worker.index)).c_str(), ""); }))
            return false;
        bool clean = true;
        const int changes = std::uniform_int_distribution<int>(1, 3)(worker.random);
        for (int change = 0; change < changes && !own.empty(); ++change) {
            Watchdog::step("setProperty in a host step");
            clean &= own.change(row, own.pick(), "setProperty in the step");
        }
        Watchdog::step("endUndoRedoStep");
        clean &= attempt(row, "endUndoRedoStep", [&] { core.endUndoRedoStep(false); });
        return clean;
    }
    case kProgression: {
        progressionCrossed = false;
        // Now and then many steps: reports faster than the callbacks, beside the process thread's saves.
        const int steps = std::uniform_int_distribution<int>(0, 7)(worker.random) == 0 ? 100 : 10;
        Watchdog::step("pushProgression");
        if (!attempt(row, "pushProgression", [&] { core.pushProgression(steps, "soak"); }))
            return false;
        bool clean = true;
        for (int step = 0; step < steps; ++step) {
            Watchdog::step("stepProgression");
            clean &= attempt(row, "stepProgression", [&] { core.stepProgression(1); });
        }
        Watchdog::step("popProgression");
        clean &= attempt(row, "popProgression", [&] { core.popProgression(); });
        return clean;
    }
    case kSecondSession: {
        worker.flip = !worker.flip;
        Watchdog::step("2nd session's setModuleProperty");
        CallbackScope scope(worker, row, InCallback::kUseFirst);
        return attempt(row, "2nd session's setModuleProperty", [&] {
            soak.second.setModuleProperty("Core", "InteractiveMode", worker.flip ? "True" : "False");
        });
    }
    case kEditMakingNode:
        return editWithCallback(worker, row, InCallback::kMakeNode);
    case kUndoCrossing: {
        // The undo holds the session while its callbacks wait for the other one, whose saves and
        // edits (from callbacks of this session's calls) may wait for this one: circles are refused.
        Watchdog::step("undo, callback uses the 2nd session");
        CallbackScope scope(worker, row, InCallback::kUseSecond);
        return attempt(row, "undo", [&] { core.undo(1); });
    }
    case kStop:
        Watchdog::step("stopProcess");
        return attempt(row, "stopProcess", [&] { core.stopProcess(); });
    case kHostStepStoppedInJobs: {
        // The host stops its own step, then changes in jobs. parallelFinish raises no stop: a stop a
        // job decided reaches the host from its next call with a step, else from the step's end, which
        // raises only a stop that no call of the host's own raised, whatever loads and resets came
        // between.
        OwnNodes own(worker);
        const std::vector<unsigned> nodes = own.pickDistinct(4);
        if (nodes.size() < 2)
            return false;
        Watchdog::step("waiting for the host steps (the soak's own lock)");
        const std::unique_lock<std::shared_mutex> hostSteps(soak.hostSteps);
        const std::string stepName = "soak stopped " + std::to_string(worker.index);
        Watchdog::step("startUndoRedoStep (to be stopped)");
        if (!attempt(row, "startUndoRedoStep", [&] { core.startUndoRedoStep(stepName.c_str(), ""); }))
            return false;
        // A call of the host's own raised the step's stop to it (another thread's stop came first).
        bool told = false;
        bool clean = own.change(row, nodes.front(), "setProperty in the step", &told);
        if (told)
            ++tally.stops.toldByDecidingCall;
        clean &= attempt(row, "stopProcess", [&] { core.stopProcess(); });
        std::vector<StepJob> jobs;
        for (std::size_t index = 1; index < nodes.size(); ++index)
            jobs.push_back({&soak, row, nodes[index], std::to_string(worker.random() % 1000), false, {}});
        void* group = nullptr;
        Watchdog::step("parallelFinish of a stopped step's jobs");
        Ended finished;
        if (attempt(row, "parallelStart",
                    [&] { group = core.parallelStart(false, "soak stopped", static_cast<int>(jobs.size())); })) {
            for (StepJob& job : jobs)
                clean &= attempt(row, "parallelAddJob", [&] { core.parallelAddJob(group, &runStepJob, &job); });
            finished = endOf(row, "parallelFinish", [&] { core.parallelFinish(group); });
        }
        if (finished.interrupted) {
            note(row, "parallelFinish",
                 "raised a stop; a job's stop reaches the host from its next call with a step, or its step's end");
            // The library took it as told: the end is judged so, and the fault told once.
            told = true;
        }
        bool jobStopped = false;
        for (const StepJob& job : jobs) {
            if (!job.interrupted)
                continue;
            jobStopped = true;
            if (job.message != stepName + kStoppedTail)
                note(row, "setProperty in a job of the step",
                     "raised \"" + job.message + "\" in step \"" + stepName + "\"");
        }
        const bool decidedInJob = jobStopped && !told;
        if (decidedInJob)
            ++tally.stops.stoppedInJobs;
        // Now and then the host's next call with a step, which raises the job's stop before its work.
        if (decidedInJob && worker.random() % 2 == 0) {
            Watchdog::step("setProperty after a job's stop");
            bool stopped = false;
            const bool changed = own.change(row, nodes.front(), "setProperty after a job's stop", &stopped);
            if (stopped)
                ++tally.stops.toldByNextCall;
            else
                note(row, "setProperty after a job's stop",
                     changed ? "returned normally in a step that a job of its work had stopped"
                             : "raised no stop in a step that a job of its work had stopped");
            told = stopped;
        }
        Watchdog::step("endUndoRedoStep of a stopped step");
        const Ended ended = endOf(row, "endUndoRedoStep", [&] { core.endUndoRedoStep(false); });
        // Without a job's stop the end may still raise one that a callback's call decided on this thread.
        if (ended.interrupted && told)
            note(row, "endUndoRedoStep", "raised the stop that a call of the host had raised already");
        else if (ended.interrupted)
            ++tally.stops.toldByEnd;
        else if (ended.returned && decidedInJob && !told)
            note(row, "endUndoRedoStep", "returned without the stop that a job of its work raised");
        return clean && finished.returned && ended.returned;
    }
    case kPrivateProgression:
        return stepPrivateProgression(worker);
    case kSharedStepping:
    case kProgressCallback:
    case kNewNodes:
    case kRowCount:
        break;
    }
    return true;
}

// The steps of the stepper's progression: a percent each, when no other progression is attached.
constexpr int kSharedSteps = 100;

// Steps the first session's shared progression: the top of the stack every thread pushes on, which
// the host progressions' threads and the jobs of the progress callbacks' groups step too, so that
// their reports and the stepper's go to one root while the callbacks (its own among them) run groups.
// It pushes a progression of its own, which the others' go on and come off again, and pops it.
void stepShared(Soak& soak)
{
    currentRow = kSharedStepping;
    while (Clock::now() < soak.end) {
        ++tally.runs[kSharedStepping];
        Watchdog::step("pushProgression (shared)");
        if (!attempt(kSharedStepping, "pushProgression", [&] { soak.core.pushProgression(kSharedSteps, "shared"); }))
            continue;
        bool clean = true;
        for (int step = 0; step < kSharedSteps && Clock::now() < soak.end; ++step) {
            Watchdog::step("stepProgression (shared)");
            clean &= attempt(kSharedStepping, "stepProgression", [&] { soak.core.stepProgression(1); });
        }
        Watchdog::step("popProgression (shared)");
        clean &= attempt(kSharedStepping, "popProgression", [&] { soak.core.popProgression(); });
        if (clean)
            ++tally.clean[kSharedStepping];
    }
    Watchdog::step("done");
}

void work(Worker& worker)
{
    Soak& soak = *worker.soak;
    if (worker.index == 0) {
        Watchdog::step("setCurrentThreadAsProcessThread");
        attempt(kProgression, "setCurrentThreadAsProcessThread", [&] { soak.core.setCurrentThreadAsProcessThread(); });
    }
    while (Clock::now() < soak.end) {
        const Row row = pickRow(worker.random);
        currentRow = row;
        ++tally.runs[row];
        if (runRow(worker, row))
            ++tally.clean[row];
    }
    if (worker.privateProgress) {
        PrivateProgress& own = *worker.privateProgress;
        Watchdog::step("removing the private session's progress callbacks");
        if (own.callbackId != 0) {
            attempt(kPrivateProgression, "removeProgressChangedCallback (private session)",
                    [&] { own.session.removeProgressChangedCallback(own.callbackId); });
        }
        if (own.startId != 0) {
            attempt(kPrivateProgression, "removeProgressStepStartCallback (private session)",
                    [&] { own.session.removeProgressStepStartCallback(own.startId); });
        }
        if (own.finishedId != 0) {
            attempt(kPrivateProgression, "removeProgressStepFinishedCallback (private session)",
                    [&] { own.session.removeProgressStepFinishedCallback(own.finishedId); });
        }
    }
    Watchdog::step("done");
}

// Each one fails the run.
std::uint64_t reportsOutsideGuard()
{
    std::uint64_t outside = 0;
    for (const Tally::RoadCounts& counts : tally.roads)
        outside += counts.outside.load();
    return outside;
}

void printTally()
{
    std::printf("\n%-42s %10s %10s\n", "row", "runs", "clean");
    std::lock_guard<std::mutex> lock(tally.mutex);
    for (int row = 0; row < kRowCount; ++row) {
        std::printf("%-42s %10llu %10llu\n", kRows[row].name, static_cast<unsigned long long>(tally.runs[row].load()),
                    static_cast<unsigned long long>(tally.clean[row].load()));
        for (const auto& [key, count] : tally.messages) {
            if (key.first == row)
                std::printf("    %8llu x %s\n", static_cast<unsigned long long>(count), key.second.c_str());
        }
    }
    std::printf("%-42s %10llu\n", "(reports inside their callback's guard)",
                static_cast<unsigned long long>(reportsInsideCallback.load()));

    const auto line = [](const char* what, const std::atomic<std::uint64_t>& count) {
        std::printf("%-42s %10llu\n", what, static_cast<unsigned long long>(count.load()));
    };
    std::printf("\nstops of the host steps stopped in jobs\n");
    line("  told by the host's call that decided it", tally.stops.toldByDecidingCall);
    line("  decided in a job", tally.stops.stoppedInJobs);
    line("    told by the host's next call", tally.stops.toldByNextCall);
    line("  told by the step's end", tally.stops.toldByEnd);

    std::printf("\n%-42s %10s %10s %10s %10s\n", "private progress callbacks, by road", "groups", "inside",
                "outside", "jobs here");
    for (int road = 0; road < kRoadCount; ++road) {
        const Tally::RoadCounts& counts = tally.roads[static_cast<std::size_t>(road)];
        std::printf("  %-40s %10llu %10llu %10llu %10llu\n", kRoadNames[road],
                    static_cast<unsigned long long>(counts.groups.load()),
                    static_cast<unsigned long long>(counts.inside.load()),
                    static_cast<unsigned long long>(counts.outside.load()),
                    static_cast<unsigned long long>(counts.jobsOnCallbackThread.load()));
    }
    std::printf("%-42s %10llu\n", "(own work's reports outside the guard)",
                static_cast<unsigned long long>(reportsOutsideGuard()));
}

// Once the threads have left: the order of each session's progress events, the private sessions
// together. Returns the events out of order, each of which fails the run.
std::uint64_t printDeliveryOrder(Soak& soak, std::vector<Worker>& workers)
{
    DeliveryOrder::Figures privateSessions;
    int privateCount = 0;
    for (Worker& worker : workers) {
        if (worker.privateProgress) {
            privateSessions.add(worker.privateProgress->order.read());
            ++privateCount;
        }
    }
    const std::string privateName = "private sessions (" + std::to_string(privateCount) + ")";
    const std::pair<std::string, DeliveryOrder::Figures> sessions[] = {
        {"1st session", soak.firstOrder.read()},
        {"2nd session", soak.secondOrder.read()},
        {privateName, privateSessions},
    };
    std::printf("\n%-30s %10s %10s %12s %10s %12s %12s\n", "progress events, in delivery", "roots", "percents",
                "going back", "(to seen)", "root inside", "outside");
    DeliveryOrder::Figures all;
    for (const auto& [name, figures] : sessions) {
        std::printf("  %-28s %10llu %10llu %12llu %10llu %12llu %12llu\n", name.c_str(),
                    static_cast<unsigned long long>(figures.roots), static_cast<unsigned long long>(figures.percents),
                    static_cast<unsigned long long>(figures.back), static_cast<unsigned long long>(figures.backToSeen),
                    static_cast<unsigned long long>(figures.startsInRoot),
                    static_cast<unsigned long long>(figures.outsideRoot));
        all.add(figures);
    }
    std::printf("%-42s %10llu\n", "(percents going back inside a root)", static_cast<unsigned long long>(all.back));
    if (all.back > 0)
        std::printf("FAILED: %llu percents went back inside a root (1st session %llu, 2nd %llu, private %llu); %llu "
                    "of them to a percent the root had delivered already (made going back), the others delivered "
                    "after later reports (the first ones printed as \"out of order\" above)\n",
                    static_cast<unsigned long long>(all.back),
                    static_cast<unsigned long long>(sessions[0].second.back),
                    static_cast<unsigned long long>(sessions[1].second.back),
                    static_cast<unsigned long long>(sessions[2].second.back),
                    static_cast<unsigned long long>(all.backToSeen));
    if (all.startsInRoot + all.outsideRoot > 0)
        std::printf("FAILED: %llu roots started before the root before them had finished, %llu percents or "
                    "finished events came outside every root\n",
                    static_cast<unsigned long long>(all.startsInRoot), static_cast<unsigned long long>(all.outsideRoot));
    return all.outOfOrder();
}

// Prints the counts so far when the threads are still running at the given time: the watchdog ends
// the program without them.
class LateReport
{
public:
    explicit LateReport(Clock::time_point when)
        : reporter([this, when] {
              std::unique_lock<std::mutex> lock(mutex);
              if (changed.wait_until(lock, when, [this] { return done; }))
                  return;
              std::printf("\nthe threads are still running; the counts so far:\n");
              printTally();
              std::fflush(stdout);
          })
    {
    }
    LateReport(const LateReport&) = delete;
    LateReport& operator=(const LateReport&) = delete;
    ~LateReport()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        changed.notify_all();
        reporter.join();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::thread reporter;
};

int soakSession(CoreInterface& core, unsigned seconds, int threads, std::uint64_t seed)
{
    // The second session edits its core settings: the Scene module joined the first one only.
    Soak soak(core, Halvo::CoreI::createCoreInterface());
    soak.second.toggleUndoRedo();
    Halvo::Common::bindSession(core.session());
    // Quiet consoles: the calls' log lines would drown the report; errors and warnings still show.
    for (CoreInterface* session : {&soak.core, &soak.second}) {
        session->configureInterfaceLogger(false, false, false);
        session->removeConsoleVerbose(Halvo::CoreI::Verbose::INFO);
    }
    soak.folder = text(core.getTempDirectory());
    soak.secondFolder = text(soak.second.getTempDirectory());
    soak.nodesPerThread = kNodes / static_cast<unsigned>(threads);

    std::vector<Worker> workers;
    soak.workers = &workers;
    for (int index = 0; index < threads; ++index)
        workers.push_back(Worker{&soak, index, std::mt19937_64(seed + static_cast<std::uint64_t>(index)), {}});
    {
        // Made before undo goes on, so that no undo takes them all at once; dealt out in turn.
        Watchdog setup("making the nodes", kGrace);
        setup.start("setup", [&] {
            Watchdog::step("createEntity");
            soak.owners.lock();
            for (unsigned index = 0; index < kNodes; ++index) {
                const unsigned id = core.createEntity(Node::kType);
                const int owner = static_cast<int>(index % static_cast<unsigned>(threads));
                soak.owners.take(id, owner);
                workers[static_cast<std::size_t>(owner)].mine.push_back(id);
            }
            soak.owners.unlock();
        });
        setup.join();
    }
    core.toggleUndoRedo();
    if (text(core.getModuleProperty("Core", "EnableUndoRedo")) != "True") {
        std::fprintf(stderr, "undo did not go on\n");
        return 2;
    }

    const unsigned changedId = core.addAfterEntityPropertyChangedCallback(&afterEntityPropertyChanged, &soak);
    // The start and the finished first, so that the order's record sees every root whole.
    const unsigned startId = core.addProgressStepStartCallback(&orderStarted, &soak.firstOrder);
    const unsigned finishedId = core.addProgressStepFinishedCallback(&orderFinished, &soak.firstOrder);
    const unsigned progressId = core.addProgressChangedCallback(&progressChanged, &soak);
    const unsigned stackId = core.addUndoRedoStackChangedCallback(&undoRedoStackChanged, &soak);
    const unsigned secondId =
        soak.second.addAfterModulePropertyChangedCallback(&afterSecondModulePropertyChanged, &soak);
    const unsigned secondStartId = soak.second.addProgressStepStartCallback(&orderStarted, &soak.secondOrder);
    const unsigned secondFinishedId = soak.second.addProgressStepFinishedCallback(&orderFinished, &soak.secondOrder);
    const unsigned secondProgressId = soak.second.addProgressChangedCallback(&secondProgressChanged, &soak);
    soak.going = true;
    const Clock::time_point start = Clock::now();
    soak.end = start + std::chrono::seconds(seconds);
    {
        LateReport late(soak.end + kGrace / 2);
        Watchdog row("soak", std::chrono::seconds(seconds) + kGrace);
        for (Worker& worker : workers)
            row.start("soak " + std::to_string(worker.index), [&worker] { work(worker); });
        row.start("shared stepper", [&soak] { stepShared(soak); });
        row.join();
    }
    soak.going = false;
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    core.removeAfterEntityPropertyChangedCallback(changedId);
    core.removeProgressChangedCallback(progressId);
    core.removeProgressStepStartCallback(startId);
    core.removeProgressStepFinishedCallback(finishedId);
    core.removeUndoRedoStackChangedCallback(stackId);
    soak.second.removeAfterModulePropertyChangedCallback(secondId);
    soak.second.removeProgressChangedCallback(secondProgressId);
    soak.second.removeProgressStepStartCallback(secondStartId);
    soak.second.removeProgressStepFinishedCallback(secondFinishedId);
    Halvo::Common::bindSession(core.session());

    printTally();
    std::printf("\n%.1f s; %llu nodes at the end; undo %s; seed %llu\n", took,
                static_cast<unsigned long long>(core.getEntitiesByType(Node::kType, false).count),
                text(core.getModuleProperty("Core", "EnableUndoRedo")) == "True" ? "on" : "off",
                static_cast<unsigned long long>(seed));
    const std::uint64_t outOfOrder = printDeliveryOrder(soak, workers);
    const std::uint64_t unexpected = tally.unexpected.load();
    const std::uint64_t outside = reportsOutsideGuard();
    if (unexpected > 0)
        std::printf("FAILED: %llu unexpected messages (marked UNEXPECTED above)\n",
                    static_cast<unsigned long long>(unexpected));
    if (outside > 0)
        std::printf("FAILED: %llu reports of a callback's own work outside its guard\n",
                    static_cast<unsigned long long>(outside));
    if (unexpected > 0 || outside > 0 || outOfOrder > 0)
        return 1;
    std::printf("passed: every message raised was an expected one, every report of a callback's own work "
                "came inside it, and every session's progress events in the order they were made\n");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    return Halvo::Testing::runSoak(argc, argv, "reentrancy soak", 120, 1, soakSession);
}
