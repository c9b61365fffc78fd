#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// File-system functions over UTF-8 paths. Paths may separate with '/' or '\'; the system layer turns
// '\' into '/' right before each call. Failures raise ExceptionSystem or ExceptionFile unless a
// function says it reports them by its result.
namespace Halvo::Common {

// The form of a path used for file calls: every '/' turned into '\'. No prefix is added here: long
// paths need none.
std::string toLongPath(const std::string& path);

// Whether the path, with '/' read as '\', is longer than two characters and starts with two of them.
bool isNetworkPath(const std::string& path);

// Whether the path names something that exists and is not a directory (links are followed).
bool fileExists(const std::string& path);

// Whether the path names a directory (links are followed).
bool isDirectory(const std::string& path);

// Creates the directory and every missing parent, like mkdir -p. restricted gives mode 0700, else
// 0777 less the umask. A directory made meanwhile by another creator counts as made. An empty path
// does nothing. Raises "error while creating directory %s".
void createDirectories(const std::string& path, bool restricted = false);

// The names of the entries that are not directories; the names of the subdirectories ("." and ".."
// excluded) are appended to subdirectories when given. A symbolic link is listed as a file, whatever
// it points to. Raises "error while listing directory %s : (errno=%d)".
std::vector<std::string> listDirectory(const std::string& path, std::vector<std::string>* subdirectories = nullptr);

// Removes the directory and everything in it. Symbolic links are removed, never followed, at any
// depth, the path itself included, also one put in place of a directory while the removal runs; a
// path that names no directory and no link is left alone. Raises "error while
// removing file %s" or "error while removing directory %s"; what was removed stays removed.
void removeDirectory(const std::string& path);

// Deletes a file. Raises "error while deleting file %s".
void deleteFile(const std::string& path);

// Opens a C stream (modes such as "rb", "wb", "ab"), not inherited by started processes. Null when
// the file cannot be opened or is a directory.
std::FILE* openStdioFile(const std::string& path, const std::string& mode);

// Moves the position (origins as fseek). Raises ExceptionFile "unable to seek (error=%d)".
void seekFile(std::FILE* file, std::int64_t offset, int origin);

// The position. Raises ExceptionFile "unable to tell (error=%d)".
std::int64_t tellFile(std::FILE* file);

// Locks the whole file exclusively against other processes' locks, waiting until it is free /
// unlocks it. Whether the system call succeeded.
bool lockFile(std::FILE* file);
bool unlockFile(std::FILE* file);

// A whole-file lock on a file of a directory, held from lock until release or destruction. Every
// FileLock is a holder of its own: two of them conflict also within one process, and a lock ends
// with the process that holds it, however that process ends.
class FileLock
{
public:
    enum class Mode
    {
        Exclusive,
        Shared,
    };

    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Locks the file name of the directory (made, readable and writable by its owner only, when
    // create is set and it is missing), waiting until it is free when wait is set. Links are never
    // followed, neither the directory's last component nor the name. Whether the lock is held: false
    // when not waiting and another holder has it, and when the file cannot be opened. A lock held
    // already is released first.
    bool lock(const std::string& directory, const std::string& name, bool create, Mode mode, bool wait);
    void release() noexcept;
    bool isLocked() const { return descriptor >= 0; }

private:
    int descriptor = -1;
};

// The directory part: '\' read as '/', the text before the last '/', "." when there is none; a
// leading "//" of a longer result becomes two backslashes.
std::string getDirectoryName(const std::string& path);

// The last part of the path ('\' read as '/'); cut at its last '.' when withoutExtension is set.
std::string getFileName(const std::string& path, bool withoutExtension = false);

// The system's temporary directory, without a trailing '/' ("/" itself stays).
std::string getTempPath();

// The directory under which the sessions keep their temporary directories, ending with '/': the
// value of HVO_TMP_DIR followed by "/", created when missing and otherwise taken as it is; without
// it, getTempPath() followed by "/HalvoTMP/", which must be a real directory of the current user
// (made with mode 0700 when missing, set to 0700 when found with other permissions), or else
// "/HalvoTMP-<uid>/" beside it. Raises "error while creating directory %s".
std::string getTemporaryRoot();

namespace detail {
// getTemporaryRoot with its inputs given: the configured root (empty when unset) and the system's
// temporary directory.
std::string resolveTemporaryRoot(const std::string& configured, const std::string& systemTemporary);
} // namespace detail

} // namespace Halvo::Common
