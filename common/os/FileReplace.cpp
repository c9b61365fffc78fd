#include "common/os/FileReplace.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/os/Files.h"

namespace Halvo::Common::os {

namespace {

// As the system's own limit on links followed in one lookup.
constexpr int kMaxLinks = 40;

bool isSameFile(const struct stat& first, const struct stat& second)
{
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// The process's umask, read without setting it (umask() would set it for every thread); -1 when the
// system does not tell.
int currentUmask()
{
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (!status)
        return -1;
    int result = -1;
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
        unsigned value = 0;
        if (std::sscanf(line, "Umask: %o", &value) == 1) {
            result = static_cast<int>(value & 0777);
            break;
        }
    }
    std::fclose(status);
    return result;
}

std::string directoryOf(const std::string& path)
{
    const std::string::size_type slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return std::string();
    return path.substr(0, slash + 1);
}

} // namespace

int resolveLinkTarget(const std::string& path, std::string& target)
{
    std::string current = systemPath(path);
    for (int followed = 0;; ++followed) {
        struct stat status;
        if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            target = current;
            return 0;
        }
        if (followed == kMaxLinks)
            return ELOOP;
        std::vector<char> content(PATH_MAX + 1);
        const ssize_t length = ::readlink(current.c_str(), content.data(), content.size());
        if (length < 0)
            return errno;
        if (static_cast<std::size_t>(length) >= content.size())
            return ENAMETOOLONG;
        const std::string next(content.data(), static_cast<std::size_t>(length));
        current = (!next.empty() && next.front() == '/') ? next : directoryOf(current) + next;
    }
}

namespace {

// Makes an unnamed file in the folder of target, locks it, then gives it the name: no removal of
// stale files ever sees it unlocked. -1 with errno EOPNOTSUPP when the file system or the system
// cannot do it (no O_TMPFILE, or no way to name such a file), errno otherwise.
int createLockedUnnamed(const std::string& target)
{
    const int descriptor = ::open(directoryOf(target).empty() ? "." : directoryOf(target).c_str(),
                                  O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        if (errno == EISDIR || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOENT)
            errno = EOPNOTSUPP;
        return -1;
    }
    // Nobody else can reach the file yet: the lock is granted at once.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        ::close(descriptor);
        errno = EOPNOTSUPP;
        return -1;
    }
    // Naming by descriptor needs a capability; through /proc it needs none. linkat never replaces
    // what is at the name, nor follows a link there.
    int result = ::linkat(descriptor, "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH);
    if (result != 0 && errno != EEXIST) {
        const std::string proc = "/proc/self/fd/" + std::to_string(descriptor);
        result = ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW);
    }
    if (result != 0) {
        const int failure = errno;
        ::close(descriptor);
        errno = failure == EEXIST ? EEXIST : EOPNOTSUPP;
        return -1;
    }
    return descriptor;
}

} // namespace

std::FILE* createLockedFile(const std::string& path, int& lockDescriptor, int& error)
{
    lockDescriptor = -1;
    const std::string target = systemPath(path);
    int descriptor = createLockedUnnamed(target);
    if (descriptor < 0 && errno != EOPNOTSUPP) {
        error = errno;
        return nullptr;
    }
    const bool lockedBeforeNamed = descriptor >= 0;
    if (!lockedBeforeNamed)
        descriptor = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        error = errno;
        return nullptr;
    }
    // Between the creation and the lock a removal of stale files may take the new file: it is then
    // locked by the remover or gone from its name, and left to the remover. A file system without
    // flock leaves the file unlocked, and its removers find no file they could lock either.
    if (!lockedBeforeNamed && ::flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(descriptor);
        error = EAGAIN;
        return nullptr;
    }
    struct stat opened;
    struct stat named;
    if (::fstat(descriptor, &opened) != 0 || ::lstat(target.c_str(), &named) != 0 || !isSameFile(opened, named)) {
        ::close(descriptor);
        error = EAGAIN;
        return nullptr;
    }
    std::FILE* file = nullptr;
    lockDescriptor = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (lockDescriptor >= 0)
        file = ::fdopen(descriptor, "wb");
    if (!file) {
        error = errno;
        // Made and locked by this call: nobody else's file.
        ::unlink(target.c_str());
        ::close(descriptor);
        closeDescriptor(lockDescriptor);
        lockDescriptor = -1;
        return nullptr;
    }
    error = 0;
    return file;
}

void copyFileMode(int descriptor, const std::string& modeSource)
{
    struct stat source;
    mode_t mode;
    if (!modeSource.empty() && ::stat(systemPath(modeSource).c_str(), &source) == 0 && S_ISREG(source.st_mode)) {
        mode = source.st_mode & 07777;
    } else {
        const int mask = currentUmask();
        if (mask < 0)
            return;
        mode = 0666 & ~static_cast<mode_t>(mask);
    }
    (void)::fchmod(descriptor, mode);
}

void removeUnlockedFiles(const std::string& directory, const std::function<bool(const std::string&)>& matches)
{
    const int folder = ::open(systemPath(directory).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return;
    std::vector<DirectoryEntry> entries;
    readDirectoryAt(folder, entries);
    for (const DirectoryEntry& entry : entries) {
        if (entry.isDirectory || !matches(entry.name))
            continue;
        // Examined before it is opened, so that no device or FIFO is opened at all.
        struct stat named;
        if (::fstatat(folder, entry.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode))
            continue;
        const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        int file = ::openat(folder, entry.name.c_str(), O_RDONLY | flags);
        if (file < 0 && errno == EACCES)
            file = ::openat(folder, entry.name.c_str(), O_WRONLY | flags);
        if (file < 0)
            continue;
        struct stat opened;
        // Locked by nobody: its save is dead. The name must still be the file locked, not one made
        // under it since.
        if (::fstat(file, &opened) == 0 && isSameFile(opened, named) && ::flock(file, LOCK_EX | LOCK_NB) == 0
            && ::fstatat(folder, entry.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && isSameFile(opened, named))
            ::unlinkat(folder, entry.name.c_str(), 0);
        ::close(file);
    }
    ::close(folder);
}

int syncFile(std::FILE* file)
{
    if (std::fflush(file) != 0)
        return errno;
    int result;
    do {
        result = ::fsync(::fileno(file));
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

int renameFile(const std::string& from, const std::string& to)
{
    return ::rename(systemPath(from).c_str(), systemPath(to).c_str()) == 0 ? 0 : errno;
}

int syncDirectory(const std::string& path)
{
    const int descriptor = ::open(systemPath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return errno;
    int result;
    do {
        result = ::fsync(descriptor);
    } while (result != 0 && errno == EINTR);
    const int error = result == 0 ? 0 : errno;
    ::close(descriptor);
    // Some file systems cannot sync a directory; the rename itself has happened.
    return error == EINVAL ? 0 : error;
}

} // namespace Halvo::Common::os
