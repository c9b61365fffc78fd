#pragma once

// The soaks' common main: "[seconds] [threads] [seed]", the line naming the run, one scene session of
// the test kit, and the status the soak returns (1 when something raised out of it, 2 on bad usage).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <random>

#include "HalvoCore/interface/CoreInterface.h"
#include "interface/SceneInterfaceSupport.h"
#include "support/InterfaceText.h"
#include "support/SessionJournal.h"

namespace Halvo::Testing {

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
