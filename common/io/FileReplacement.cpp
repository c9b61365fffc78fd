#include "common/io/FileReplacement.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/Exception.h"
#include "common/io/FileSystem.h"
#include "common/io/Process.h"
#include "common/os/FileReplace.h"
#include "common/os/Files.h"

namespace Halvo::Common {

namespace {

// The temporary name must stay within the system's 255 bytes per name.
constexpr std::size_t kNameKept = 160;
constexpr std::size_t kRandomLetters = 12;
constexpr const char* kTemporarySuffix = ".tmp";
} // namespace

FileReplacement::FileReplacement(const std::string& path)
{
    if (os::resolveLinkTarget(path, target) != 0)
        throw ExceptionFile("Invalid file path '%s'", "", "", 0, path.c_str());
    directory = getDirectoryName(target) + "/";
    namePrefix = "." + Common::getFileName(target).substr(0, kNameKept) + ".";
    temporaryPath = makeTemporaryPath();
}

FileReplacement::~FileReplacement()
{
    discard();
}

std::string FileReplacement::makeTemporaryPath() const
{
    return directory + namePrefix + makeRandomName().substr(0, kRandomLetters) + kTemporarySuffix;
}

bool FileReplacement::isTemporaryName(const std::string& name) const
{
    const std::size_t suffixLength = std::strlen(kTemporarySuffix);
    if (name.size() != namePrefix.size() + kRandomLetters + suffixLength
        || name.compare(0, namePrefix.size(), namePrefix) != 0
        || name.compare(name.size() - suffixLength, suffixLength, kTemporarySuffix) != 0)
        return false;
    const auto letters = name.begin() + static_cast<std::ptrdiff_t>(namePrefix.size());
    return std::all_of(letters, letters + kRandomLetters, [](char letter) { return letter >= 'a' && letter <= 'z'; });
}

std::FILE* FileReplacement::createTemporary(int& error)
{
    os::removeUnlockedFiles(directory, [this](const std::string& name) { return isTemporaryName(name); });
    for (;;) {
        std::FILE* file = os::createLockedFile(temporaryPath, lockDescriptor, error);
        if (file) {
            created = true;
            return file;
        }
        // Only a removal racing the creation is worth another name; a name taken is not. Each such
        // loss is another replacement's progress (where files are named before they are locked), so
        // trying again ends.
        if (error != EAGAIN)
            return nullptr;
        temporaryPath = makeTemporaryPath();
    }
}

void FileReplacement::sync(std::FILE* stream)
{
    if (const int error = os::syncFile(stream))
        throw ExceptionFile("unable to write (error=%d)", "", "", 0, error);
}

void FileReplacement::commit()
{
    // The temporary file was its owner's alone while it was written.
    if (created)
        os::copyFileMode(lockDescriptor, target);
    if (const int error = os::renameFile(temporaryPath, target))
        throw ExceptionFile("unable to replace file '%s' (error=%d)", "", "", 0, target.c_str(), error);
    created = false;
    // Renamed, the file no longer has a temporary name: nobody could take it for a stale one.
    releaseLock();
    if (const int error = os::syncDirectory(getDirectoryName(target)))
        throw ExceptionFile("unable to replace file '%s' (error=%d)", "", "", 0, target.c_str(), error);
}

void FileReplacement::discard() noexcept
{
    if (created) {
        created = false;
        os::removeFile(temporaryPath);
    }
    releaseLock();
}

void FileReplacement::releaseLock() noexcept
{
    os::closeDescriptor(lockDescriptor);
    lockDescriptor = -1;
}

} // namespace Halvo::Common
