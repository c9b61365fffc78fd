/*
 * Wraps the Linux file and directory calls, turning each failure into a result the caller can
 * test. Paths go through systemPath first, or through withoutTrailingSeparators where the last
 * component itself matters, while names relative to an open directory reach the system unchanged.
 * Clearing a directory runs in steps: openDirectoryToClear yields a descriptor, readDirectoryAt
 * lists it, removeEntryAt removes its entries and closeDescriptor ends it. The functions keep no
 * state of their own; where errno tells the cause, it is saved before a cleanup call that could
 * overwrite it.
 */
#include "common/os/Files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Halvo::Common::os {

namespace {

// lstat of "link/" resolves the link: the trailing separators must go before asking about the entry.
std::string withoutTrailingSeparators(const std::string& path)
{
    std::string result = systemPath(path);
    // The size test spares the root: "/" stays "/", while "a\b//" ends as "a/b".
    while (result.size() > 1 && result.back() == '/')
        result.pop_back();
    return result;
}

int fileDescriptor(std::FILE* file)
{
    return ::fileno(file);
}

struct DirectoryCloser
{
    void operator()(DIR* directory) const { ::closedir(directory); }
};

} // namespace

// Every backslash counts as a separator, so an entry whose real name holds one cannot be reached
// through a path converted here.
std::string systemPath(const std::string& path)
{
    std::string result = path;
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

std::string absolutePath(const std::string& path)
{
    std::string result = systemPath(path);
    if (!result.empty() && result.front() == '/')
        return result;
    // Given a null buffer, getcwd allocates one that fits, to be released with free.
    std::unique_ptr<char, decltype(&std::free)> current(::getcwd(nullptr, 0), &std::free);
    // When the current directory cannot be told, for instance because it was removed, the result
    // stays relative.
    if (!current)
        return result;
    // Nothing is normalised: in /home, "../x" gives "/home/../x" and an empty path gives "/home/".
    return std::string(current.get()) + "/" + result;
}

EntryType entryType(const std::string& path)
{
    struct stat status;
    if (::lstat(withoutTrailingSeparators(path).c_str(), &status) != 0)
        return EntryType::Missing;
    if (S_ISLNK(status.st_mode))
        return EntryType::SymbolicLink;
    if (S_ISDIR(status.st_mode))
        return EntryType::Directory;
    if (S_ISREG(status.st_mode))
        return EntryType::File;
    return EntryType::Other;
}

bool isDirectory(const std::string& path)
{
    struct stat status;
    return ::stat(systemPath(path).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Not the negation of isDirectory: when stat fails, as for a dangling link, both answer false.
bool isNonDirectory(const std::string& path)
{
    struct stat status;
    return ::stat(systemPath(path).c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

namespace {

// Reads the entries of the directory open as descriptor, which is closed afterwards.
int readEntries(int descriptor, std::vector<DirectoryEntry>& entries)
{
    // On success the stream owns the descriptor and closedir closes it; on failure it is still
    // ours to close.
    std::unique_ptr<DIR, DirectoryCloser> directory(::fdopendir(descriptor));
    if (!directory) {
        const int error = errno;
        ::close(descriptor);
        return error;
    }
    // A duplicate shares its position with the original, which may have been read before.
    ::rewinddir(directory.get());
    for (;;) {
        // readdir returns null both at the end and on an error. With errno cleared before each
        // call, 0 means the end, which is also the success result. Entries are appended, so those
        // read before an error stay in the vector.
        errno = 0;
        const dirent* entry = ::readdir(directory.get());
        if (!entry)
            return errno;
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        bool directoryEntry = entry->d_type == DT_DIR;
        // Some file systems do not report the type. The entry is then examined itself, links not
        // followed; one that cannot be examined counts as no directory.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat status;
            directoryEntry = ::fstatat(::dirfd(directory.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0
                             && S_ISDIR(status.st_mode);
        }
        entries.push_back({name, directoryEntry});
    }
}

// Opens the entry name of parent (AT_FDCWD: a path) as a directory to clear.
int openToClear(int parent, const std::string& name, int& descriptor)
{
    descriptor = -1;
    // O_PATH asks for no permission on the directory itself: one closed even to its owner is opened,
    // examined and opened up all the same.
    const int located = ::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A refused symbolic link may show as ELOOP; callers get the one answer ENOTDIR for it.
    if (located < 0)
        return errno == ELOOP ? ENOTDIR : errno;
    struct stat status;
    if (::fstat(located, &status) == 0 && S_ISDIR(status.st_mode)) {
        // Bits are only added: 0500 becomes 0700 and 0055 becomes 0755.
        const mode_t wanted = status.st_mode | S_IRUSR | S_IWUSR | S_IXUSR;
        // fchmod refuses an O_PATH descriptor; its entry in /proc names the same directory, never
        // another one put under the name meanwhile.
        if (wanted != status.st_mode)
            (void)::chmod(("/proc/self/fd/" + std::to_string(located)).c_str(), wanted & 07777);
    }
    // An O_PATH descriptor cannot be listed, so the directory is opened again through its own ".",
    // without a second lookup of its name. This needs read and search permission, hence the chmod
    // before it.
    descriptor = ::openat(located, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int error = errno;
    ::close(located);
    return descriptor < 0 ? error : 0;
}

} // namespace

int readDirectory(const std::string& path, bool noFollow, std::vector<DirectoryEntry>& entries)
{
    // O_NOFOLLOW guards only the last component, so a trailing separator would defeat it.
    const std::string target = noFollow ? withoutTrailingSeparators(path) : systemPath(path);
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (noFollow)
        flags |= O_NOFOLLOW;
    const int descriptor = ::open(target.c_str(), flags);
    if (descriptor < 0)
        return errno;
    return readEntries(descriptor, entries);
}

int openDirectoryToClear(const std::string& path, int& descriptor)
{
    return openToClear(AT_FDCWD, withoutTrailingSeparators(path), descriptor);
}

int openDirectoryToClear(int parent, const std::string& name, int& descriptor)
{
    return openToClear(parent, name, descriptor);
}

int readDirectoryAt(int directory, std::vector<DirectoryEntry>& entries)
{
    // readEntries closes the descriptor it is given, so it gets a duplicate and the caller's stays
    // open.
    const int descriptor = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0)
        return errno;
    return readEntries(descriptor, entries);
}

int removeEntryAt(int directory, const std::string& name, bool isDirectory)
{
    // The name skips systemPath on purpose: an entry listed as "a\b" must be removed under exactly
    // that name.
    return ::unlinkat(directory, name.c_str(), isDirectory ? AT_REMOVEDIR : 0) == 0 ? 0 : errno;
}

int makeDirectory(const std::string& path, bool restricted)
{
    // The umask can only take bits away, so a restricted directory is closed to others from the
    // moment it exists.
    return ::mkdir(systemPath(path).c_str(), restricted ? 0700 : 0777) == 0 ? 0 : errno;
}

int removeFile(const std::string& path)
{
    return ::unlink(withoutTrailingSeparators(path).c_str()) == 0 ? 0 : errno;
}

int removeEmptyDirectory(const std::string& path)
{
    return ::rmdir(systemPath(path).c_str()) == 0 ? 0 : errno;
}

std::FILE* openFile(const std::string& path, const std::string& mode)
{
    // "e": the descriptor is not inherited by the processes we start.
    std::FILE* file = std::fopen(systemPath(path).c_str(), (mode + "e").c_str());
    if (!file)
        return nullptr;
    struct stat status;
    int error = 0;
    // Asking the open stream rather than the path makes sure the answer is about the very file
    // opened.
    if (::fstat(fileDescriptor(file), &status) != 0)
        error = errno;
    else if (S_ISDIR(status.st_mode))
        error = EISDIR;
    if (error != 0) {
        std::fclose(file);
        // fclose may have changed errno, so the cause is put back after it.
        errno = error;
        return nullptr;
    }
    return file;
}

std::FILE* openAppendingFile(const std::string& path, bool empty)
{
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
    if (empty)
        flags |= O_TRUNC;
    const int descriptor = ::open(systemPath(path).c_str(), flags, 0666);
    if (descriptor < 0)
        return nullptr;
    // fdopen never empties a file, whatever its mode, so the truncation has to come from O_TRUNC
    // above.
    std::FILE* file = ::fdopen(descriptor, "a");
    if (!file) {
        const int error = errno;
        ::close(descriptor);
        errno = error;
        return nullptr;
    }
    // Unbuffered: a write reaches the system whole, never cut at a buffer boundary and never held
    // back to be written after another stream's bytes.
    std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

std::FILE* createPrivateFile(const std::string& path)
{
    const std::string target = systemPath(path);
    // O_EXCL makes the test for an existing entry and the creation one step, and giving the mode
    // here leaves no moment at which others could open the file.
    const int descriptor = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return nullptr;
    std::FILE* file = ::fdopen(descriptor, "wb");
    if (!file) {
        const int error = errno;
        ::close(descriptor);
        // Made by this call a moment ago: nobody else's file.
        ::unlink(target.c_str());
        errno = error;
    }
    return file;
}

std::FILE* replacePrivateFileIn(const std::string& directory, const std::string& name)
{
    // A name reaching into a subdirectory would be resolved through whatever that holds.
    if (name.empty() || name.find('/') != std::string::npos) {
        errno = EINVAL;
        return nullptr;
    }
    // Removal and creation both go through this descriptor, so they act on the same directory even
    // if its path is renamed or replaced between them.
    const int parent =
        ::open(withoutTrailingSeparators(directory).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (parent < 0)
        return nullptr;
    std::FILE* file = nullptr;
    int error = 0;
    // Without AT_REMOVEDIR a directory is refused, not emptied or removed.
    if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) {
        error = errno;
    } else {
        // O_EXCL: whatever gets put there between the two calls is refused, not written through.
        const int descriptor =
            ::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor < 0) {
            error = errno;
        } else if (!(file = ::fdopen(descriptor, "wb"))) {
            error = errno;
            ::close(descriptor);
            // Made by this call a moment ago: nobody else's file.
            ::unlinkat(parent, name.c_str(), 0);
        }
    }
    ::close(parent);
    // Set last, because close and unlinkat may have changed errno.
    if (!file)
        errno = error;
    return file;
}

std::FILE* openRegularFile(const std::string& path)
{
    // Without O_NONBLOCK the open of a FIFO would wait for a writer, for ever if none comes.
    const int descriptor = ::open(systemPath(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return nullptr;
    struct stat status;
    int error = 0;
    if (::fstat(descriptor, &status) != 0)
        error = errno;
    else if (S_ISDIR(status.st_mode))
        error = EISDIR;
    else if (!S_ISREG(status.st_mode))
        error = EINVAL;
    else {
        // O_NONBLOCK was needed only for the open; it is cleared, the other flags kept, before a
        // stream reads from the descriptor.
        const int flags = ::fcntl(descriptor, F_GETFL);
        if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0)
            error = errno;
    }
    std::FILE* file = error == 0 ? ::fdopen(descriptor, "rb") : nullptr;
    if (!file) {
        // No error so far means that fdopen itself failed; otherwise the earlier cause is kept.
        if (error == 0)
            error = errno;
        ::close(descriptor);
        errno = error;
    }
    return file;
}

int seekFile(std::FILE* file, std::int64_t offset, int origin)
{
    return ::fseeko(file, static_cast<off_t>(offset), origin);
}

std::int64_t tellFile(std::FILE* file)
{
    return static_cast<std::int64_t>(::ftello(file));
}

std::int64_t regularFileSize(std::FILE* file)
{
    struct stat status;
    if (::fstat(fileDescriptor(file), &status) != 0 || !S_ISREG(status.st_mode))
        return -1;
    // This is the size the system knows: bytes still waiting in the stream's buffer are not
    // counted.
    return static_cast<std::int64_t>(status.st_size);
}

bool lockFile(std::FILE* file)
{
    int result;
    // A signal may end the wait early, so only EINTR repeats it. The lock belongs to the open
    // file: a second, separate open of the same file has to wait too, even within this process.
    do {
        result = ::flock(fileDescriptor(file), LOCK_EX);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool unlockFile(std::FILE* file)
{
    // The stream is not flushed here. A writer must flush before unlocking, or the next holder may
    // read the file without the last bytes.
    return ::flock(fileDescriptor(file), LOCK_UN) == 0;
}

int lockFileIn(const std::string& directory, const std::string& name, bool create, bool exclusive, bool wait,
               int& descriptor)
{
    descriptor = -1;
    const int directoryDescriptor =
        ::open(withoutTrailingSeparators(directory).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directoryDescriptor < 0)
        return errno;
    int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC;
    if (create)
        flags |= O_CREAT;
    // Opened for reading and writing even for a shared lock, so a file the process may not write
    // is refused here. The mode counts only when the file is created.
    const int file = ::openat(directoryDescriptor, name.c_str(), flags, 0600);
    const int openError = errno;
    ::close(directoryDescriptor);
    if (file < 0)
        return openError;
    const int operation = (exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
    int result;
    do {
        result = ::flock(file, operation);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        ::close(file);
        return error;
    }
    // Handed over only once the lock is held, so a descriptor other than -1 means a lock.
    descriptor = file;
    return 0;
}

void closeDescriptor(int descriptor)
{
    // Negative values are what the opening functions leave on failure, so cleanup may pass them on
    // untested.
    if (descriptor >= 0)
        ::close(descriptor);
}

std::size_t readLineChunk(std::FILE* file, char* buffer, std::size_t capacity)
{
    std::size_t count = 0;
    // With no room even for the terminator, the buffer is left untouched.
    if (capacity == 0)
        return 0;
    ::flockfile(file);
    // One byte is reserved for the terminator: with capacity 4, "abcdef" and a line feed come as
    // "abc", "def" and the line feed alone. Capacity 1 returns 0 without reading, just as at the
    // end of the file.
    while (count + 1 < capacity) {
        // The stream is locked once around the loop, which getc_unlocked requires and which keeps
        // other threads from taking bytes out of the middle of a chunk.
        const int character = ::getc_unlocked(file);
        if (character == EOF)
            break;
        buffer[count++] = static_cast<char>(character);
        if (character == '\n')
            break;
    }
    ::funlockfile(file);
    // As the data may hold zero bytes, only the returned count tells its length.
    buffer[count] = '\0';
    return count;
}

std::string temporaryDirectory()
{
    const char* configured = std::getenv("TMPDIR");
    // A relative or empty value is ignored: "tmp" gives "/tmp", while "/var/tmp/" gives
    // "/var/tmp".
    std::string result = configured && configured[0] == '/' ? configured : "/tmp";
    while (result.size() > 1 && result.back() == '/')
        result.pop_back();
    return result;
}

bool makeDirectoryPrivate(const std::string& path)
{
    // Examined and changed through one descriptor, so that what is changed is what was examined.
    const int descriptor =
        ::open(withoutTrailingSeparators(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    struct stat status;
    // Ownership is tested before anything is changed, so a directory of another user is refused
    // and keeps its mode, even when the process could change it.
    bool result = ::fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid();
    // The mask takes in the set-id and sticky bits, so 01700 is also reset to 0700.
    if (result && (status.st_mode & 07777) != 0700)
        result = ::fchmod(descriptor, 0700) == 0;
    ::close(descriptor);
    return result;
}

unsigned currentUserId()
{
    // The effective id, the same one makeDirectoryPrivate compares owners with.
    return static_cast<unsigned>(::geteuid());
}

} // namespace Halvo::Common::os
