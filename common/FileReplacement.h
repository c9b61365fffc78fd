#pragma once

#include <cstdio>
#include <string>

namespace Halvo::Common {

// Replaces a file whole. The new content goes to a temporary file beside the target (beside the file
// that a link points to, so that links stay links); commit renames it over the target once it was
// written, synced and closed, so that readers see the old file or the new one, never a part. Until
// then the target is untouched, and a replacement left without commit removes its temporary file.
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
    // A fresh name in the target's directory.
    const std::string& getTemporaryPath() const { return temporaryPath; }

    // Creates the temporary file, with the permissions of the target when it exists, and opens it for
    // writing; null when it cannot be created (error then holds the errno).
    std::FILE* createTemporary(int& error);
    // Flushes the stream of the temporary file and puts its data on the disk. Raises ExceptionFile
    // "unable to write (error=%d)".
    static void sync(std::FILE* stream);
    // Renames the closed temporary file over the target and syncs the directory. Raises ExceptionFile
    // "unable to replace file '%s' (error=%d)": when the rename failed the target is as it was; when
    // only the directory's sync failed the new file is in place but may not survive a system crash.
    void commit();
    // Removes the temporary file when it was created and not committed. Never raises.
    void discard() noexcept;

private:
    std::string target;
    std::string temporaryPath;
    bool created = false;
};

} // namespace Halvo::Common
