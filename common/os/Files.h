#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The only code that calls the system for files and directories. Functions report failures by their
// results (an errno value, false or null); the layers above turn them into exceptions.
namespace Halvo::Common::os {

// The form of a path handed to the system: callers may separate with '\' or '/'.
std::string systemPath(const std::string& path);

// A relative path made absolute against the current directory; an absolute one is returned as is.
std::string absolutePath(const std::string& path);

enum class EntryType
{
    Missing, // also when the entry cannot be examined
    Directory,
    File,
    SymbolicLink,
    Other,
};

// The type of the entry itself: a symbolic link is reported as such, never followed, even when the
// path ends with a separator.
EntryType entryType(const std::string& path);

// Whether the path names a directory, following links.
bool isDirectory(const std::string& path);

// Whether the path names something that exists and is not a directory, following links.
bool isNonDirectory(const std::string& path);

struct DirectoryEntry
{
    std::string name;
    bool isDirectory = false; // a real directory; a link to one counts as a plain entry
};

// Reads the entries of a directory, "." and ".." excluded, in the order the system gives them.
// With noFollow a path whose last component is a symbolic link is refused (ELOOP or ENOTDIR).
// Returns 0 or the errno of the failure.
int readDirectory(const std::string& path, bool noFollow, std::vector<DirectoryEntry>& entries);

// Opens a directory to clear it, never following a link in its last component: the path (trailing
// separators ignored), or the entry name of the open directory parent. A directory whose owner may
// not list it or remove its entries first gets read, write and search permission for its owner, on
// the very directory opened, so that what is changed is what is then cleared (best effort: a failure
// shows when the listing or a removal fails). Returns 0 with a descriptor for reading (to be closed
// with closeDescriptor), ENOTDIR when the entry is no directory (a symbolic link included), or the
// errno of the failure.
int openDirectoryToClear(const std::string& path, int& descriptor);
int openDirectoryToClear(int parent, const std::string& name, int& descriptor);

// readDirectory of an open directory, which stays open.
int readDirectoryAt(int directory, std::vector<DirectoryEntry>& entries);

// Removes the entry name of the open directory: a file or a symbolic link (never followed), or an
// empty directory when isDirectory is set. 0 or errno.
int removeEntryAt(int directory, const std::string& name, bool isDirectory);

// mkdir of one directory: mode 0700 when restricted, else 0777 less the umask. 0 or errno.
int makeDirectory(const std::string& path, bool restricted);

// unlink of a file or a symbolic link (a trailing separator is ignored). 0 or errno.
int removeFile(const std::string& path);

// rmdir of an empty directory. 0 or errno.
int removeEmptyDirectory(const std::string& path);

// fopen with close-on-exec; null on failure. A directory is refused (EISDIR) in every mode: the C
// library would open it for reading, and reads would then see an empty file or a nonsense length.
std::FILE* openFile(const std::string& path, const std::string& mode);

// Opens a file for writing at its end only (O_APPEND), created when missing and emptied first when
// empty is set; unbuffered and close-on-exec. Every write of the stream is one system write that
// lands at the end of the file as it is then, so that several streams on the same file, one of them
// having emptied it, neither overwrite each other nor leave holes. Null on failure.
std::FILE* openAppendingFile(const std::string& path, bool empty);

// Creates a file that must not exist, for writing in binary, close-on-exec, readable and writable by
// its owner only: anything already there, a symbolic link included, is neither followed nor
// overwritten (EEXIST). Null on failure, with the errno set.
std::FILE* createPrivateFile(const std::string& path);

// Makes the file name of the directory afresh, for writing in binary, close-on-exec, readable and
// writable by its owner only. An entry already there is removed first, relative to the directory
// opened once (its last component not followed), and never followed itself: a symbolic link's target
// is left as it is, a FIFO is never opened. A directory is refused (EISDIR) and left, and so is a name
// that is empty or holds a '/' (EINVAL). Null on failure, with the errno set.
std::FILE* replacePrivateFileIn(const std::string& directory, const std::string& name);

// Opens a regular file for reading in binary, close-on-exec. A symbolic link in the last component
// (ELOOP) and any other kind of file (EINVAL; EISDIR for a directory) are refused, without waiting
// for a FIFO's writer or a device. Null on failure, with the errno set.
std::FILE* openRegularFile(const std::string& path);

// fseeko: 0 on success, else its non-zero result.
int seekFile(std::FILE* file, std::int64_t offset, int origin);

// ftello: the position, negative on failure.
std::int64_t tellFile(std::FILE* file);

// The size of the file behind the stream when it is a regular file; negative for any other kind of
// file (whose size says nothing of what a read gives) and on failure.
std::int64_t regularFileSize(std::FILE* file);

// flock on the whole file: exclusive and waiting / released. Whether the call succeeded.
bool lockFile(std::FILE* file);
bool unlockFile(std::FILE* file);

// Opens the file name of the directory, never following a link in the directory's last component
// nor in the name (created with mode 0600 when create is set), close-on-exec so that no started
// process inherits it, and takes a whole-file flock on it: exclusive or shared, waiting or not.
// Returns 0 with the descriptor, EWOULDBLOCK when not waiting and another holder has it, or the errno
// of the failure (the descriptor is then closed).
int lockFileIn(const std::string& directory, const std::string& name, bool create, bool exclusive, bool wait,
               int& descriptor);

// Closes a descriptor, which ends its flock.
void closeDescriptor(int descriptor);

// Reads at most capacity - 1 bytes, stopping after a line feed; embedded zero bytes are kept.
// Returns the number of bytes read, 0 at the end of the file or on an error.
std::size_t readLineChunk(std::FILE* file, char* buffer, std::size_t capacity);

// The system's temporary directory ($TMPDIR when set to an absolute path, else /tmp), without a
// trailing '/' (as the standard library gives it), so that what is appended reads one separator;
// the root directory stays "/".
std::string temporaryDirectory();

// Whether the path (its last component not followed) is a real directory owned by the current user
// that nobody else may use: one with other permissions than 0700 is set to 0700 first.
bool makeDirectoryPrivate(const std::string& path);

// The effective user id of the process.
unsigned currentUserId();

} // namespace Halvo::Common::os
