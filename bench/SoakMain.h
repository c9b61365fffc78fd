#pragma once

// The soaks' common main: "[seconds] [threads] [seed]", the line naming the run, one scene session of
// the test kit, and the status the soak returns (1 when something raised out of it, 2 on bad usage);
// and the messages the library raises by design under a soak's load.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <exception>
#include <random>
#include <set>
#include <string>

#include "HalvoCore/interface/CoreInterface.h"
#include "interface/SceneInterfaceSupport.h"
#include "support/InterfaceText.h"
#include "support/SessionJournal.h"

namespace Halvo::Testing {

// The tail of a stopped call's message: "<step> execution has been stopped.".
inline const std::string kStoppedTail = " execution has been stopped.";

inline bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() > tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

inline std::string refusedInsideChange(const std::string& what)
{
    return what + " is refused inside a callback or job of a call that changes entities";
}

// The refusals of the change gate and of circles of waits, the empty undo and redo stacks, stops, the
// property methods' error for an id that a reset, load or undo of another thread freed, and the
// refused delete of an entity being changed.
inline bool expectedMessage(const std::string& message)
{
    static const std::set<std::string> known = {
        "the session cannot be changed while it is being saved, loaded or undone",
        refusedInsideChange("resetSession"),
        refusedInsideChange("load"),
        refusedInsideChange("undo"),
        refusedInsideChange("redo"),
        refusedInsideChange("startUndoRedoStep"),
        "can't undo : empty stack",
        "can't redo : empty stack",
        "invalid entity identifier",
    };
    if (known.count(message) != 0)
        return true;
    // "<call> is refused: waiting for <what> would close a circle of waiting threads (<threads>)"
    if (message.find(" is refused: waiting for ") != std::string::npos &&
        message.find(" would close a circle of waiting threads (") != std::string::npos)
        return true;
    if (endsWith(message, kStoppedTail))
        return true;
    // "entity <id> is being changed: it cannot be deleted from a callback of its change"
    const std::string head = "entity ";
    const std::string tail = " is being changed: it cannot be deleted from a callback of its change";
    if (message.compare(0, head.size(), head) != 0 || !endsWith(message, tail))
        return false;
    const std::string id = message.substr(head.size(), message.size() - head.size() - tail.size());
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

inline bool parseSoakNumber(const char* text, std::uint64_t& value)
{
    char* end = nullptr;
    value = std::strtoull(text, &end, 10);
    return end != text && *end == '\0';
}

// soak(core, seconds, threads, seed) runs on the session and returns the program's status.
template <typename Soak>
int runSoak(int argc, char** argv, const char* name, std::uint64_t defaultSeconds, std::uint64_t fewestThreads,
            Soak&& soak)
{
    std::uint64_t seconds = defaultSeconds;
    std::uint64_t threads = 16;
    std::uint64_t seed = std::random_device()();
    if (argc > 4 || (argc > 1 && !parseSoakNumber(argv[1], seconds)) ||
        (argc > 2 && !parseSoakNumber(argv[2], threads)) || (argc > 3 && !parseSoakNumber(argv[3], seed)) ||
        seconds == 0 || threads < fewestThreads || threads > 256) {
        std::fprintf(stderr, "usage: %s [seconds=%llu] [threads=16, at least %llu] [seed]\n", argv[0],
                     static_cast<unsigned long long>(defaultSeconds), static_cast<unsigned long long>(fewestThreads));
        return 2;
    }
    std::printf("%s: %llu s, %llu threads, seed %llu\n", name, static_cast<unsigned long long>(seconds),
                static_cast<unsigned long long>(threads), static_cast<unsigned long long>(seed));
    std::fflush(stdout);
    // The kit's journal would only grow: nothing reads it here.
    SessionJournal::setEnabled(false);
    int status = 0;
    try {
        withSceneSession([&](CoreI::CoreInterface& core) {
            status = soak(core, static_cast<unsigned>(seconds), static_cast<int>(threads), seed);
        });
    } catch (const CoreI::Exception& error) {
        std::fprintf(stderr, "FAILED: %s\n", text(error.message).c_str());
        status = 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "FAILED: %s\n", error.what());
        status = 1;
    }
    std::fflush(stdout);
    return status;
}

} // namespace Halvo::Testing
