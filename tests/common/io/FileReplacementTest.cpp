// Replacing a file whole: the temporary file beside the target (beside a link's target), what commit
// and discard leave, chains of links, and the temporary files left by replacements that died.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/Exception.h"
#include "common/TemporaryDirectory.h"
#include "common/io/FileReplacement.h"
#include "common/io/FileSystem.h"

namespace Halvo::Common {
namespace {

namespace fs = std::filesystem;

using Testing::namesIn;
using Testing::readTextFile;
using Testing::TemporaryDirectory;
using Testing::writeTextFile;

// Writes the text into the replacement's temporary file and closes it.
void writeTemporary(FileReplacement& replacement, const std::string& text)
{
    // Filled by createTemporary when it returns null, and printed below to tell why.
    int error = 0;
    std::FILE* file = replacement.createTemporary(error);
    ASSERT_NE(file, nullptr) << error;
    std::fwrite(text.data(), 1, text.size(), file);
    FileReplacement::sync(file);
    // A failed ASSERT leaves this helper only, and the calling test goes on. The stream must be
    // closed here because the callers commit next.
    ASSERT_EQ(std::fclose(file), 0);
}

TEST(FileReplacementTest, CommitReplacesTheTargetAndKeepsItsPermissions)
{
    TemporaryDirectory directory;
    const std::string target = directory / "file";
    writeTextFile(target, "old");
    // Mode 0604 lets others read but not the group, a mixture that a newly made file would hardly
    // get by itself, so finding it after the commit shows that it was carried over.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    FileReplacement replacement(target);
    // A rename cannot cross file systems, so the temporary file has to lie in the directory of the
    // target.
    EXPECT_EQ(fs::path(replacement.getTemporaryPath()).parent_path(), fs::path(target).parent_path());
    writeTemporary(replacement, "new");
    // Up to the commit a reader of the target sees the old text whole. The second entry in the
    // directory is the temporary file.
    EXPECT_EQ(readTextFile(target), "old");
    EXPECT_EQ(namesIn(directory.str()).size(), 2u);

    replacement.commit();

    EXPECT_EQ(readTextFile(target), "new");
    EXPECT_EQ(namesIn(directory.str()), std::vector<std::string>{"file"});
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
}

TEST(FileReplacementTest, AReplacementLeftUncommittedRemovesItsTemporaryFile)
{
    TemporaryDirectory directory;
    const std::string target = directory / "file";
    writeTextFile(target, "old");
    {
        // The scope ends without a commit, so the destructor has to do the clean-up.
        FileReplacement replacement(target);
        writeTemporary(replacement, "new");
    }
    EXPECT_EQ(readTextFile(target), "old");
    EXPECT_EQ(namesIn(directory.str()), std::vector<std::string>{"file"});
}

TEST(FileReplacementTest, TheTemporaryFileIsNeverOneThatExists)
{
    TemporaryDirectory directory;
    // The temporary path is settled by the constructor, before any file is made, which lets the
    // test occupy it first.
    FileReplacement replacement(directory / "file");
    // Someone placed a link where the temporary file goes: it is neither followed nor replaced.
    fs::create_symlink(directory / "elsewhere", replacement.getTemporaryPath());
    int error = 0;
    EXPECT_EQ(replacement.createTemporary(error), nullptr);
    EXPECT_NE(error, 0);
    // The link dangles, so an open that followed it would have created "elsewhere".
    EXPECT_FALSE(fs::exists(directory / "elsewhere"));
    // Discarding may remove only a file that this replacement made itself. Here it made none, so
    // the link has to stay.
    replacement.discard();
    EXPECT_TRUE(fs::is_symlink(replacement.getTemporaryPath()));
}

TEST(FileReplacementTest, LinksAreFollowedToTheFileTheyName)
{
    TemporaryDirectory directory;
    fs::create_directories(directory / "a/b");
    struct Case
    {
        const char* name;
        // A relative content counts from the directory that holds the link: "first" leads to
        // "a/second", whose content "b/file" is taken from "a" and gives "a/b/file".
        std::vector<std::pair<std::string, std::string>> links; // link, content
        std::string path;
        std::string target; // "" when the links cannot be followed
    } cases[] = {
        {"no link", {}, "plain", "plain"},
        {"relative link", {{"rel", "a/b/file"}}, "rel", "a/b/file"},
        {"link to a link in another directory", {{"first", "a/second"}, {"a/second", "b/file"}}, "first", "a/b/file"},
        {"absolute link", {{"abs", directory / "a/b/abs-file"}}, "abs", "a/b/abs-file"},
        {"loop", {{"loop1", "loop2"}, {"loop2", "loop1"}}, "loop1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& link : c.links)
            fs::create_symlink(link.second, directory / link.first);
        const std::string path = directory / c.path;
        if (c.target.empty()) {
            // A loop is refused by the constructor already, before any temporary file could be
            // made.
            EXPECT_THROW(FileReplacement replacement(path), ExceptionFile);
            continue;
        }
        FileReplacement replacement(path);
        // Weakly canonical, since the target does not exist before the commit and a plain
        // canonical path would fail. It also evens out links above the temporary directory.
        EXPECT_EQ(fs::weakly_canonical(replacement.getTarget()), fs::weakly_canonical(directory / c.target));
        writeTemporary(replacement, c.name);
        replacement.commit();
        // Read through the original path, so the links must still lead to the new content. Had the
        // commit replaced a link by a plain file, this would pass too, hence the check of each
        // link below.
        EXPECT_EQ(readTextFile(path), c.name);
        for (const auto& link : c.links)
            EXPECT_TRUE(fs::is_symlink(directory / link.first));
    }
}

TEST(FileReplacementTest, TheTemporaryFileIsPrivateUntilTheCommitGivesItItsFinalPermissions)
{
    TemporaryDirectory directory;
    // With this mask a new file's 0666 becomes 0644, whatever mask the test was started with. The
    // mask belongs to the whole process, so the former one is put back at the end.
    const mode_t previous = ::umask(022);
    struct Case
    {
        const char* name;
        bool targetExists;
        fs::perms expected;
    };
    // The existing target has 0460, which denies writing even to its owner. It can still be
    // replaced, since exchanging a directory entry depends on the directory's permissions.
    const Case cases[] = {
        {"new target", false, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::others_read},
        {"existing target", true, fs::perms::owner_read | fs::perms::group_read | fs::perms::group_write},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = directory / c.name;
        if (c.targetExists) {
            writeTextFile(target, "old");
            // Set after the text is written, as a mode without owner write would keep an ordinary
            // user from opening the file.
            fs::permissions(target, c.expected);
        }
        FileReplacement replacement(target);
        writeTemporary(replacement, "new");
        // Readable by the owner alone (0600) in both cases, although the final modes 0644 and 0460
        // let others in: the content is not exposed before the commit.
        EXPECT_EQ(fs::status(replacement.getTemporaryPath()).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        replacement.commit();
        EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, c.expected);
    }
    ::umask(previous);
}

TEST(FileReplacementTest, TheTemporaryFileOfAKilledReplacementIsRemovedByTheNextOne)
{
    TemporaryDirectory directory;
    const std::string target = directory / "file.hvo";
    writeTextFile(target, "old");
    // A process of its own is needed, because SIGKILL runs no destructor: the temporary file stays
    // while the kernel drops the lock of the dead process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FileReplacement killed(target);
        int error = 0;
        if (killed.createTemporary(error))
            ::raise(SIGKILL);
        // Reached only when no temporary file could be made. _Exit runs no destructors or exit
        // handlers, so the child cannot finish the test run it inherited.
        std::_Exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Tells the intended death by signal from the child's exit with 1, which would mean that there
    // is nothing to clean up.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_EQ(namesIn(directory.str()).size(), 2u) << "the killed replacement leaves its temporary file";

    FileReplacement next(target);
    writeTemporary(next, "new");
    next.commit();
    EXPECT_EQ(namesIn(directory.str()), std::vector<std::string>{"file.hvo"});
    EXPECT_EQ(readTextFile(target), "new");
}

TEST(FileReplacementTest, OnlyUnlockedTemporaryFilesOfTheSameTargetAreRemoved)
{
    TemporaryDirectory directory;
    TemporaryDirectory outside;
    writeTextFile(outside / "victim", "keep me");
    const std::string target = directory / "file.hvo";
    writeTextFile(target, "old");
    // The shape that counts as stale is a dot, the target's name, a dot, exactly 12 lower-case
    // letters and ".tmp", on a regular file that nobody holds locked.
    const std::vector<std::string> stale = {".file.hvo.abcdefghijkl.tmp", ".file.hvo.zzzzzzzzzzzz.tmp"};
    for (const std::string& name : stale)
        writeTextFile(directory / name, "stale");
    // The first name has the right shape and is spared by its lock alone. Each of the others
    // misses the shape in one point, so a looser match would lose one of them.
    std::vector<std::string> kept = {
        ".file.hvo.lockedbyasav.tmp",  // held by a live replacement
        ".other.hvo.abcdefghijkl.tmp", // another target's
        ".file.hvo.abcdefghijk.tmp",   // 11 letters
        ".file.hvo.abcdefghijklm.tmp", // 13 letters
        ".file.hvo.ABCDEFGHIJKL.tmp",  // capitals
        ".file.hvo.abcdef1hijkl.tmp",  // a digit
        "file.hvo.abcdefghijkl.tmp",   // no leading dot
        ".file.hvo.abcdefghijkl.tmpx", // another ending
        ".file.abcdefghijkl.tmp",      // a shorter name of the target
    };
    for (const std::string& name : kept)
        writeTextFile(directory / name, "kept");
    FileLock live;
    // The lock stays with this object to the end of the test, past the commit below.
    ASSERT_TRUE(live.lock(directory.str(), kept[0], false, FileLock::Mode::Exclusive, false));
    // Of the right shape but no regular file: never opened, never removed, never followed.
    const std::string link = ".file.hvo.linktovictim.tmp";
    fs::create_symlink(outside / "victim", directory / link);
    const std::string fifo = ".file.hvo.fifofifofifo.tmp";
    // Opening a FIFO for reading normally blocks until a writer comes, so a clean-up that opened
    // it could hang here.
    ASSERT_EQ(::mkfifo((directory / fifo).c_str(), 0600), 0);
    const std::string folder = ".file.hvo.folderfolder.tmp";
    fs::create_directory(directory / folder);
    writeTextFile(directory / (folder + "/inside"), "kept");
    // The target itself is in the directory listing too, so it belongs to the expected names.
    kept.insert(kept.end(), {link, fifo, folder, "file.hvo"});

    FileReplacement replacement(target);
    writeTemporary(replacement, "new");
    replacement.commit();

    // The order matters for comparing whole lists. Sorting has to wait until here because kept[0]
    // was used by its position.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(namesIn(directory.str()), kept);
    EXPECT_EQ(readTextFile(target), "new");
    EXPECT_EQ(readTextFile(directory / ".other.hvo.abcdefghijkl.tmp"), "kept");
    EXPECT_EQ(readTextFile(outside / "victim"), "keep me");
    EXPECT_TRUE(fs::is_symlink(directory / link));
    EXPECT_EQ(readTextFile(directory / (folder + "/inside")), "kept");
}

TEST(FileReplacementTest, TwoReplacementsOfOneTargetAtOnceLeaveEachOthersTemporaryFile)
{
    TemporaryDirectory directory;
    const std::string target = directory / "file.hvo";
    // The first one's stream is closed already, as before every commit: its lock outlives the stream.
    FileReplacement first(target);
    writeTemporary(first, "first");

    // From here both replacements are alive. The second one's clean-up meets the first one's
    // temporary file, which has the stale shape and is spared by its lock.
    FileReplacement second(target);
    writeTemporary(second, "second");
    second.commit();
    EXPECT_EQ(readTextFile(target), "second");
    // Checked after the second commit, the last moment at which the other replacement could have
    // taken the file away.
    EXPECT_TRUE(fs::exists(first.getTemporaryPath()));

    // The commit that comes last wins, even though this replacement began first.
    first.commit();
    EXPECT_EQ(readTextFile(target), "first");
    EXPECT_EQ(namesIn(directory.str()), std::vector<std::string>{"file.hvo"});
}

} // namespace
} // namespace Halvo::Common
