/*
 * Plants different things under a name in a directory and asks for a fresh private file in their
 * place. What stood there must be removed rather than opened, so nothing is written through a link
 * or a FIFO. Names and directories that would lead elsewhere are refused with an errno value.
 * After the calls the tests look at the surrounding files to see that they kept their content.
 */
#include "common/os/Files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/HeldFifo.h"
#include "common/TemporaryDirectory.h"

namespace Halvo::Common::os {
namespace {

namespace fs = std::filesystem;
using Testing::HeldFifo;
using Testing::namesIn;
using Testing::readTextFile;
using Testing::TemporaryDirectory;
using Testing::writeTextFile;

TEST(FilesTest, ReplacingAPrivateFileRemovesWhatIsThereUnfollowedAndRefusesADirectory)
{
    TemporaryDirectory root;
    const std::string directory = root / "private";
    fs::create_directory(directory);
    writeTextFile(root / "outside", "keep me");
    writeTextFile(directory / fs::path("neighbour"), "neighbour");
    // Keeps each FIFO held until the end, so that it can still be asked afterwards whether
    // anything was written to it.
    std::vector<std::unique_ptr<HeldFifo>> fifos;

    struct Case
    {
        const char* name;
        std::function<void(const std::string& path)> plant;
        int error; // 0: the file is made
    };
    const Case cases[] = {
        {"nothing", [](const std::string&) {}, 0},
        {"regular file", [](const std::string& path) { writeTextFile(path, "stale stale stale"); }, 0},
        {"link to an outside file", [&](const std::string& path) { fs::create_symlink(root / "outside", path); }, 0},
        {"dangling link", [&](const std::string& path) { fs::create_symlink(root / "made", path); }, 0},
        {"FIFO",
         [&](const std::string& path) {
             fifos.push_back(std::make_unique<HeldFifo>(path));
             // ASSERT_TRUE returns from this lambda only; the case itself goes on.
             ASSERT_TRUE(fifos.back()->isHeld());
         },
         0},
        {"empty directory", [](const std::string& path) { fs::create_directory(path); }, EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (fs::path(directory) / c.name).string();
        c.plant(path);
        // symlink_status looks at the link itself. Plain status would follow it and report a
        // dangling link as not found.
        const fs::file_type planted = fs::symlink_status(path).type();

        errno = 0;
        std::FILE* file = replacePrivateFileIn(directory, c.name);
        // Taken at once, because the calls below may change errno.
        const int error = errno;

        if (c.error != 0) {
            EXPECT_EQ(file, nullptr);
            EXPECT_EQ(error, c.error);
            // After a refusal the directory must still be there: it may not be removed first and
            // reported later.
            EXPECT_EQ(fs::symlink_status(path).type(), planted);
            if (file)
                std::fclose(file);
            continue;
        }
        ASSERT_NE(file, nullptr) << "errno " << error;
        EXPECT_EQ(std::fputs("fresh", file), 1);
        EXPECT_EQ(std::fclose(file), 0);
        // Checked without following links, so a link that was kept and written through would fail
        // here.
        EXPECT_EQ(fs::symlink_status(path).type(), fs::file_type::regular);
        // Only the owner may read and write, which is mode 0600, whatever the replaced file
        // allowed.
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(readTextFile(path), "fresh");
    }
    ASSERT_EQ(fifos.size(), 1u);
    EXPECT_FALSE(fifos.front()->wasWritten()) << "the FIFO was written through";
    EXPECT_EQ(readTextFile(root / "outside"), "keep me");
    // The target of the dangling link was never made, as it would have been if opening had
    // followed the link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "made")));
    EXPECT_EQ(readTextFile(directory / fs::path("neighbour")), "neighbour");
    // Six planted names and the neighbour are all there is, so no temporary file was left behind.
    EXPECT_EQ(namesIn(directory), (std::vector<std::string>{"FIFO", "dangling link", "empty directory",
                                                            "link to an outside file", "neighbour", "nothing",
                                                            "regular file"}));
}

TEST(FilesTest, ReplacingAPrivateFileStaysInsideItsDirectory)
{
    TemporaryDirectory root;
    fs::create_directory(root / "real");
    fs::create_directory(root / "real/sub");
    writeTextFile(root / "real/sub/file", "keep me");
    writeTextFile(root / "real/file", "keep me too");
    fs::create_symlink(root / "real", root / "link");

    struct Case
    {
        const char* name;
        std::string directory;
        std::string entry;
        int error;
    };
    // The link does lead to a real directory that holds the named file, yet it is refused with
    // ENOTDIR. A name must be a single entry, so one with a slash or an empty one gives EINVAL.
    const Case cases[] = {
        {"directory named through a link", root / "link", "file", ENOTDIR},
        {"name reaching into a subdirectory", root / "real", "sub/file", EINVAL},
        {"empty name", root / "real", "", EINVAL},
        {"missing directory", root / "missing", "file", ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errno = 0;
        std::FILE* file = replacePrivateFileIn(c.directory, c.entry);
        EXPECT_EQ(file, nullptr);
        EXPECT_EQ(errno, c.error);
        if (file)
            std::fclose(file);
    }
    EXPECT_EQ(readTextFile(root / "real/sub/file"), "keep me");
    EXPECT_EQ(readTextFile(root / "real/file"), "keep me too");
    EXPECT_FALSE(fs::exists(root / "missing"));
}

} // namespace
} // namespace Halvo::Common::os
