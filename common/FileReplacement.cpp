/*
 * Replaces a file by renaming a finished temporary file over it. The calls go createTemporary,
 * writing, sync, closing the stream, commit. The created flag tells whether a temporary file is
 * still there to remove; discard, which the destructor also runs, does nothing without it.
 */
#include "common/FileReplacement.h"

#include "common/Exception.h"
#include "common/FileSystem.h"
#include "common/Process.h"
#include "common/os/FileReplace.h"
#include "common/os/Files.h"

namespace Halvo::Common {

namespace {

// The temporary name must stay within the system's 255 bytes per name.
constexpr std::size_t kNameKept = 160;
constexpr std::size_t kRandomLetters = 12;

} // namespace

FileReplacement::FileReplacement(const std::string& path)
{
    if (os::resolveLinkTarget(path, target) != 0)
        throw ExceptionFile("Invalid file path '%s'", "", "", 0, path.c_str());
    const std::string name = Common::getFileName(target).substr(0, kNameKept);
    // At most 1 + 160 + 1 + 12 + 4 = 178 bytes for the name.
    temporaryPath = getDirectoryName(target) + "/." + name + "." + makeRandomName().substr(0, kRandomLetters) + ".tmp";
}

FileReplacement::~FileReplacement()
{
    discard();
}

std::FILE* FileReplacement::createTemporary(int& error)
{
    std::FILE* file = os::createNewFile(temporaryPath, target, error);
    if (file)
        created = true;
    return file;
}

void FileReplacement::sync(std::FILE* stream)
{
    if (const int error = os::syncFile(stream))
        throw ExceptionFile("unable to write (error=%d)", "", "", 0, error);
}

void FileReplacement::commit()
{
    if (const int error = os::renameFile(temporaryPath, target))
        throw ExceptionFile("unable to replace file '%s' (error=%d)", "", "", 0, target.c_str(), error);
    // Cleared only after the rename: a failed rename leaves the temporary file to discard, while a
    // failed directory sync leaves nothing to remove.
    created = false;
    if (const int error = os::syncDirectory(getDirectoryName(target)))
        throw ExceptionFile("unable to replace file '%s' (error=%d)", "", "", 0, target.c_str(), error);
}

void FileReplacement::discard() noexcept
{
    if (!created)
        return;
    created = false;
    os::removeFile(temporaryPath);
}

} // namespace Halvo::Common
