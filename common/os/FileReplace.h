#pragma once

#include <cstdio>
#include <string>

// The system calls behind replacing a file whole: a new file written beside the target, made durable,
// then renamed over it. Functions report failures by their results (an errno value or null).
namespace Halvo::Common::os {

// The file that a write of path must replace: the end of the chain of symbolic links that path names
// (relative link contents taken from the link's own directory), or path itself when it is no link or
// does not exist. Returns 0 or the errno of the failure (ELOOP past 40 links).
int resolveLinkTarget(const std::string& path, std::string& target);

// Creates path, which must not exist (a link there is not followed), opened for writing in binary,
// close-on-exec. Its permissions are those of modeSource when that names an existing file, else
// 0666 less the umask. Null on failure, with the errno in error.
std::FILE* createNewFile(const std::string& path, const std::string& modeSource, int& error);

// Flushes the stream and asks the system to put its data on the disk. 0 or errno.
int syncFile(std::FILE* file);

// rename: the target, when it exists, is replaced in one step. 0 or errno.
int renameFile(const std::string& from, const std::string& to);

// Puts the directory's entries (a rename into it) on the disk. 0 or errno.
int syncDirectory(const std::string& path);

} // namespace Halvo::Common::os
