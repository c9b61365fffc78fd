/*
 * Starts child processes with default signal handling and collects their ends. spawnProcess
 * gathers the child's settings in a SpawnSetup, spawns and hands back the id. That id then needs
 * waitForProcess, or reapProcess repeated until it returns true, else the ended child remains as a
 * zombie. Once collected, the id may be given to another process and must not be used again.
 */
#include "common/os/Processes.h"

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/os/Files.h"

extern char** environ;

namespace Halvo::Common::os {

namespace {

// Frees the spawn attributes and file actions on every return path.
class SpawnSetup
{
public:
    SpawnSetup()
    {
        // The two outcomes are kept apart because only what was initialised may be destroyed.
        attributesReady = ::posix_spawnattr_init(&attributes) == 0;
        actionsReady = ::posix_spawn_file_actions_init(&actions) == 0;
    }
    // A copy would destroy the same attributes and actions twice.
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup()
    {
        if (attributesReady)
            ::posix_spawnattr_destroy(&attributes);
        if (actionsReady)
            ::posix_spawn_file_actions_destroy(&actions);
    }

    bool ready() const { return attributesReady && actionsReady; }

    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;

private:
    bool attributesReady = false;
    bool actionsReady = false;
};

} // namespace

int spawnProcess(const std::string& executable, const std::vector<std::string>& arguments,
                 const std::string& workingDirectory, ProcessId& process)
{
    SpawnSetup setup;
    if (!setup.ready())
        return ENOMEM;

    // Signals ignored or blocked by this process (or the calling thread) must not leak into the child.
    sigset_t signals;
    // The empty set becomes the child's mask, blocking nothing; the full set below returns the
    // signals to their default actions.
    sigemptyset(&signals);
    int error = ::posix_spawnattr_setsigmask(&setup.attributes, &signals);
    sigfillset(&signals);
    if (error == 0)
        error = ::posix_spawnattr_setsigdefault(&setup.attributes, &signals);
    // Without these flags both sets would be ignored.
    if (error == 0)
        error = ::posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Only the standard streams are inherited.
    if (error == 0)
        error = ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    if (error == 0 && !workingDirectory.empty())
        error = ::posix_spawn_file_actions_addchdir_np(&setup.actions, systemPath(workingDirectory).c_str());
    if (error != 0)
        return error;

    // The working directory is entered before the executable is looked up: anchor a relative path here.
    const std::string path = absolutePath(executable);
    std::vector<char*> argv;
    // Two more than the arguments, for the program path and the closing null. The pointers lead
    // into path and arguments, which must stay unchanged until the spawn.
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t child = 0;
    error = ::posix_spawn(&child, path.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    if (error != 0)
        return error;
    process = child;
    return 0;
}

int waitForProcess(ProcessId process, int& exitCode)
{
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(process, &status, 0);
    } while (result < 0 && errno == EINTR);
    if (result < 0)
        return errno;
    // An end by signal follows the shell's convention: SIGKILL, 9, gives 137, the same as a child
    // exiting with 137.
    if (WIFEXITED(status))
        exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        exitCode = 128 + WTERMSIG(status);
    else
        exitCode = -1;
    return 0;
}

bool reapProcess(ProcessId process)
{
    int status = 0;
    const pid_t result = ::waitpid(process, &status, WNOHANG);
    // 0 means the child still runs. ECHILD means there is no such child left to collect, so it
    // counts as done.
    return result == process || (result < 0 && errno == ECHILD);
}

} // namespace Halvo::Common::os
