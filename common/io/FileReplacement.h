#pragma once

#include <cstdio>
#include <string>

namespace Halvo::Common {

// Replaces a file whole. The new content goes to a temporary file beside the target (beside the file
// that a link points to, so that links stay links); commit renames it over the target once it was
// written, synced and closed, so that readers see the old file or the new one, never a part. Until
// then the target is untouched, and a replacement left without commit removes its temporary file.
// The temporary file is locked (flock) for the replacement's lifetime: one that nobody locks was left
// by a replacement that died without removing it (a killed process), and the next replacement of the
// same target removes it.
class FileReplacement
{
public:
    // Follows the links of path to the file to replace. Raises ExceptionFile "Invalid file path '%s'"
    // when they cannot be followed.
    explicit FileReplacement(const std::string& path);
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;
    // discard().
    ~FileReplacement();

    // The file that commit replaces.
    const std::string& getTarget() const { return target; }
    // A fresh name in the target's directory: "." + the target's file name + "." + 12 lower-case
    // letters + ".tmp".
    const std::string& getTemporaryPath() const { return temporaryPath; }

    // Removes the stale temporary files of the target (names of the same shape that nobody locks),
    // then creates the temporary file, readable and writable by its owner only, locks it and opens it
    // for writing; null when it cannot be created (error then holds the errno). Something already at
    // the temporary path is neither followed nor replaced. Should a removal by another replacement
    // take the new file before it is locked, a fresh name is taken (getTemporaryPath tells it).
    std::FILE* createTemporary(int& error);
    // Flushes the stream of the temporary file and puts its data on the disk. Raises ExceptionFile
    // "unable to write (error=%d)".
    static void sync(std::FILE* stream);
    // Gives the closed temporary file the permissions of the target when it exists (else those of a
    // new file under the umask), renames it over the target and syncs the directory. Raises ExceptionFile
    // "unable to replace file '%s' (error=%d)": when the rename failed the target is as it was; when
    // only the directory's sync failed the new file is in place but may not survive a system crash.
    void commit();
    // Removes the temporary file when it was created and not committed, and lets its lock go. Never
    // raises.
    void discard() noexcept;

private:
    std::string makeTemporaryPath() const;
    bool isTemporaryName(const std::string& name) const;
    void releaseLock() noexcept;

    std::string target;
    std::string directory;  // the target's, ending with '/'
    std::string namePrefix; // "." + the target's file name + "."
    std::string temporaryPath;
    bool created = false;
    int lockDescriptor = -1;
};

} // namespace Halvo::Common
