// Started by the tests as a child process. Commands:
//   exit CODE              exits with CODE
//   args OUT ARG...        writes each ARG followed by a zero byte to OUT
//   cwd OUT                writes the working directory to OUT
//   fds OUT                writes the open descriptor numbers, one a line, to OUT
//   wait-for GO OUT        waits until GO exists, then makes OUT (exit 1 when GO never comes)
//   trylock FILE           tries an exclusive lock without waiting: 0 taken, 1 held elsewhere, 2 error
//   holdlock FILE READY GO takes an exclusive lock (making FILE when missing), makes READY, holds the
//                          lock until GO exists, then exits (exit 1 when GO never comes)
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

int writeFile(const std::string& path, const std::string& content)
{
    // Written beside and renamed, so that a test polling for the file never sees half of it.
    const std::string partial = path + ".partial";
    {
        std::ofstream output(partial, std::ios::binary);
        output << content;
        if (!output)
            return 2;
    }
    return std::rename(partial.c_str(), path.c_str()) == 0 ? 0 : 2;
}

int listDescriptors(const std::string& out)
{
    DIR* directory = opendir("/proc/self/fd");
    if (!directory)
        return 2;
    std::string content;
    while (const dirent* entry = readdir(directory)) {
        if (entry->d_name[0] == '.' || atoi(entry->d_name) == dirfd(directory))
            continue;
        content += std::string(entry->d_name) + "\n";
    }
    closedir(directory);
    return writeFile(out, content);
}

// Whether the path came into existence within a minute.
bool waitFor(const char* path)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    struct stat status;
    while (stat(path, &status) != 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 100;
    const std::string command = argv[1];
    if (command == "exit" && argc == 3)
        return std::atoi(argv[2]);
    if (command == "args" && argc >= 3) {
        std::string content;
        for (int i = 3; i < argc; ++i)
            content.append(argv[i], std::strlen(argv[i]) + 1);
        return writeFile(argv[2], content);
    }
    if (command == "cwd" && argc == 3) {
        char buffer[4096];
        if (!getcwd(buffer, sizeof buffer))
            return 2;
        return writeFile(argv[2], buffer);
    }
    if (command == "fds" && argc == 3)
        return listDescriptors(argv[2]);
    if (command == "wait-for" && argc == 4) {
        if (!waitFor(argv[2]))
            return 1;
        return writeFile(argv[3], "done");
    }
    if (command == "holdlock" && argc == 5) {
        const int descriptor = open(argv[2], O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (descriptor < 0 || flock(descriptor, LOCK_EX) != 0)
            return 2;
        if (writeFile(argv[3], "locked") != 0)
            return 2;
        return waitFor(argv[4]) ? 0 : 1;
    }
    if (command == "trylock" && argc == 3) {
        const int descriptor = open(argv[2], O_RDONLY | O_CLOEXEC);
        if (descriptor < 0)
            return 2;
        if (flock(descriptor, LOCK_EX | LOCK_NB) == 0)
            return 0;
        return errno == EWOULDBLOCK ? 1 : 2;
    }
    return 100;
}
