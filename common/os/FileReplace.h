#pragma once

#include <cstdio>
#include <functional>
#include <string>

// The system calls behind replacing a file whole: a new file written beside the target, made durable,
// then renamed over it. Functions report failures by their results (an errno value or null).
namespace Halvo::Common::os {

// The file that a write of path must replace: the end of the chain of symbolic links that path names
// (relative link contents taken from the link's own directory), or path itself when it is no link or
// does not exist. Returns 0 or the errno of the failure (ELOOP past 40 links).
int resolveLinkTarget(const std::string& path, std::string& target);

// Creates path, which must not exist (a link there is not followed), readable and writable by its
// owner only, opened for writing in binary, close-on-exec, and holds an exclusive flock on it through
// lockDescriptor: a second descriptor of the same open file, which keeps the lock once the stream is
// closed, until it is closed itself. Where the file system can, the file is made unnamed, locked and
// only then named (O_TMPFILE, linkat), so that no removal of stale files sees it unlocked. Null on
// failure, with the errno in error: EAGAIN when, without that, a removal of stale files took the new
// file before it was locked (a fresh name may be tried).
std::FILE* createLockedFile(const std::string& path, int& lockDescriptor, int& error);

// Gives the file open as descriptor the permissions of modeSource when that names an existing
// regular file, else 0666 less the umask. Best effort: a failure leaves the owner-only access.
void copyFileMode(int descriptor, const std::string& modeSource);

// Removes the files of the directory whose names match and that are stale: regular files that
// nobody holds a flock on. Nothing else is touched: a symbolic link is neither followed nor removed,
// and every removal goes through the directory's descriptor. Best effort, never waits for a lock.
void removeUnlockedFiles(const std::string& directory, const std::function<bool(const std::string&)>& matches);

// Flushes the stream and asks the system to put its data on the disk. 0 or errno.
int syncFile(std::FILE* file);

// rename: the target, when it exists, is replaced in one step. 0 or errno.
int renameFile(const std::string& from, const std::string& to);

// Puts the directory's entries (a rename into it) on the disk. 0 or errno.
int syncDirectory(const std::string& path);

} // namespace Halvo::Common::os
