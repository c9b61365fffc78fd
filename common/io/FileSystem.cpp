#include "common/io/FileSystem.h"

#include <algorithm>
#include <cerrno>

#include "common/Exception.h"
#include "common/io/Process.h"
#include "common/os/Files.h"

namespace Halvo::Common {

namespace {

std::string withBackslashes(const std::string& path)
{
    std::string result = path;
    std::replace(result.begin(), result.end(), '/', '\\');
    return result;
}

std::vector<std::string> splitPath(const std::string& path)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            pieces.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// Makes one directory of the temporary root: it must end as a directory owned by the current user
// that is not a link, so that nobody else can read or swap what the sessions keep under it. One found
// there already may have looser permissions (made by hand or under another umask): it is closed to
// everybody else before anything is kept under it.
bool makePrivateDirectory(const std::string& path)
{
    const int error = os::makeDirectory(path, true);
    if (error != 0 && error != EEXIST)
        return false;
    return os::makeDirectoryPrivate(path);
}

// Closes a descriptor of the system layer at the end of a scope.
struct Descriptor
{
    explicit Descriptor(int value) : value(value) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { os::closeDescriptor(value); }
    const int value;
};

void removeLink(const std::string& path)
{
    // The link goes, what it points to stays.
    if (os::removeFile(path) != 0)
        throw ExceptionSystem("error while removing file %s", "", "", 0, path.c_str());
}

// Removes everything in the open directory, named path in messages. Every step goes through the
// descriptor of the directory examined, never through its path again: a directory exchanged for a
// link meanwhile cannot send a removal elsewhere.
void clearDirectory(int directory, const std::string& path)
{
    std::vector<os::DirectoryEntry> entries;
    const int error = os::readDirectoryAt(directory, entries);
    if (error != 0)
        throw ExceptionSystem("error while listing directory %s : (errno=%d)", "", "", 0, path.c_str(), error);
    std::vector<std::string> subdirectories;
    for (const os::DirectoryEntry& entry : entries) {
        if (entry.isDirectory) {
            subdirectories.push_back(entry.name);
            continue;
        }
        if (os::removeEntryAt(directory, entry.name, false) != 0) {
            const std::string fullName = path + "/" + entry.name;
            throw ExceptionSystem("error while removing file %s", "", "", 0, fullName.c_str());
        }
    }
    for (const std::string& name : subdirectories) {
        const std::string fullName = path + "/" + name;
        int opened = -1;
        const int openError = os::openDirectoryToClear(directory, name, opened);
        if (openError == ENOENT)
            continue;
        if (openError == ENOTDIR) {
            // No longer a directory: a link put in its place is removed, not followed.
            if (os::removeEntryAt(directory, name, false) != 0)
                throw ExceptionSystem("error while removing file %s", "", "", 0, fullName.c_str());
            continue;
        }
        if (openError != 0)
            throw ExceptionSystem("error while listing directory %s : (errno=%d)", "", "", 0, fullName.c_str(),
                                  openError);
        {
            const Descriptor subdirectory(opened);
            clearDirectory(subdirectory.value, fullName);
        }
        if (os::removeEntryAt(directory, name, true) != 0) {
            const std::string converted = os::systemPath(fullName);
            throw ExceptionSystem("error while removing directory %s", "", "", 0, converted.c_str());
        }
    }
}

} // namespace

std::string toLongPath(const std::string& path)
{
    return withBackslashes(path);
}

bool isNetworkPath(const std::string& path)
{
    const std::string converted = withBackslashes(path);
    return converted.size() > 2 && converted[0] == '\\' && converted[1] == '\\';
}

bool fileExists(const std::string& path)
{
    return os::isNonDirectory(path);
}

bool isDirectory(const std::string& path)
{
    return os::isDirectory(path);
}

void createDirectories(const std::string& path, bool restricted)
{
    if (path.empty())
        return;
    const std::string converted = os::systemPath(path);
    if (os::isDirectory(converted))
        return;
    std::string accumulated = converted.front() == '/' ? "/" : "";
    for (const std::string& piece : splitPath(converted)) {
        accumulated += piece;
        if (!os::isDirectory(accumulated)) {
            const int error = os::makeDirectory(accumulated, restricted);
            // Another creator may have made it between the test and the mkdir.
            if (error != 0 && !(error == EEXIST && os::isDirectory(accumulated)))
                throw ExceptionSystem("error while creating directory %s", "", "", 0, converted.c_str());
        }
        accumulated += '/';
    }
}

std::vector<std::string> listDirectory(const std::string& path, std::vector<std::string>* subdirectories)
{
    std::vector<os::DirectoryEntry> entries;
    const int error = os::readDirectory(path, false, entries);
    if (error != 0)
        throw ExceptionSystem("error while listing directory %s : (errno=%d)", "", "", 0, path.c_str(), error);
    std::vector<std::string> files;
    for (os::DirectoryEntry& entry : entries) {
        if (!entry.isDirectory)
            files.push_back(std::move(entry.name));
        else if (subdirectories)
            subdirectories->push_back(std::move(entry.name));
    }
    return files;
}

void removeDirectory(const std::string& path)
{
    const os::EntryType type = os::entryType(path);
    if (type == os::EntryType::SymbolicLink) {
        removeLink(path);
        return;
    }
    if (type != os::EntryType::Directory)
        return;
    int opened = -1;
    const int error = os::openDirectoryToClear(path, opened);
    if (error == ENOTDIR) {
        // Swapped since it was examined: a link goes as a link, anything else stays.
        if (os::entryType(path) == os::EntryType::SymbolicLink)
            removeLink(path);
        return;
    }
    if (error == ENOENT)
        return;
    if (error != 0)
        throw ExceptionSystem("error while listing directory %s : (errno=%d)", "", "", 0, path.c_str(), error);
    {
        const Descriptor top(opened);
        clearDirectory(top.value, path);
    }
    const std::string converted = os::systemPath(path);
    if (os::removeEmptyDirectory(converted) != 0)
        throw ExceptionSystem("error while removing directory %s", "", "", 0, converted.c_str());
}

void deleteFile(const std::string& path)
{
    if (os::removeFile(path) != 0)
        throw ExceptionSystem("error while deleting file %s", "", "", 0, path.c_str());
}

std::FILE* openStdioFile(const std::string& path, const std::string& mode)
{
    return os::openFile(path, mode);
}

void seekFile(std::FILE* file, std::int64_t offset, int origin)
{
    const int result = os::seekFile(file, offset, origin);
    if (result != 0)
        throw ExceptionFile("unable to seek (error=%d)", "", "", 0, result);
}

std::int64_t tellFile(std::FILE* file)
{
    const std::int64_t result = os::tellFile(file);
    if (result < 0)
        throw ExceptionFile("unable to tell (error=%d)", "", "", 0, static_cast<int>(result));
    return result;
}

bool lockFile(std::FILE* file)
{
    return os::lockFile(file);
}

bool unlockFile(std::FILE* file)
{
    return os::unlockFile(file);
}

FileLock::~FileLock()
{
    release();
}

bool FileLock::lock(const std::string& directory, const std::string& name, bool create, Mode mode, bool wait)
{
    release();
    return os::lockFileIn(directory, name, create, mode == Mode::Exclusive, wait, descriptor) == 0;
}

void FileLock::release() noexcept
{
    os::closeDescriptor(descriptor);
    descriptor = -1;
}

std::string getDirectoryName(const std::string& path)
{
    const std::string converted = os::systemPath(path);
    const std::size_t slash = converted.rfind('/');
    if (slash == std::string::npos)
        return ".";
    std::string result = converted.substr(0, slash);
    if (result.size() > 2 && result[0] == '/' && result[1] == '/') {
        result[0] = '\\';
        result[1] = '\\';
    }
    return result;
}

std::string getFileName(const std::string& path, bool withoutExtension)
{
    const std::string converted = os::systemPath(path);
    const std::size_t slash = converted.rfind('/');
    std::string name = slash == std::string::npos ? converted : converted.substr(slash + 1);
    if (withoutExtension) {
        const std::size_t dot = name.rfind('.');
        if (dot != std::string::npos)
            name.erase(dot);
    }
    return name;
}

std::string getTempPath()
{
    return os::temporaryDirectory();
}

std::string getTemporaryRoot()
{
    return detail::resolveTemporaryRoot(getEnvironmentVariable("HVO_TMP_DIR"), getTempPath());
}

namespace detail {

std::string resolveTemporaryRoot(const std::string& configured, const std::string& systemTemporary)
{
    if (!configured.empty()) {
        // A root chosen by the user is taken as it is; only what is missing is made, privately.
        const std::string root = configured + "/";
        createDirectories(root, true);
        return root;
    }
    // The system's temporary directory is shared: a root there that is a link, or belongs to somebody
    // else, is not used.
    std::string root = systemTemporary + "/HalvoTMP/";
    if (makePrivateDirectory(root))
        return root;
    root = systemTemporary + "/HalvoTMP-" + std::to_string(os::currentUserId()) + "/";
    if (makePrivateDirectory(root))
        return root;
    throw ExceptionSystem("error while creating directory %s", "", "", 0, root.c_str());
}

} // namespace detail

} // namespace Halvo::Common
