// A soak that checks what a session keeps against a model of it (scripts/test.sh runs it after the
// reentrancy soak). Worker threads create, change, delete and list entities of their own, some of
// their changes with callbacks that read back, list, or cross into a second session, and some calls
// of the second session (changes, undos) with callbacks that change and save the first; a script
// thread works in host steps (partly through job groups) while a stopper asks it to stop every few
// milliseconds; a saver saves and history readers read the stacks; a replacer now and then holds
// the threads with entities between two of their calls (the script inside its step too), and saves,
// loads an earlier save or resets the session, until a fifth of the run before its end. Every call
// that returned normally is read back against its thread's model at once. A stopped call of a
// worker must leave its entities as they were before it, a stopped step of the script as they were
// when the step opened, a refused call as they were; a load or reset replaces every model by what
// it leaves (the saved models, or none), and no rollback of a step opened before it may touch that.
// A stop of the script's step reaches the script once: from its own call that decided it, or, when
// a job decided it (parallelFinish raises none), from its next call with a step, else from the
// step's end, which raises a stop no call of the script's own has told and nothing else. At the
// end, undoing everything must give back the state where the history last began (after setup, a
// load or a reset), redoing it and a save and load the end state. Those checks must compare
// something: the end state holds entities, and the history at least a step for each host step the
// script committed since it began (undo stays on, and nothing but a load or reset clears it), so
// the last fifth of the run, free of replacements, is walked whole. Faults are printed and counted,
// never thrown; a watchdog names the threads that stop moving. The seed makes each thread's choices
// the same from run to run.
//
//     halvo_model_soak [seconds=45] [threads=16] [seed]

#include <algorithm>
#include <array>
#include <atomic>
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
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "HalvoCore/interface/CoreInterface.h"
#include "bench/BenchTemporaryRoot.h"
#include "bench/SoakMain.h"
#include "common/Session.h"
#include "interface/SceneInterfaceSupport.h"
#include "support/InterfaceText.h"
#include "support/Watchdog.h"

namespace {

using Halvo::CoreI::CoreInterface;
using Halvo::Testing::endsWith;
using Halvo::Testing::expectedMessage;
using Halvo::Testing::kStoppedTail;
using Halvo::Testing::listOf;
using Halvo::Testing::Node;
using Halvo::Testing::text;
using Halvo::Testing::textsIn;
using Halvo::Testing::vectorOf;
using Halvo::Testing::Watchdog;
using Clock = std::chrono::steady_clock;

// The threads besides the workers: the script, the stopper, the saver, two history readers and the
// replacer.
constexpr int kOtherThreads = 6;
// Nodes each thread starts with, and the bounds its creates and deletes keep it within: few nodes
// and frequent deletes, so that new nodes take ids freed a moment before.
constexpr std::size_t kStartNodes = 12;
constexpr std::size_t kFewestNodes = 4;
constexpr std::size_t kMostNodes = 24;
// How long the watchdog waits past the soak's length before it calls the threads stuck.
constexpr std::chrono::seconds kGrace{120};
// Pacing of the stopper and the saver: how often they act, not a wait for another thread.
constexpr std::chrono::milliseconds kStopPace{2};
constexpr std::chrono::milliseconds kSavePace{50};
constexpr std::chrono::milliseconds kReplacePace{300};
// Faults and differences printed in full; the rest are counted.
constexpr std::size_t kShown = 12;

// What the model keeps of a node, and a node's values when made.
constexpr std::array<const char*, 3> kProperties = {"Name", "Count", "Visible"};
using Values = std::array<std::string, kProperties.size()>;
using Model = std::map<unsigned, Values>;
const Values kNewNode = {"", "0", "True"};
// What getProperties gives for an id that names no entity: no value of the model.
const std::string kMissing = "<no such entity>";

// A whole state: every public entity's id, type and property values.
struct Entry
{
    unsigned type = 0;
    std::map<std::string, std::string> properties;
};
using Snapshot = std::map<unsigned, Entry>;

// ---------------------------------------------------------------------------------------------------
// Faults and counts.

// Everything the soak found wrong; the first ones are printed as they are found, and those of the end
// checks whatever came before.
class Faults
{
public:
    void add(const std::string& what, bool shownAlways = false)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (++found <= 2 * kShown || shownAlways) {
            std::fprintf(stderr, "FAULT: %s\n", what.c_str());
            std::fflush(stderr);
        }
    }
    std::uint64_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return found;
    }

private:
    std::mutex mutex;
    std::uint64_t found = 0;
};

Faults faults;

struct Counters
{
    std::atomic<std::uint64_t> calls{0};
    std::atomic<std::uint64_t> checked{0};
    std::atomic<std::uint64_t> stopsRequested{0};
    std::atomic<std::uint64_t> ownStops{0};
    std::atomic<std::uint64_t> stoppedCalls{0};
    std::atomic<std::uint64_t> stoppedSteps{0};
    std::atomic<std::uint64_t> hostSteps{0};
    std::atomic<std::uint64_t> idsReused{0};
    std::atomic<std::uint64_t> stoppedInJobs{0};
    std::atomic<std::uint64_t> toldByDecidingCall{0};
    std::atomic<std::uint64_t> toldByNextCall{0};
    std::atomic<std::uint64_t> toldByEnd{0};
    std::atomic<std::uint64_t> loads{0};
    std::atomic<std::uint64_t> resets{0};
    std::atomic<std::uint64_t> replacedSteps{0};
    std::atomic<std::uint64_t> stoppedReplacedSteps{0};
    std::atomic<std::uint64_t> saves{0};
    std::atomic<std::uint64_t> historyReads{0};
    std::mutex mutex;
    // "call: message" -> count, numbers in the message written '#'.
    std::map<std::string, std::uint64_t> messages;
};

Counters counters;

// The message with its numbers written '#' and a circle's threads left out: one line per kind.
std::string messageKind(const std::string& message)
{
    const std::string circle = " would close a circle of waiting threads (";
    const std::size_t cut = message.find(circle);
    const std::string kept = cut == std::string::npos ? message : message.substr(0, cut + circle.size()) + "...)";
    std::string kind;
    for (const char c : kept) {
        const bool digit = c >= '0' && c <= '9';
        if (!digit)
            kind += c;
        else if (kind.empty() || kind.back() != '#')
            kind += '#';
    }
    return kind;
}

enum class Ending
{
    kReturned,
    kStopped,
    kRefused,
};

// How a call ended, and what it raised.
struct Outcome
{
    Ending ending = Ending::kReturned;
    std::string message;

    bool returned() const { return ending == Ending::kReturned; }
    bool stopped() const { return ending == Ending::kStopped; }
};

Outcome settleMessage(const std::string& call, const std::string& message, bool interrupted)
{
    const bool stop = endsWith(message, kStoppedTail);
    if (stop != interrupted)
        faults.add(call + " raised \"" + message + "\" as " + (interrupted ? "an InterruptException" : "an Exception"));
    const bool expected = expectedMessage(message);
    {
        std::lock_guard<std::mutex> lock(counters.mutex);
        ++counters.messages[(expected ? "" : "UNEXPECTED ") + call + ": " + messageKind(message)];
    }
    if (!expected)
        faults.add(call + " raised \"" + message + "\", which the library does not raise by design");
    return {stop ? Ending::kStopped : Ending::kRefused, message};
}

// Runs one call of the interface; nothing leaves (callbacks and jobs call it too).
template <typename Call>
Outcome attempt(const std::string& call, Call&& body)
{
    ++counters.calls;
    try {
        body();
        return {};
    } catch (const Halvo::CoreI::InterruptException& error) {
        return settleMessage(call, text(error.message), true);
    } catch (const Halvo::CoreI::Exception& error) {
        return settleMessage(call, text(error.message), false);
    } catch (const std::exception& error) {
        faults.add(call + " raised std::exception: " + error.what());
    } catch (...) {
        faults.add(call + " raised an exception of an unknown type");
    }
    return {Ending::kRefused, "(not an interface exception)"};
}

// ---------------------------------------------------------------------------------------------------
// Which thread holds which id.

// Tells when a new entity takes an id that another thread still holds, or a stop puts back an entity
// under an id another thread's new entity took meanwhile: the rollback would then take that thread's
// entity. Never held across a call of the library.
class IdBook
{
public:
    // A create of the thread returned the id.
    void taken(unsigned id, int thread)
    {
        std::lock_guard<std::mutex> lock(mutex);
        bool reused = freed.erase(id) != 0;
        const auto held = holders.find(id);
        if (held != holders.end()) {
            if (held->second.leaving)
                reused = true;
            else
                faults.add("a new entity of " + name(thread) + " got id " + std::to_string(id) + ", which " +
                           name(held->second.thread) + " still holds");
        }
        if (reused)
            ++counters.idsReused;
        holders[id] = {thread, false};
    }
    // The thread is about to delete the ids.
    void leaving(const std::vector<unsigned>& ids, int thread)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const unsigned id : ids) {
            const auto held = holders.find(id);
            if (held != holders.end() && held->second.thread == thread)
                held->second.leaving = true;
        }
    }
    // Its delete returned, or a rollback removed its entities: the ids are free.
    void left(const std::vector<unsigned>& ids, int thread)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const unsigned id : ids) {
            const auto held = holders.find(id);
            if (held != holders.end() && held->second.thread == thread)
                holders.erase(held);
            freed.insert(id);
        }
    }
    // The entities are the thread's again: its delete did not go through, or a rollback put them back.
    void back(const std::vector<unsigned>& ids, int thread, const std::string& why)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const unsigned id : ids) {
            const auto held = holders.find(id);
            if (held != holders.end() && held->second.thread != thread)
                faults.add(why + " put entity " + std::to_string(id) + " of " + name(thread) + " back, but " +
                           name(held->second.thread) + "'s new entity took the id meanwhile");
            freed.erase(id);
            holders[id] = {thread, false};
        }
    }
    // The thread's model gave the id up (a fault was told).
    void dropped(unsigned id, int thread)
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto held = holders.find(id);
        if (held != holders.end() && held->second.thread == thread)
            holders.erase(held);
    }

    void setScript(int thread) { script = thread; }

    // A load or reset replaced every entity: the ids are held as the models given hold them.
    void replaced(const std::vector<std::pair<int, std::vector<unsigned>>>& held)
    {
        std::lock_guard<std::mutex> lock(mutex);
        holders.clear();
        freed.clear();
        for (const auto& [thread, ids] : held) {
            for (const unsigned id : ids)
                holders[id] = {thread, false};
        }
    }

private:
    struct Holder
    {
        int thread;
        bool leaving;
    };

    std::string name(int thread) const
    {
        return thread == script ? std::string("the script") : "worker " + std::to_string(thread);
    }

    std::mutex mutex;
    std::unordered_map<unsigned, Holder> holders;
    std::unordered_set<unsigned> freed;
    int script = -1;
};

// ---------------------------------------------------------------------------------------------------
// The threads with entities of their own.

// Holds the threads with entities of their own between two of their calls, so that a load or a reset
// replaces a state their models know: one holder at a time. A thread with entities that asks to hold
// the others waits at its point while another holder is at work. The held threads wait outside every
// call of the library, so the holder's calls never wait for them.
class Pause
{
public:
    void setActors(int count) { actors = count; }

    // A thread with entities, between two calls: waits while a holder holds.
    void point()
    {
        std::unique_lock<std::mutex> lock(mutex);
        waitWhileHeld(lock);
    }
    // It has left for good.
    void leave()
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++left;
        changed.notify_all();
    }
    // Holds the others: returns once each of them waits at a point or has left.
    void hold(bool byActor)
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (holding) {
            if (byActor)
                waitWhileHeld(lock);
            else
                changed.wait(lock, [this] { return !holding; });
        }
        holding = true;
        const int others = actors - (byActor ? 1 : 0);
        changed.wait(lock, [&] { return waiting + left >= others; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        holding = false;
        changed.notify_all();
    }

private:
    void waitWhileHeld(std::unique_lock<std::mutex>& lock)
    {
        if (!holding)
            return;
        ++waiting;
        changed.notify_all();
        changed.wait(lock, [this] { return !holding; });
        --waiting;
    }

    std::mutex mutex;
    std::condition_variable changed;
    int actors = 0;
    int waiting = 0;
    int left = 0;
    bool holding = false;
};

struct Actor;

struct Soak
{
    Soak(CoreInterface core, CoreInterface second) : core(core), second(second) {}

    CoreInterface core;
    CoreInterface second;
    std::string folder;
    std::string secondFolder;
    Clock::time_point end;
    IdBook ids;
    Pause pause;
    std::vector<Actor>* actors = nullptr;
    // Raised before and after each call that may empty the history (odd while one runs), so that a
    // reader of the stacks tells a clear from a stack that shrank.
    std::atomic<std::uint64_t> clears{0};
    // The replacer's last load or reset comes before this: the end checks then walk the history of
    // the run's last fifth.
    Clock::time_point replacingEnds;
    // The state where the history began last, which undoing everything gives back, how often and when
    // it began again, and the host steps the script committed since (each one a step of the history);
    // written under a hold, or by the script.
    Snapshot base;
    std::uint64_t rebases = 0;
    Clock::time_point baseAt;
    std::string baseAfter = "the setup";
    std::uint64_t committedSinceBase = 0;
};

// A thread with entities of its own and its model of them: a worker, or the script.
struct Actor
{
    Actor(Soak* soak, int index, std::string name, std::uint64_t seed)
        : soak(soak), index(index), name(std::move(name)), random(seed)
    {
    }

    Soak* soak;
    int index;
    std::string name;
    std::mt19937_64 random;
    Model model;
    // The call that last changed each node, for the report of a difference.
    std::map<unsigned, std::string> lastCall;
    bool flip = false;
    // The script's open host step: a stop of one of its calls stops the step, rolled back at its end.
    bool inStep = false;
    std::string stepName;
    bool stepStopped = false;
    // A call of the script's own (not a job's) raised that stop: the step's end raises nothing more.
    bool stepStopTold = false;
    // A load or reset came while the step was open: its end rolls nothing back.
    bool stepReplaced = false;
};

int uniform(Actor& actor, int low, int high)
{
    return std::uniform_int_distribution<int>(low, high)(actor.random);
}

std::vector<unsigned> idsOf(const Model& model)
{
    std::vector<unsigned> ids;
    for (const auto& entry : model)
        ids.push_back(entry.first);
    return ids;
}

// Up to count distinct nodes of the actor.
std::vector<unsigned> pickNodes(Actor& actor, std::size_t count)
{
    const std::vector<unsigned> all = idsOf(actor.model);
    std::vector<unsigned> picked;
    std::sample(all.begin(), all.end(), std::back_inserter(picked), count, actor.random);
    std::shuffle(picked.begin(), picked.end(), actor.random);
    return picked;
}

// A change of one modelled property to a value it does not have: every change fires its event.
struct Change
{
    unsigned id = 0;
    std::size_t property = 0;
    std::string value;
};

Change planChange(Actor& actor, unsigned id)
{
    Change change{id, static_cast<std::size_t>(uniform(actor, 0, static_cast<int>(kProperties.size()) - 1)), {}};
    const std::string& current = actor.model[id][change.property];
    do {
        switch (change.property) {
        case 0:
            change.value = "n" + std::to_string(uniform(actor, 0, 99999));
            break;
        case 1:
            change.value = std::to_string(uniform(actor, -9999, 9999));
            break;
        default:
            change.value = current == "True" ? "False" : "True";
            break;
        }
    } while (change.value == current);
    return change;
}

// One change per node, on distinct nodes.
std::vector<Change> planChanges(Actor& actor, std::size_t count)
{
    std::vector<Change> changes;
    for (const unsigned id : pickNodes(actor, count))
        changes.push_back(planChange(actor, id));
    return changes;
}

// The call as the report names it: in the script's step, by the step.
std::string callName(const Actor& actor, const std::string& call)
{
    return actor.inStep ? call + " in step \"" + actor.stepName + "\"" : call;
}

void apply(Actor& actor, const std::vector<Change>& changes, const std::string& call)
{
    for (const Change& change : changes) {
        const auto found = actor.model.find(change.id);
        if (found == actor.model.end())
            continue;
        found->second[change.property] = change.value;
        actor.lastCall[change.id] = callName(actor, call);
    }
}

// Reads the modelled properties of the ids back and compares them with the model. A difference is a
// fault; the model then takes what was read, so that each fault is told once.
void check(Actor& actor, const std::vector<unsigned>& ids, const std::string& after)
{
    if (ids.empty())
        return;
    std::array<std::vector<std::string>, kProperties.size()> read;
    for (std::size_t property = 0; property < kProperties.size(); ++property) {
        Watchdog::step("getProperties (reading back)");
        const Outcome outcome = attempt("getProperties (reading back)", [&] {
            read[property] = textsIn(actor.soak->core.getProperties(listOf(ids), kProperties[property], kMissing));
        });
        if (!outcome.returned() || read[property].size() != ids.size()) {
            faults.add(actor.name + " could not read its nodes back after " + after + ": " + outcome.message);
            return;
        }
    }
    ++counters.checked;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto found = actor.model.find(ids[i]);
        if (found == actor.model.end())
            continue;
        const std::string where = actor.name + ", after " + after + ": entity " + std::to_string(ids[i]);
        if (read[0][i] == kMissing) {
            faults.add(where + " is gone");
            actor.soak->ids.dropped(ids[i], actor.index);
            actor.model.erase(found);
            continue;
        }
        for (std::size_t property = 0; property < kProperties.size(); ++property) {
            if (read[property][i] == found->second[property])
                continue;
            faults.add(where + " " + kProperties[property] + ": expected \"" + found->second[property] +
                       "\", found \"" + read[property][i] + "\"");
            found->second[property] = read[property][i];
        }
    }
}

// After a call on the actor's nodes. A worker's stopped call was rolled back at its own end; a
// stopped call of the script stops its step, which its end rolls back (checked there). A stop the
// script's own call raised has reached the script; one a job raised has not, until its next call.
void settle(Actor& actor, const Outcome& outcome, const std::vector<unsigned>& ids, const std::string& call,
            bool inJob = false)
{
    if (outcome.stopped()) {
        if (actor.inStep) {
            if (outcome.message != actor.stepName + kStoppedTail)
                faults.add("the script's " + call + " in step \"" + actor.stepName + "\" raised \"" + outcome.message +
                           "\"");
            if (!inJob && !actor.stepStopTold) {
                ++(actor.stepStopped ? counters.toldByNextCall : counters.toldByDecidingCall);
                actor.stepStopTold = true;
            }
            actor.stepStopped = true;
            return;
        }
        ++counters.stoppedCalls;
    }
    if (actor.inStep && actor.stepStopped)
        return;
    check(actor, ids, call + (outcome.returned() ? "" : " that raised \"" + outcome.message + "\""));
}

// ---------------------------------------------------------------------------------------------------
// Callbacks.

// What the event callbacks do for the thread whose call fires them: once, at the first event, which is
// the call's own first change (the changes always change a value).
enum class InCallback
{
    kNothing,
    // Reads the changed property back: the new value.
    kReadBack,
    // Lists the nodes: every node of the thread is there.
    kList,
    // Reads, changes and saves the second session.
    kUseSecond,
    // In the second session's callback: lists and changes a node of the thread in the first.
    kChangeFirst,
};

// How the report names a call's callback, by InCallback.
const char* const kCallbackNames[] = {"", ", callback reads back", ", callback lists",
                                      ", callback uses the 2nd session", ", callback changes the 1st session"};

struct CallbackContext
{
    InCallback what = InCallback::kNothing;
    Actor* actor = nullptr;
    Change change;
};

thread_local CallbackContext callbackContext;

class CallbackScope
{
public:
    CallbackScope(Actor& actor, InCallback what, const Change& change) { callbackContext = {what, &actor, change}; }
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;
    ~CallbackScope() { callbackContext = {}; }
};

// Lists the nodes of the first session; every node the actor holds must be listed.
void listAndCheck(Actor& actor, const std::string& call)
{
    std::vector<unsigned> listed;
    Watchdog::step("getEntitiesByType");
    const Outcome outcome =
        attempt(call, [&] { listed = vectorOf(actor.soak->core.getEntitiesByType(Node::kType, false)); });
    if (!outcome.returned())
        return;
    ++counters.checked;
    std::sort(listed.begin(), listed.end());
    std::vector<unsigned> missing;
    for (const auto& entry : actor.model) {
        if (!std::binary_search(listed.begin(), listed.end(), entry.first))
            missing.push_back(entry.first);
    }
    if (missing.empty())
        return;
    std::string ids;
    for (const unsigned id : missing)
        ids += " " + std::to_string(id);
    faults.add(actor.name + ": " + call + " left out nodes it holds:" + ids);
    check(actor, missing, call);
}

void readBack(const CallbackContext& context, unsigned entity, const std::string& property)
{
    const Change& change = context.change;
    if (entity != change.id || property != kProperties[change.property])
        return;
    std::string value;
    Watchdog::step("getProperty in AfterEntityPropertyChanged");
    const Outcome outcome = attempt("getProperty in the callback", [&] {
        value = text(context.actor->soak->core.getProperty(entity, property.c_str()));
    });
    if (!outcome.returned())
        return;
    ++counters.checked;
    if (value != change.value)
        faults.add(context.actor->name + ": entity " + std::to_string(entity) + " " + property + " read \"" + value +
                   "\" in the callback of its change to \"" + change.value + "\"");
}

void useSecondSession(Actor& actor)
{
    Soak& soak = *actor.soak;
    Watchdog::step("2nd session's calls in AfterEntityPropertyChanged");
    attempt("2nd session's getUndoStack in the callback", [&] { soak.second.getUndoStack(); });
    actor.flip = !actor.flip;
    attempt("2nd session's setModuleProperty in the callback",
            [&] { soak.second.setModuleProperty("Core", "InteractiveMode", actor.flip ? "True" : "False"); });
    if (uniform(actor, 0, 1) == 0) {
        attempt("2nd session's save in the callback", [&] {
            soak.second.save(soak.secondFolder + "/model-" + std::to_string(actor.index) + ".hvo");
        });
    }
}

Outcome setNodes(Actor& actor, const std::vector<Change>& changes, InCallback what, const char* where = "");

void afterEntityPropertyChanged(void*, const unsigned& entity, const Halvo::CoreI::String& property, const int&)
{
    const InCallback what = callbackContext.what;
    if (what == InCallback::kNothing || what == InCallback::kChangeFirst)
        return;
    const CallbackContext context = std::exchange(callbackContext, CallbackContext{});
    switch (what) {
    case InCallback::kReadBack:
        readBack(context, entity, text(property));
        break;
    case InCallback::kList:
        listAndCheck(*context.actor, "getEntitiesByType in the callback");
        break;
    case InCallback::kUseSecond:
        useSecondSession(*context.actor);
        break;
    case InCallback::kNothing:
    case InCallback::kChangeFirst:
        break;
    }
}

void afterSecondModulePropertyChanged(void*, const Halvo::CoreI::String&, const Halvo::CoreI::String&)
{
    if (callbackContext.what != InCallback::kChangeFirst)
        return;
    const CallbackContext context = std::exchange(callbackContext, CallbackContext{});
    Actor& actor = *context.actor;
    Watchdog::step("1st session's calls in the 2nd's AfterModulePropertyChanged");
    listAndCheck(actor, "1st session's getEntitiesByType in the 2nd's callback");
    if (!actor.model.empty())
        setNodes(actor, planChanges(actor, 1), InCallback::kNothing, " in the 2nd session's callback");
    // Waits for the first session's changing calls while this call holds the second: with a worker
    // whose callback saves the second session, a circle, refused somewhere.
    if (uniform(actor, 0, 2) == 0) {
        Watchdog::step("1st session's save in the 2nd's AfterModulePropertyChanged");
        attempt("1st session's save in the 2nd's callback", [&] {
            actor.soak->core.save(actor.soak->folder + "/crossed-" + std::to_string(actor.index) + ".hvo");
        });
    }
}

// ---------------------------------------------------------------------------------------------------
// The calls on the actor's nodes, each checked against its model.

// One setProperty, or one setProperties for several changes; where says where it is called from.
Outcome setNodes(Actor& actor, const std::vector<Change>& changes, InCallback what, const char* where)
{
    if (changes.empty())
        return {};
    CoreInterface& core = actor.soak->core;
    std::vector<unsigned> ids;
    for (const Change& change : changes)
        ids.push_back(change.id);
    const char* call = changes.size() == 1 ? "setProperty" : "setProperties";
    Outcome outcome;
    {
        CallbackScope scope(actor, what, changes.front());
        Watchdog::step(changes.size() == 1 ? "setProperty" : "setProperties");
        if (changes.size() == 1) {
            const Change& change = changes.front();
            std::string result;
            outcome = attempt(call, [&] {
                result = text(core.setProperty(change.id, kProperties[change.property], change.value.c_str()));
            });
            if (outcome.returned() && result != change.value)
                faults.add(actor.name + ": setProperty of entity " + std::to_string(change.id) + " to \"" +
                           change.value + "\" returned \"" + result + "\"");
        } else {
            std::vector<std::string> names;
            std::vector<std::string> values;
            for (const Change& change : changes) {
                names.emplace_back(kProperties[change.property]);
                values.push_back(change.value);
            }
            outcome = attempt(call, [&] {
                core.setProperties(listOf(ids), Halvo::Testing::textsOf(names), Halvo::Testing::textsOf(values));
            });
        }
    }
    if (outcome.returned())
        apply(actor, changes, call + std::string(kCallbackNames[static_cast<int>(what)]) + where);
    settle(actor, outcome, ids, call);
    return outcome;
}

Outcome createNode(Actor& actor)
{
    unsigned id = 0;
    Watchdog::step("createEntity");
    const Outcome outcome = attempt("createEntity", [&] { id = actor.soak->core.createEntity(Node::kType); });
    if (!outcome.returned()) {
        settle(actor, outcome, {}, "createEntity");
        return outcome;
    }
    actor.soak->ids.taken(id, actor.index);
    actor.model[id] = kNewNode;
    actor.lastCall[id] = callName(actor, "createEntity");
    settle(actor, outcome, {id}, "createEntity");
    return outcome;
}

void deleteNodes(Actor& actor, const std::vector<unsigned>& ids)
{
    actor.soak->ids.leaving(ids, actor.index);
    Watchdog::step("deleteEntities");
    const Outcome outcome = attempt("deleteEntities", [&] { actor.soak->core.deleteEntities(listOf(ids)); });
    if (outcome.returned()) {
        for (const unsigned id : ids)
            actor.model.erase(id);
        actor.soak->ids.left(ids, actor.index);
        // Nothing to read back: the ids may be another thread's already.
        settle(actor, outcome, {}, "deleteEntities");
        return;
    }
    actor.soak->ids.back(ids, actor.index, actor.name + "'s deleteEntities that raised \"" + outcome.message + "\"");
    settle(actor, outcome, ids, "deleteEntities");
}

// ---------------------------------------------------------------------------------------------------
// Workers.

enum class WorkerRow
{
    kCreate,
    kSet,
    kSetMany,
    kDelete,
    kList,
    kSecondChangesFirst,
    kSecondUndoChangesFirst,
};

constexpr std::pair<WorkerRow, int> kWorkerRows[] = {
    {WorkerRow::kCreate, 12}, {WorkerRow::kSet, 30},  {WorkerRow::kSetMany, 14},
    {WorkerRow::kDelete, 12}, {WorkerRow::kList, 8}, {WorkerRow::kSecondChangesFirst, 6},
    {WorkerRow::kSecondUndoChangesFirst, 3},
};

// The callbacks of the workers' changes, by weight.
constexpr std::pair<InCallback, int> kCallbacks[] = {
    {InCallback::kNothing, 8},
    {InCallback::kReadBack, 3},
    {InCallback::kList, 2},
    {InCallback::kUseSecond, 3},
};

template <typename Row, std::size_t count>
Row pickWeighted(Actor& actor, const std::pair<Row, int> (&rows)[count])
{
    int total = 0;
    for (const auto& row : rows)
        total += row.second;
    int left = uniform(actor, 0, total - 1);
    for (const auto& row : rows) {
        if (left < row.second)
            return row.first;
        left -= row.second;
    }
    return rows[0].first;
}

WorkerRow pickWorkerRow(Actor& worker)
{
    if (worker.model.size() < kFewestNodes)
        return WorkerRow::kCreate;
    if (worker.model.size() >= kMostNodes)
        return WorkerRow::kDelete;
    return pickWeighted(worker, kWorkerRows);
}

// A change of the second session whose callback changes a node of the worker in the first.
void changeSecondSession(Actor& worker)
{
    CallbackScope scope(worker, InCallback::kChangeFirst, Change{});
    worker.flip = !worker.flip;
    Watchdog::step("2nd session's setModuleProperty");
    attempt("2nd session's setModuleProperty", [&] {
        worker.soak->second.setModuleProperty("Core", "InteractiveMode", worker.flip ? "True" : "False");
    });
}

// An undo of the second session, which holds it while its callbacks change and save the first: with
// a worker whose callback waits for the second session, a circle, refused somewhere.
void undoSecondSession(Actor& worker)
{
    CallbackScope scope(worker, InCallback::kChangeFirst, Change{});
    Watchdog::step("2nd session's undo");
    attempt("2nd session's undo", [&] { worker.soak->second.undo(1); });
}

void runWorkerRow(Actor& worker, WorkerRow row)
{
    switch (row) {
    case WorkerRow::kCreate:
        createNode(worker);
        break;
    case WorkerRow::kSet:
        setNodes(worker, planChanges(worker, 1), pickWeighted(worker, kCallbacks));
        break;
    case WorkerRow::kSetMany:
        setNodes(worker, planChanges(worker, static_cast<std::size_t>(uniform(worker, 2, 4))),
                 pickWeighted(worker, kCallbacks));
        break;
    case WorkerRow::kDelete:
        deleteNodes(worker, pickNodes(worker, static_cast<std::size_t>(uniform(worker, 1, 2))));
        break;
    case WorkerRow::kList:
        listAndCheck(worker, "getEntitiesByType");
        break;
    case WorkerRow::kSecondChangesFirst:
        changeSecondSession(worker);
        break;
    case WorkerRow::kSecondUndoChangesFirst:
        undoSecondSession(worker);
        break;
    }
}

void work(Actor& worker)
{
    while (Clock::now() < worker.soak->end) {
        Watchdog::step("between two rows");
        worker.soak->pause.point();
        runWorkerRow(worker, pickWorkerRow(worker));
    }
    worker.soak->pause.leave();
    Watchdog::step("done");
}

// ---------------------------------------------------------------------------------------------------
// The script.

struct ScriptJob
{
    Soak* soak;
    Change change;
    bool added = false;
    Outcome outcome;
    std::string result;
};

void runScriptJob(void* const& data)
{
    ScriptJob& job = *static_cast<ScriptJob*>(data);
    const Change& change = job.change;
    job.outcome = attempt("setProperty in a job", [&] {
        job.result = text(job.soak->core.setProperty(change.id, kProperties[change.property], change.value.c_str()));
    });
}

// A job group that changes a few nodes of the script, one per job, waited for.
void changeInJobs(Actor& script)
{
    CoreInterface& core = script.soak->core;
    // Kept at its place while the jobs run; left to leak should the wait for them fail.
    auto jobs = std::make_unique<std::vector<ScriptJob>>();
    for (const Change& change : planChanges(script, static_cast<std::size_t>(uniform(script, 2, 4))))
        jobs->push_back({script.soak, change, false, {}, {}});
    void* group = nullptr;
    Watchdog::step("parallelStart");
    if (!attempt("parallelStart",
                 [&] { group = core.parallelStart(false, "model soak", static_cast<int>(jobs->size())); })
             .returned())
        return;
    for (ScriptJob& job : *jobs)
        job.added = attempt("parallelAddJob", [&] { core.parallelAddJob(group, &runScriptJob, &job); }).returned();
    Watchdog::step("parallelFinish");
    const Outcome finished = attempt("parallelFinish", [&] { core.parallelFinish(group); });
    // A stop decided in a job raises nothing here: the script's next call with a step tells it, or the
    // step's end.
    if (finished.stopped()) {
        faults.add("the script's parallelFinish in step \"" + script.stepName + "\" raised the stop \"" +
                   finished.message + "\"");
        // Told all the same: the step's end is judged as after a call of the script that raised it.
        script.stepStopped = true;
        script.stepStopTold = true;
    } else if (!finished.returned()) {
        faults.add("the script's parallelFinish raised \"" + finished.message + "\"; its jobs may still run");
        jobs.release();
        return;
    }
    const bool jobStopped =
        std::any_of(jobs->begin(), jobs->end(), [](const ScriptJob& job) { return job.added && job.outcome.stopped(); });
    if (jobStopped)
        ++counters.stoppedInJobs;
    for (const ScriptJob& job : *jobs) {
        if (!job.added)
            continue;
        if (job.outcome.returned()) {
            if (job.result != job.change.value)
                faults.add("the script's setProperty in a job returned \"" + job.result + "\" for \"" +
                           job.change.value + "\"");
            apply(script, {job.change}, "setProperty in a job");
        }
        settle(script, job.outcome, {job.change.id}, "setProperty in a job", true);
    }
}

// The script asks its own step to stop, then changes a node: the change must be stopped, as the
// request came within the step before the change's check.
void stopOwnStep(Actor& script)
{
    Watchdog::step("stopProcess (the script's own)");
    if (!attempt("stopProcess", [&] { script.soak->core.stopProcess(); }).returned())
        return;
    ++counters.stopsRequested;
    ++counters.ownStops;
    const Outcome outcome = setNodes(script, planChanges(script, 1), InCallback::kNothing);
    if (!outcome.stopped())
        faults.add("step \"" + script.stepName + "\": setProperty after the script's own stopProcess in the step " +
                   (outcome.returned() ? std::string("returned normally") : "raised \"" + outcome.message + "\"") +
                   ": the stop was lost");
}

enum class ScriptRow
{
    kSet,
    kSetMany,
    kCreate,
    kDelete,
    kJobs,
    kOwnStop,
};

constexpr std::pair<ScriptRow, int> kScriptRows[] = {
    {ScriptRow::kSet, 30},    {ScriptRow::kSetMany, 15}, {ScriptRow::kCreate, 15},
    {ScriptRow::kDelete, 15}, {ScriptRow::kJobs, 15},    {ScriptRow::kOwnStop, 5},
};

ScriptRow pickScriptRow(Actor& script)
{
    if (script.model.size() < kFewestNodes)
        return ScriptRow::kCreate;
    if (script.model.size() >= kMostNodes)
        return ScriptRow::kDelete;
    return pickWeighted(script, kScriptRows);
}

void runScriptRow(Actor& script, ScriptRow row)
{
    switch (row) {
    case ScriptRow::kSet:
        setNodes(script, planChanges(script, 1), InCallback::kNothing);
        break;
    case ScriptRow::kSetMany:
        setNodes(script, planChanges(script, static_cast<std::size_t>(uniform(script, 2, 4))), InCallback::kNothing);
        break;
    case ScriptRow::kCreate:
        createNode(script);
        break;
    case ScriptRow::kDelete:
        deleteNodes(script, pickNodes(script, static_cast<std::size_t>(uniform(script, 1, 2))));
        break;
    case ScriptRow::kJobs:
        changeInJobs(script);
        break;
    case ScriptRow::kOwnStop:
        stopOwnStep(script);
        break;
    }
}

// The ids of one model that the other lacks: against the model at a step's start, the nodes made in
// the step, and the other way round those deleted there.
std::vector<unsigned> idsMissingFrom(const Model& other, const Model& model)
{
    std::vector<unsigned> ids;
    for (const auto& entry : model) {
        if (other.count(entry.first) == 0)
            ids.push_back(entry.first);
    }
    return ids;
}

void rebase(Soak& soak, const std::string& after);

// Ends the script's step. A stopped step's end removes the nodes made in it and puts those deleted
// there back under their ids: the model goes back to the step's start. A step that a load or reset
// replaced is dropped with the history, touching nothing: the others are held meanwhile, so that the
// history begins again at a state the models know. The end raises the step's stop when no call of the
// script's own has told it, and raises nothing else.
void endScriptStep(Actor& script, const Model& before)
{
    Soak& soak = *script.soak;
    const bool replaced = script.stepReplaced;
    const bool rolledBack = script.stepStopped && !replaced;
    const bool untold = script.stepStopped && !script.stepStopTold;
    // The ids of the nodes a stopped step made come free inside its end: another thread may take them
    // before this one has told the book.
    if (rolledBack)
        soak.ids.leaving(idsMissingFrom(before, script.model), script.index);
    if (replaced) {
        Watchdog::step("holding the others for the end of a replaced step");
        soak.pause.hold(true);
        ++soak.clears;
    }
    Watchdog::step("endUndoRedoStep");
    const Outcome ended = attempt("endUndoRedoStep", [&] { soak.core.endUndoRedoStep(false); });
    if (untold ? ended.stopped() && ended.message == script.stepName + kStoppedTail : ended.returned()) {
        if (untold)
            ++counters.toldByEnd;
    } else {
        const char* state = !script.stepStopped ? ""
                            : untold            ? "stopped (a job's stop, not yet told) "
                                                : "stopped (told by a call of the script's) ";
        faults.add("endUndoRedoStep of " + std::string(state) + "step \"" + script.stepName + "\" " +
                   (ended.returned() ? std::string("returned normally") : "raised \"" + ended.message + "\""));
    }
    script.inStep = false;
    script.stepReplaced = false;
    if (ended.returned() && !script.stepStopped && !replaced)
        ++soak.committedSinceBase;
    if (replaced) {
        ++soak.clears;
        ++counters.replacedSteps;
        if (script.stepStopped)
            ++counters.stoppedReplacedSteps;
        rebase(soak, "the end of replaced step \"" + script.stepName + "\"");
        soak.pause.release();
    }
    if (rolledBack) {
        ++counters.stoppedSteps;
        script.soak->ids.left(idsMissingFrom(before, script.model), script.index);
        script.soak->ids.back(idsMissingFrom(script.model, before), script.index,
                              "the rollback of step \"" + script.stepName + "\"");
        script.model = before;
    }
    check(script, idsOf(script.model),
          "the end of step \"" + script.stepName + "\"" + (script.stepStopped ? " (stopped)" : ""));
}

void runScriptStep(Actor& script, int number)
{
    CoreInterface& core = script.soak->core;
    script.stepName = "script " + std::to_string(number);
    const Model before = script.model;
    const std::map<unsigned, std::string> lastCalls = script.lastCall;
    Watchdog::step("startUndoRedoStep");
    if (!attempt("startUndoRedoStep", [&] { core.startUndoRedoStep(script.stepName.c_str(), ""); }).returned())
        return;
    ++counters.hostSteps;
    script.inStep = true;
    script.stepStopped = false;
    script.stepStopTold = false;
    // Changes outside a step of the script's would only repeat the fault.
    const int changes = core.hasRecordingStep() ? uniform(script, 1, 5) : 0;
    if (changes == 0)
        faults.add("startUndoRedoStep(\"" + script.stepName + "\") returned without a step open");
    for (int change = 0; change < changes && !script.stepStopped; ++change) {
        // Held here, the step open, while a load or reset replaces what it recorded.
        Watchdog::step("between two rows of the step");
        script.soak->pause.point();
        runScriptRow(script, pickScriptRow(script));
    }
    // Every later call of a stopped step's work is stopped too, before its work: after a job's stop,
    // the first of them tells the script. A create: the nodes a stopped delete took stay away until
    // the step's end.
    if (script.stepStopped && uniform(script, 0, script.stepStopTold ? 2 : 1) == 0) {
        const Outcome later = createNode(script);
        if (!later.stopped())
            faults.add("step \"" + script.stepName + "\": createEntity after the step was stopped " +
                       (later.returned() ? std::string("returned normally") : "raised \"" + later.message + "\""));
    }
    const bool rolledBack = script.stepStopped && !script.stepReplaced;
    endScriptStep(script, before);
    if (rolledBack)
        script.lastCall = lastCalls;
}

void runScript(Actor& script)
{
    for (int number = 1; Clock::now() < script.soak->end; ++number) {
        Watchdog::step("between two steps");
        script.soak->pause.point();
        runScriptStep(script, number);
    }
    script.soak->pause.leave();
    Watchdog::step("done");
}

// ---------------------------------------------------------------------------------------------------
// The stopper, the saver and the history readers.

void stopRepeatedly(Soak& soak)
{
    while (Clock::now() < soak.end) {
        Watchdog::step("stopProcess");
        if (attempt("stopProcess", [&] { soak.core.stopProcess(); }).returned())
            ++counters.stopsRequested;
        std::this_thread::sleep_for(kStopPace);
    }
    Watchdog::step("done");
}

void saveRepeatedly(Soak& soak)
{
    const std::string file = soak.folder + "/model-soak-saved.hvo";
    while (Clock::now() < soak.end) {
        Watchdog::step("save");
        if (attempt("save", [&] { soak.core.save(file); }).returned())
            ++counters.saves;
        std::this_thread::sleep_for(kSavePace);
    }
    Watchdog::step("done");
}

// Nothing undoes during the run: between two clears (loads, resets and the ends of the steps they
// replaced) the undo stack only grows (a stopped step is committed and rolled back at once, under the
// history's lock), and undo stays on.
void readHistory(Soak& soak)
{
    std::uint64_t seen = 0;
    std::uint64_t clears = 0;
    while (Clock::now() < soak.end) {
        std::uint64_t steps = 0;
        Watchdog::step("getUndoStack");
        const std::uint64_t clearsBefore = soak.clears.load();
        const Outcome outcome = attempt("getUndoStack", [&] { steps = soak.core.getUndoStack().count; });
        const std::uint64_t clearsAfter = soak.clears.load();
        ++counters.historyReads;
        if (clearsBefore != clears || clearsAfter != clearsBefore || clearsBefore % 2 != 0) {
            clears = clearsAfter;
            seen = 0;
        } else if (outcome.returned()) {
            if (steps < seen)
                faults.add("getUndoStack gave " + std::to_string(steps) + " steps after " + std::to_string(seen) +
                           ", while nothing undid");
            seen = steps;
        }
        Watchdog::step("getRedoStack");
        attempt("getRedoStack", [&] { soak.core.getRedoStack(); });
        ++counters.historyReads;
    }
    Watchdog::step("done");
}

// ---------------------------------------------------------------------------------------------------
// Whole states.

// Every public entity of the session: id, type and property values.
Snapshot capture(CoreInterface& core)
{
    Snapshot snapshot;
    for (const unsigned id : vectorOf(core.getAllEntities())) {
        Entry& entry = snapshot[id];
        entry.type = core.getEntityType(id);
        const Halvo::CoreI::List<Halvo::CoreI::PropertyInfo> properties = core.listProperties(id);
        for (std::uint64_t i = 0; properties.data != nullptr && i < properties.count; ++i)
            entry.properties[text(properties.data[i].name)] = text(properties.data[i].value);
    }
    return snapshot;
}

// The nodes of the threads' models, with their modelled properties.
Snapshot modelled(const std::vector<Actor>& actors)
{
    Snapshot snapshot;
    for (const Actor& actor : actors) {
        for (const auto& [id, values] : actor.model) {
            if (snapshot.count(id) != 0)
                faults.add("entity " + std::to_string(id) + " is in two threads' models, " + actor.name + "'s too");
            Entry& entry = snapshot[id];
            entry.type = Node::kType;
            for (std::size_t property = 0; property < kProperties.size(); ++property)
                entry.properties[kProperties[property]] = values[property];
        }
    }
    return snapshot;
}

// Who holds each node at the end, and the call that last changed it: what a difference is told with.
using Notes = std::map<unsigned, std::string>;

Notes notesOf(const std::vector<Actor>& actors)
{
    Notes notes;
    for (const Actor& actor : actors) {
        for (const auto& entry : actor.model) {
            const auto last = actor.lastCall.find(entry.first);
            notes[entry.first] = " (" + actor.name + "'s, last changed by " +
                                 (last == actor.lastCall.end() ? std::string("the setup") : last->second) + ")";
        }
    }
    return notes;
}

std::string entityName(unsigned id, const Notes& notes)
{
    const auto note = notes.find(id);
    return "entity " + std::to_string(id) + (note == notes.end() ? "" : note->second);
}

void differencesOf(unsigned id, const Entry& expected, const Entry& found, bool modelledOnly, const Notes& notes,
                   std::vector<std::string>& differences)
{
    const std::string where = entityName(id, notes);
    if (expected.type != found.type)
        differences.push_back(where + " type: expected " + std::to_string(expected.type) + ", found " +
                              std::to_string(found.type));
    for (const auto& [name, value] : expected.properties) {
        const auto other = found.properties.find(name);
        if (other == found.properties.end())
            differences.push_back(where + " " + name + ": expected \"" + value + "\", found no such property");
        else if (other->second != value)
            differences.push_back(where + " " + name + ": expected \"" + value + "\", found \"" + other->second + "\"");
    }
    if (modelledOnly)
        return;
    for (const auto& [name, value] : found.properties) {
        if (expected.properties.count(name) == 0)
            differences.push_back(where + " " + name + ": expected no such property, found \"" + value + "\"");
    }
}

// Compares two states and prints the first differences; true when they are the same. With
// modelledOnly, only the expected properties are compared, and only entities of the scene's node type.
bool compare(const std::string& what, const Snapshot& expected, const Snapshot& found, const Notes& notes,
             bool modelledOnly = false, bool quietWhenSame = false)
{
    std::vector<std::string> differences;
    for (const auto& [id, entry] : expected) {
        const auto other = found.find(id);
        if (other == found.end())
            differences.push_back(entityName(id, notes) + ": expected, not found");
        else
            differencesOf(id, entry, other->second, modelledOnly, notes, differences);
    }
    for (const auto& [id, entry] : found) {
        if (expected.count(id) == 0 && (!modelledOnly || entry.type == Node::kType))
            differences.push_back(entityName(id, notes) + " of type " + std::to_string(entry.type) +
                                  ": not expected, found");
    }
    if (quietWhenSame && differences.empty())
        return true;
    std::printf("%-44s %zu entities, %zu differences\n", (what + ":").c_str(), found.size(), differences.size());
    for (std::size_t i = 0; i < differences.size() && i < kShown; ++i)
        std::printf("    %s\n", differences[i].c_str());
    if (differences.size() > kShown)
        std::printf("    ... and %zu more\n", differences.size() - kShown);
    if (!differences.empty())
        faults.add(what + ": " + std::to_string(differences.size()) + " differences, the first: " + differences[0]);
    return differences.empty();
}

// Moves over the whole history one way; one more move must then find the stack empty. Returns the
// steps the stack held.
std::uint64_t moveAll(CoreInterface& core, bool undoing)
{
    const char* what = undoing ? "undo" : "redo";
    const std::uint64_t steps = (undoing ? core.getUndoStack() : core.getRedoStack()).count;
    const auto move = [&](unsigned count) { undoing ? core.undo(count) : core.redo(count); };
    const Clock::time_point start = Clock::now();
    if (steps > 0) {
        const Outcome outcome =
            attempt(std::string(what) + " of the whole history", [&] { move(static_cast<unsigned>(steps)); });
        if (!outcome.returned())
            faults.add(std::string(what) + " of the whole history (" + std::to_string(steps) + " steps) raised \"" +
                       outcome.message + "\"");
    }
    const std::string empty = undoing ? "can't undo : empty stack" : "can't redo : empty stack";
    const std::string message = Halvo::Testing::interfaceMessageOf([&] { move(1); });
    if (message != empty)
        faults.add(std::string("one more ") + what + " after " + std::to_string(steps) + " steps raised \"" + message +
                   "\", not \"" + empty + "\"");
    std::printf("%-44s %llu steps in %.1f s\n", (std::string(what) + " of the whole history:").c_str(),
                static_cast<unsigned long long>(steps), std::chrono::duration<double>(Clock::now() - start).count());
    return steps;
}

// Once every thread has left: no step open, every model as read back, then the whole history undone
// (back to where it began last), redone, and the end state saved and loaded.
void checkEnd(Soak& soak, std::vector<Actor>& actors)
{
    CoreInterface& core = soak.core;
    std::printf("\n");
    if (core.hasRecordingStep())
        faults.add("a step is still open after every thread has left");
    for (Actor& actor : actors)
        check(actor, idsOf(actor.model), "the run");
    Watchdog::step("capturing the end state");
    const Snapshot end = capture(core);
    const Notes notes = notesOf(actors);
    compare("end state against the threads' models", modelled(actors), end, notes, true);
    // The checks below compare nothing over an empty state or history.
    if (end.empty())
        faults.add("the end state holds no entity: the end checks compare nothing", true);
    if (text(core.getModuleProperty("Core", "EnableUndoRedo")) != "True")
        faults.add("undo is off at the end", true);
    std::printf("%-44s %.1f s before the end, after %s\n", "the history began last:",
                std::chrono::duration<double>(soak.end - soak.baseAt).count(), soak.baseAfter.c_str());
    std::printf("%-44s %llu\n", "  host steps the script committed since:",
                static_cast<unsigned long long>(soak.committedSinceBase));
    Watchdog::step("undo of the whole history");
    const std::uint64_t undone = moveAll(core, true);
    if (undone == 0)
        faults.add("the undo of the whole history undid no step: the end checks compare nothing", true);
    else if (undone < soak.committedSinceBase)
        faults.add("the history holds " + std::to_string(undone) + " steps, fewer than the " +
                       std::to_string(soak.committedSinceBase) + " host steps the script committed since it began",
                   true);
    compare(std::string("after undoing everything, against ") + (soak.rebases == 0 ? "the start" : "where the history began last"),
            soak.base, capture(core), notes);
    Watchdog::step("redo of the whole history");
    moveAll(core, false);
    compare("after redoing everything, against the end", end, capture(core), notes);
    const std::string file = soak.folder + "/model-soak-end.hvo";
    Watchdog::step("save and load");
    const Outcome saved = attempt("save (the end state)", [&] { core.save(file); });
    const Outcome loaded = saved.returned() ? attempt("load (the end state)", [&] { core.load(file); }) : saved;
    if (!loaded.returned())
        faults.add("save and load of the end state raised \"" + loaded.message + "\"");
    else
        compare("after saving and loading, against the end", end, capture(core), notes);
}

// ---------------------------------------------------------------------------------------------------
// Loads and resets.

// Under a hold, the history empty: an empty step makes its first state (the session as it is now,
// which undoing everything must give back at the end) and leaves no trace.
void rebase(Soak& soak, const std::string& after)
{
    Watchdog::step("a new first state");
    const Outcome opened =
        attempt("startUndoRedoStep (a new first state)", [&] { soak.core.startUndoRedoStep("model soak base", ""); });
    const Outcome ended = attempt("endUndoRedoStep (a new first state)", [&] { soak.core.endUndoRedoStep(true); });
    if (!opened.returned() || !ended.returned())
        faults.add("the empty step after " + after + " raised \"" + opened.message + ended.message + "\"");
    const std::uint64_t steps = soak.core.getUndoStack().count;
    if (steps != 0)
        faults.add("the undo stack holds " + std::to_string(steps) + " steps after " + after);
    soak.base = capture(soak.core);
    ++soak.rebases;
    soak.baseAt = Clock::now();
    soak.baseAfter = after;
    soak.committedSinceBase = 0;
    compare("after " + after + ", against the threads' models", modelled(*soak.actors), soak.base,
            notesOf(*soak.actors), true, true);
}

// Now and then, with the threads with entities held between two calls (the script perhaps inside its
// step): saves the session and their models, loads an earlier save, or resets the session. What the
// load or reset leaves replaces every model; the script's open step is replaced.
void replaceRepeatedly(Soak& soak, std::uint64_t seed)
{
    std::vector<Actor>& actors = *soak.actors;
    std::mt19937_64 random(seed);
    const std::string file = soak.folder + "/model-soak-replacing.hvo";
    std::vector<Model> savedModels;
    bool saved = false;
    while (Clock::now() + kReplacePace < soak.replacingEnds) {
        std::this_thread::sleep_for(kReplacePace);
        Watchdog::step("holding the threads with entities");
        soak.pause.hold(false);
        const int pick = std::uniform_int_distribution<int>(0, 3)(random);
        if (!saved || pick == 0) {
            Watchdog::step("save (to load later)");
            if (attempt("save (to load later)", [&] { soak.core.save(file); }).returned()) {
                saved = true;
                savedModels.clear();
                for (const Actor& actor : actors)
                    savedModels.push_back(actor.model);
            }
            soak.pause.release();
            continue;
        }
        const bool load = pick != 3;
        const char* what = load ? "load (replacing)" : "resetSession (replacing)";
        Watchdog::step(what);
        ++soak.clears;
        const Outcome outcome = attempt(what, [&] { load ? soak.core.load(file) : soak.core.resetSession(); });
        ++soak.clears;
        if (!outcome.returned()) {
            // What the session holds now is no model's: stop replacing, the rest is told as faults.
            faults.add(std::string(what) + " raised \"" + outcome.message + "\"");
            soak.pause.release();
            break;
        }
        ++(load ? counters.loads : counters.resets);
        std::vector<std::pair<int, std::vector<unsigned>>> held;
        for (std::size_t index = 0; index < actors.size(); ++index) {
            Actor& actor = actors[index];
            actor.model = load ? savedModels[index] : Model();
            actor.lastCall.clear();
            for (const auto& entry : actor.model)
                actor.lastCall[entry.first] = what;
            held.emplace_back(actor.index, idsOf(actor.model));
        }
        soak.ids.replaced(held);
        Actor& script = actors.back();
        // The history begins again once the step has ended, which rebases.
        if (script.inStep)
            script.stepReplaced = true;
        else
            rebase(soak, load ? "a load" : "a reset");
        soak.pause.release();
    }
    Watchdog::step("done");
}

// ---------------------------------------------------------------------------------------------------
// The run.

// The nodes each thread starts with, some values set, made before undo goes on.
void makeStartNodes(Soak& soak, std::vector<Actor>& actors)
{
    for (Actor& actor : actors) {
        for (std::size_t made = 0; made < kStartNodes; ++made) {
            const unsigned id = soak.core.createEntity(Node::kType);
            const std::string name = "start-" + std::to_string(id);
            const std::string count = std::to_string(actor.index);
            soak.core.setProperty(id, "Name", name.c_str());
            soak.core.setProperty(id, "Count", count.c_str());
            soak.ids.taken(id, actor.index);
            actor.model[id] = {name, count, "True"};
        }
    }
}

void printCounters()
{
    const auto line = [](const char* what, const std::atomic<std::uint64_t>& count) {
        std::printf("%-44s %12llu\n", what, static_cast<unsigned long long>(count.load()));
    };
    std::printf("\n");
    line("calls", counters.calls);
    line("calls checked against the model", counters.checked);
    line("stops requested", counters.stopsRequested);
    line("  of them by the script in its own step", counters.ownStops);
    line("stopped worker calls (rolled back)", counters.stoppedCalls);
    line("host steps", counters.hostSteps);
    line("  stopped (rolled back)", counters.stoppedSteps);
    line("  stopped in a job", counters.stoppedInJobs);
    line("  stop told by the call that decided it", counters.toldByDecidingCall);
    line("  stop told by its next call (a job decided)", counters.toldByNextCall);
    line("  stop told by the step's end", counters.toldByEnd);
    line("  replaced by a load or reset while open", counters.replacedSteps);
    line("    of them stopped (nothing rolled back)", counters.stoppedReplacedSteps);
    line("loads (replacing every model)", counters.loads);
    line("resets (replacing every model)", counters.resets);
    line("ids reused", counters.idsReused);
    line("saves", counters.saves);
    line("history reads", counters.historyReads);
    std::printf("messages raised (numbers as #):\n");
    std::lock_guard<std::mutex> lock(counters.mutex);
    for (const auto& [message, count] : counters.messages)
        std::printf("    %10llu x %s\n", static_cast<unsigned long long>(count), message.c_str());
}

std::vector<Actor> makeActors(Soak& soak, int workers, std::uint64_t seed)
{
    std::vector<Actor> actors;
    for (int index = 0; index <= workers; ++index) {
        const bool script = index == workers;
        actors.emplace_back(&soak, index, script ? std::string("the script") : "worker " + std::to_string(index),
                            seed + static_cast<std::uint64_t>(index));
    }
    soak.ids.setScript(workers);
    return actors;
}

void runThreads(Soak& soak, std::vector<Actor>& actors, unsigned seconds, std::uint64_t seed)
{
    Watchdog row("model soak", std::chrono::seconds(seconds) + kGrace);
    for (std::size_t index = 0; index + 1 < actors.size(); ++index) {
        Actor& worker = actors[index];
        row.start(worker.name, [&worker] { work(worker); });
    }
    Actor& script = actors.back();
    row.start("script", [&script] { runScript(script); });
    row.start("stopper", [&soak] { stopRepeatedly(soak); });
    row.start("saver", [&soak] { saveRepeatedly(soak); });
    row.start("history 1", [&soak] { readHistory(soak); });
    row.start("history 2", [&soak] { readHistory(soak); });
    row.start("replacer", [&soak, seed] { replaceRepeatedly(soak, seed); });
    row.join();
}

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
    std::vector<Actor> actors = makeActors(soak, threads - kOtherThreads, seed);
    makeStartNodes(soak, actors);
    core.toggleUndoRedo();
    if (text(core.getModuleProperty("Core", "EnableUndoRedo")) != "True") {
        std::fprintf(stderr, "undo did not go on\n");
        return 2;
    }
    // An empty step makes the first state (every entity as setup left it) and leaves no trace.
    core.startUndoRedoStep("model soak setup", "");
    core.endUndoRedoStep(true);
    const Snapshot start = capture(core);
    if (core.getUndoStack().count != 0 ||
        !compare("start state against the threads' models", modelled(actors), start, Notes(), true))
        return 2;
    soak.base = start;
    soak.actors = &actors;
    soak.pause.setActors(static_cast<int>(actors.size()));

    const unsigned changedId = core.addAfterEntityPropertyChangedCallback(&afterEntityPropertyChanged, nullptr);
    const unsigned secondId =
        soak.second.addAfterModulePropertyChangedCallback(&afterSecondModulePropertyChanged, nullptr);
    const Clock::time_point began = Clock::now();
    const std::chrono::milliseconds run(static_cast<std::uint64_t>(seconds) * 1000);
    soak.end = began + run;
    soak.replacingEnds = soak.end - run / 5;
    soak.baseAt = began;
    runThreads(soak, actors, seconds, seed ^ 0x5eedULL);
    const double took = std::chrono::duration<double>(Clock::now() - began).count();
    core.removeAfterEntityPropertyChangedCallback(changedId);
    soak.second.removeAfterModulePropertyChangedCallback(secondId);
    Halvo::Common::bindSession(core.session());

    {
        Watchdog end("end checks", kGrace);
        end.start("end checks", [&] { checkEnd(soak, actors); });
        end.join();
    }
    printCounters();
    const std::uint64_t found = faults.count();
    std::printf("\n%.1f s, %d workers; seed %llu\n", took, threads - kOtherThreads,
                static_cast<unsigned long long>(seed));
    if (found > 0) {
        std::printf("FAILED: %llu faults (the first ones printed as FAULT above)\n",
                    static_cast<unsigned long long>(found));
        return 1;
    }
    std::printf("passed: every call kept to the model, and the history and the session file to the states\n");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    return Halvo::Testing::runSoak(argc, argv, "model soak", 45, kOtherThreads + 1, soakSession);
}
