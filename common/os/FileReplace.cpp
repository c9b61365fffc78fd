#include "common/os/FileReplace.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/os/Files.h"

namespace Halvo::Common::os {

namespace {

// As the system's own limit on links followed in one lookup.
constexpr int kMaxLinks = 40;

std::string directoryOf(const std::string& path)
{
    const std::string::size_type slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return std::string();
    return path.substr(0, slash + 1);
}

} // namespace

int resolveLinkTarget(const std::string& path, std::string& target)
{
    std::string current = systemPath(path);
    for (int followed = 0;; ++followed) {
        struct stat status;
        if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            target = current;
            return 0;
        }
        if (followed == kMaxLinks)
            return ELOOP;
        std::vector<char> content(PATH_MAX + 1);
        const ssize_t length = ::readlink(current.c_str(), content.data(), content.size());
        if (length < 0)
            return errno;
        if (static_cast<std::size_t>(length) >= content.size())
            return ENAMETOOLONG;
        const std::string next(content.data(), static_cast<std::size_t>(length));
        current = (!next.empty() && next.front() == '/') ? next : directoryOf(current) + next;
    }
}

std::FILE* createNewFile(const std::string& path, const std::string& modeSource, int& error)
{
    const int descriptor = ::open(systemPath(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        error = errno;
        return nullptr;
    }
    struct stat source;
    if (!modeSource.empty() && ::stat(systemPath(modeSource).c_str(), &source) == 0 && S_ISREG(source.st_mode)) {
        // The replacement keeps the access the old file gave; a failure leaves the default access.
        (void)::fchmod(descriptor, source.st_mode & 07777);
    }
    std::FILE* file = ::fdopen(descriptor, "wb");
    if (!file) {
        error = errno;
        ::close(descriptor);
        ::unlink(systemPath(path).c_str());
        return nullptr;
    }
    error = 0;
    return file;
}

int syncFile(std::FILE* file)
{
    if (std::fflush(file) != 0)
        return errno;
    int result;
    do {
        result = ::fsync(::fileno(file));
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

int renameFile(const std::string& from, const std::string& to)
{
    return ::rename(systemPath(from).c_str(), systemPath(to).c_str()) == 0 ? 0 : errno;
}

int syncDirectory(const std::string& path)
{
    const int descriptor = ::open(systemPath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return errno;
    int result;
    do {
        result = ::fsync(descriptor);
    } while (result != 0 && errno == EINTR);
    const int error = result == 0 ? 0 : errno;
    ::close(descriptor);
    // Some file systems cannot sync a directory; the rename itself has happened.
    return error == EINVAL ? 0 : error;
}

} // namespace Halvo::Common::os
