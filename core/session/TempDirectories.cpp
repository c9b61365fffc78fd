// The session id, the session's temporary directory and the clearing of the directories that other
// sessions left behind.
//
// Who may remove what is settled by whole-file locks, which end with the process that holds them:
// - a session holds the lock file of its own directory exclusively from the moment the directory is
//   made until the session removes it, so a clearing that cannot take a directory's lock leaves it;
// - the lock file of the temporary root is held shared while a session makes or removes its directory
//   and exclusively while a clearing runs, so no clearing sees a directory between its making and its
//   lock, and no two removals of one directory run at once.

#include "core/session/HalvoCore.h"

#include <string>
#include <vector>

#include "common/Exception.h"
#include "common/Log.h"
#include "common/io/FileSystem.h"
#include "common/io/Process.h"
#include "core/session/detail/TempDirectories.h"

namespace Halvo::Core {

namespace {

using detail::kTempLockFileName;
constexpr std::size_t kSessionIdLength = 64;

// Only what makeRandomName gives can be a session's directory: everything else under the root
// belongs to somebody else.
bool isSessionIdShaped(const std::string& name)
{
    if (name.size() != kSessionIdLength)
        return false;
    for (const char c : name) {
        if (c < 'a' || c > 'z')
            return false;
    }
    return true;
}

// Holds the lock of the directory under which sessions keep theirs, shared or exclusive.
bool lockRoot(Common::FileLock& lock, const std::string& root, Common::FileLock::Mode mode)
{
    return lock.lock(root, kTempLockFileName, true, mode, true);
}

} // namespace

std::string HalvoCore::getSessionId()
{
    Common::ThreadLock lock(temporaryMutex);
    if (sessionId.empty())
        sessionId = Common::makeRandomName();
    return sessionId;
}

std::string HalvoCore::temporaryPathFromRoot()
{
    return Common::getTemporaryRoot() + getSessionId();
}

void HalvoCore::assignTempDirectory()
{
    try {
        const std::string path = temporaryPathFromRoot();
        Common::ThreadLock lock(temporaryMutex);
        tempDirectory = path;
    } catch (const Exception& error) {
        // A session without a temporary directory still works: only the users of the directory fail.
        Common::logError("%s\n", error.getMessage().c_str());
    }
}

std::string HalvoCore::makeTempDirectory()
{
    Common::ThreadLock lock(temporaryMutex);
    if (tempDirectory.empty())
        tempDirectory = temporaryPathFromRoot();
    if (tempDirectoryLock.isLocked())
        return tempDirectory;

    const std::string parent = Common::getDirectoryName(tempDirectory);
    Common::createDirectories(parent, true);
    Common::FileLock making;
    if (!lockRoot(making, parent, Common::FileLock::Mode::Shared))
        throw ExceptionSystem("unable to lock the temporary directory %s", "", "", 0, parent.c_str());
    Common::createDirectories(tempDirectory, true);
    if (!tempDirectoryLock.lock(tempDirectory, kTempLockFileName, true, Common::FileLock::Mode::Exclusive, false))
        throw ExceptionSystem("unable to lock the temporary directory %s", "", "", 0, tempDirectory.c_str());
    return tempDirectory;
}

std::string HalvoCore::getTempDirectoryPath() const
{
    Common::ThreadLock lock(temporaryMutex);
    return tempDirectory;
}

void HalvoCore::setTempDirectory(const std::string& path)
{
    Common::ThreadLock lock(temporaryMutex);
    if (path == tempDirectory)
        return;
    tempDirectoryLock.release();
    tempDirectory = path;
}

void HalvoCore::removeTempDirectory()
{
    std::string failure;
    {
        Common::ThreadLock lock(temporaryMutex);
        if (!tempDirectory.empty()) {
            // Without the root's lock a clearing could take the directory once its lock file is
            // gone and remove it at the same time; a root that cannot be locked holds no clearing.
            Common::FileLock removing;
            lockRoot(removing, Common::getDirectoryName(tempDirectory), Common::FileLock::Mode::Shared);
            try {
                Common::removeDirectory(tempDirectory);
            } catch (const Exception& error) {
                failure = error.getMessage();
            }
        }
        // What is left is no longer kept: a clearing may take it, and a later need makes it again.
        tempDirectoryLock.release();
    }
    if (!failure.empty())
        Common::logError("%s\n", failure.c_str());
}

void HalvoCore::clearOtherTemporaryDirectories()
{
    const std::string root = Common::getTemporaryRoot();
    const std::string id = getSessionId();
    Common::FileLock clearing;
    if (!lockRoot(clearing, root, Common::FileLock::Mode::Exclusive))
        throw ExceptionSystem("unable to lock the temporary directory %s", "", "", 0, root.c_str());

    // Links are listed as files: they are never followed, nor removed.
    std::vector<std::string> subdirectories;
    Common::listDirectory(root, &subdirectories);
    for (const std::string& name : subdirectories) {
        if (name == id || !isSessionIdShaped(name))
            continue;
        const std::string directory = root + name;
        Common::FileLock owner;
        // The lock of a live session, of this process or of another one, is not free.
        if (!owner.lock(directory, kTempLockFileName, true, Common::FileLock::Mode::Exclusive, false))
            continue;
        Common::removeDirectory(directory);
    }
}

} // namespace Halvo::Core
