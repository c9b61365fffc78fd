#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace Halvo::Testing {

// A fresh directory for one test, removed with everything in it afterwards. Made with the standard
// library, so that the code under test never sets up or cleans its own test.
class TemporaryDirectory
{
public:
    TemporaryDirectory()
    {
        std::random_device source;
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        for (;;) {
            path = base / ("halvo-test-" + std::to_string(source()) + std::to_string(source()));
            if (std::filesystem::create_directory(path))
                break;
        }
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    ~TemporaryDirectory()
    {
        std::error_code error;
        // A test may leave directories without write permission behind.
        for (auto it = std::filesystem::recursive_directory_iterator(path, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (it->is_directory(error) && !it->is_symlink(error))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, error);
        }
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, error);
        std::filesystem::remove_all(path, error);
    }

    std::string str() const { return path.string(); }
    std::string operator/(const std::string& name) const { return (path / name).string(); }

private:
    std::filesystem::path path;
};

inline void writeTextFile(const std::string& path, const std::string& content)
{
    std::ofstream output(path, std::ios::binary);
    output << content;
}

inline std::string readTextFile(const std::string& path)
{
    std::ifstream input(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
}

// The names in a directory, sorted.
inline std::vector<std::string> namesIn(const std::string& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace Halvo::Testing
