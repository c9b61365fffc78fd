/*
 * Checks the path text functions, the directory and file operations, the locks and the choice of
 * the temporary root. Tests that need files build them in a TemporaryDirectory of their own and
 * inspect the outcome with std::filesystem. Tables of cases are run in a loop, with SCOPED_TRACE
 * naming the failing one, and messageOf turns a raised error into text to compare. Lock tests also
 * start a helper process, whose exit code tells whether the lock was free. Tests that change the
 * umask, TMPDIR or the capabilities put them back, since later tests share them.
 */
#include "common/io/FileSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "common/Exception.h"
#include "common/TemporaryDirectory.h"
#include "common/io/Process.h"
#include "support/ErrorText.h"

namespace Halvo::Common {
namespace {

namespace fs = std::filesystem;
using Testing::readTextFile;
using Testing::TemporaryDirectory;
using Testing::writeTextFile;

using Halvo::Testing::messageOf;

// The system lists a directory in no fixed order, so lists are sorted before they are compared.
// The argument is a copy, and the caller's list keeps its order.
std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

unsigned modeOf(const std::string& path)
{
    // Keeps the set-id and sticky bits along with the nine permission bits, so 01777 would not
    // pass for 0777. Links are followed.
    return static_cast<unsigned>(fs::status(path).permissions()) & 07777;
}

TEST(FileSystemTest, PathTextFunctions)
{
    struct Case
    {
        std::string path;
        std::string directory;
        std::string fileName;
        std::string withoutExtension;
    };
    // The rules behind the table: backslashes become slashes, except for the leading pair of a
    // network path, which becomes two backslashes. A path without separator lies in ".", but "/x"
    // gives an empty directory, not "/". Only the last extension is cut, so "archive.tar.gz" gives
    // "archive.tar", and ".hidden" gives an empty name because its only dot comes first.
    const Case cases[] = {
        {"file.txt", ".", "file.txt", "file"},
        {"C:\\dir\\file.txt", "C:/dir", "file.txt", "file"},
        {"//server/share/file", "\\\\server/share", "file", "file"},
        {"\\\\server\\share\\file", "\\\\server/share", "file", "file"},
        {"C:/dir/archive.tar.gz", "C:/dir", "archive.tar.gz", "archive.tar"},
        {"name", ".", "name", "name"},
        {"/usr/lib/", "/usr/lib", "", ""},
        {"/x", "", "x", "x"},
        {"dir/.hidden", "dir", ".hidden", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(getDirectoryName(c.path), c.directory);
        EXPECT_EQ(getFileName(c.path, false), c.fileName);
        EXPECT_EQ(getFileName(c.path, true), c.withoutExtension);
    }
}

TEST(FileSystemTest, NetworkAndLongPathForms)
{
    struct Case
    {
        std::string path;
        bool network;
        std::string longForm;
    };
    // 300 characters with the leading slash.
    const std::string deep = "/" + std::string(299, 'a');
    // A network path needs something after its two separators: "\\\\x" is one, "//" alone is not.
    // The long form does no more than turn slashes into backslashes.
    const Case cases[] = {
        {"\\\\server\\share", true, "\\\\server\\share"},
        {"//server/share", true, "\\\\server\\share"},
        {"\\\\x", true, "\\\\x"},
        {"//", false, "\\\\"},
        {"/tmp/x", false, "\\tmp\\x"},
        {"C:/a/b", false, "C:\\a\\b"},
        // No prefix, whatever the length.
        {deep, false, "\\" + std::string(299, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 20));
        EXPECT_EQ(isNetworkPath(c.path), c.network);
        EXPECT_EQ(toLongPath(c.path), c.longForm);
    }
}

TEST(FileSystemTest, ExistenceTestsFollowLinks)
{
    TemporaryDirectory root;
    writeTextFile(root / "file", "x");
    fs::create_directory(root / "dir");
    fs::create_symlink(root / "file", root / "fileLink");
    fs::create_directory_symlink(root / "dir", root / "dirLink");
    // The link exists but leads nowhere, so it counts neither as a file nor as a directory.
    fs::create_symlink(root / "missing", root / "danglingLink");
    struct Case
    {
        std::string path;
        bool file;
        bool directory;
    };
    const Case cases[] = {
        {root / "file", true, false},
        {root / "dir", false, true},
        {root / "fileLink", true, false},
        {root / "dirLink", false, true},
        {root / "danglingLink", false, false},
        {root / "missing", false, false},
        {root.str() + "\\file", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(fileExists(c.path), c.file);
        EXPECT_EQ(isDirectory(c.path), c.directory);
    }
}

TEST(FileSystemTest, CreateDirectoriesMakesEveryMissingComponent)
{
    TemporaryDirectory root;
    fs::create_directory(root / "a");
    // "a" is there already, so the work starts in the middle of the path.
    createDirectories(root / "a/b/c");
    EXPECT_TRUE(fs::is_directory(root / "a/b/c"));

    // Backslashes, doubled separators and an existing directory.
    createDirectories(root.str() + "\\x\\\\y\\");
    EXPECT_TRUE(fs::is_directory(root / "x/y"));
    createDirectories(root / "x/y");
    // An empty path is accepted and does nothing. Raising here would fail the test.
    createDirectories("");
    EXPECT_TRUE(fs::is_directory(root / "x/y"));
}

TEST(FileSystemTest, CreateDirectoriesModes)
{
    TemporaryDirectory root;
    // Fixes the mask, so that the ordinary mode 0777 comes out as 0755. The private mode 0700 has
    // no bits that this mask could take away.
    const mode_t previous = ::umask(022);
    createDirectories(root / "open/inner", false);
    createDirectories(root / "private/inner", true);
    ::umask(previous);
    EXPECT_EQ(modeOf(root / "open"), 0755u);
    EXPECT_EQ(modeOf(root / "open/inner"), 0755u);
    // The outer level is checked as well, since a private directory below an open one would still
    // let others see its name.
    EXPECT_EQ(modeOf(root / "private"), 0700u);
    EXPECT_EQ(modeOf(root / "private/inner"), 0700u);
}

TEST(FileSystemTest, CreateDirectoriesThroughAFileFails)
{
    TemporaryDirectory root;
    writeTextFile(root / "file", "x");
    const std::string path = root / "file/sub";
    // The message names the path that was asked for, not the component "file" that stood in the
    // way.
    EXPECT_EQ(messageOf([&] { createDirectories(path); }), "error while creating directory " + path);
}

TEST(FileSystemTest, ListDirectorySeparatesFilesAndSubdirectories)
{
    TemporaryDirectory root;
    writeTextFile(root / "f1", "");
    writeTextFile(root / "f2", "");
    fs::create_directory(root / "d1");
    fs::create_directory(root / "d2");
    fs::create_directory_symlink(root / "d1", root / "dirLink");
    fs::create_symlink(root / "f1", root / "fileLink");

    // The entry is there beforehand to show that found names are appended and the list is not
    // cleared.
    std::vector<std::string> subdirectories = {"kept"};
    const std::vector<std::string> files = listDirectory(root.str(), &subdirectories);
    // Links are listed as files, even "dirLink", which leads to a directory. A caller that walks
    // the subdirectories therefore never leaves the tree through a link.
    EXPECT_EQ(sorted(files), (std::vector<std::string>{"dirLink", "f1", "f2", "fileLink"}));
    EXPECT_EQ(sorted(subdirectories), (std::vector<std::string>{"d1", "d2", "kept"}));
    // Without the second argument the subdirectories are left out, not mixed into the files.
    EXPECT_EQ(sorted(listDirectory(root.str())), sorted(files));
}

TEST(FileSystemTest, ListDirectoryOfEmptyAndMissingDirectories)
{
    TemporaryDirectory root;
    fs::create_directory(root / "empty");
    std::vector<std::string> subdirectories;
    EXPECT_TRUE(listDirectory(root / "empty", &subdirectories).empty());
    EXPECT_TRUE(subdirectories.empty());

    const std::string missing = root / "missing";
    // 2 is ENOENT, so a missing directory raises while an empty one gives an empty list.
    EXPECT_EQ(messageOf([&] { listDirectory(missing); }), "error while listing directory " + missing + " : (errno=2)");
}

TEST(FileSystemTest, RemoveDirectoryRemovesReadOnlyEntriesAndNeverFollowsLinks)
{
    TemporaryDirectory root;
    const std::string outside = root / "outside";
    fs::create_directory(outside);
    writeTextFile(outside + "/precious", "keep me");

    const std::string tree = root / "tree";
    fs::create_directories(tree + "/sub/deeper");
    writeTextFile(tree + "/readonly", "r");
    writeTextFile(tree + "/sub/deeper/readonly", "r");
    fs::permissions(tree + "/readonly", fs::perms::owner_read);
    fs::permissions(tree + "/sub/deeper/readonly", fs::perms::owner_read);
    // Removing an entry needs write permission on the directory that holds it, not on the entry.
    // So this directory, not the read-only files, is what stops an ordinary user until its mode is
    // changed.
    fs::permissions(tree + "/sub/deeper", fs::perms::owner_read | fs::perms::owner_exec);
    fs::create_directory_symlink(outside, tree + "/linkToOutside");
    fs::create_directory_symlink(outside, tree + "/sub/deeper/linkToOutside");

    removeDirectory(tree);
    // Asks about the entry itself: fs::exists on the plain path would also say no for a dangling
    // link left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(readTextFile(outside + "/precious"), "keep me");
}

TEST(FileSystemTest, RemoveDirectoryUnlinksLinksAtEveryDepthWithoutFollowingThem)
{
    struct Case
    {
        const char* name;
        std::string target;  // relative to the test's root
    };
    const Case cases[] = {
        {"directory", "outside"},
        {"file", "outside/precious"},
        {"dangling", "missing"},
    };
    // From a link directly in the tree down to one three directories below, as the top level and
    // the recursion may take different ways.
    for (const char* depth : {"link", "a/link", "a/b/c/link"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(depth) + " to " + c.name);
            TemporaryDirectory root;
            fs::create_directory(root / "outside");
            writeTextFile(root / "outside/precious", "keep me");
            // Closed to writing: a permission change made through the link would show.
            fs::permissions(root / "outside", fs::perms::owner_read | fs::perms::owner_exec);
            const std::string tree = root / "tree";
            const std::string link = tree + "/" + depth;
            // For "link" the parent is the tree itself, for "a/b/c/link" the three directories are
            // made as well.
            fs::create_directories(fs::path(link).parent_path());
            fs::create_symlink(root / c.target, link);

            removeDirectory(tree);

            EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
            EXPECT_EQ(readTextFile(root / "outside/precious"), "keep me");
            // 0500 is the mode set above. A walk that opened up the link's target before removing
            // it would have left another.
            EXPECT_EQ(modeOf(root / "outside"), 0500u);
            // Nothing may come into being at the dangling link's target either.
            EXPECT_FALSE(fs::exists(fs::symlink_status(root / "missing")));
        }
    }
}

// Root passes every permission check, so a permission fault would not show in a run as root: this
// takes the overriding capabilities out of the calling thread's effective set for a scope (a thread's
// capabilities are its own) and puts them back afterwards.
class WithoutPermissionOverride
{
public:
    // When either system call fails, changed stays false: the scope then runs with the
    // capabilities it had, and the destructor restores nothing.
    WithoutPermissionOverride()
    {
        if (::syscall(SYS_capget, &header, saved) != 0)
            return;
        // Version 3 of the interface spreads the 64 capability bits over two structures of 32 bits
        // each.
        __user_cap_data_struct reduced[2] = {saved[0], saved[1]};
        // The number picks the structure and the bit: CAP_DAC_OVERRIDE is 1 and
        // CAP_DAC_READ_SEARCH is 2, so both fall in the first structure, with masks 2 and 4. Only
        // the effective set is reduced. The permitted set keeps them, without which they could not
        // be raised again.
        for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            reduced[capability / 32].effective &= ~(1u << (capability % 32));
        changed = ::syscall(SYS_capset, &header, reduced) == 0;
    }
    // A copy would put the saved sets back a second time, perhaps in the middle of another scope.
    WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
    WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;
    ~WithoutPermissionOverride()
    {
        if (changed)
            ::syscall(SYS_capset, &header, saved);
    }

private:
    // The 0 stands for the calling thread, so the object must be destroyed in the thread that made
    // it.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved[2] = {};
    bool changed = false;
};

TEST(FileSystemTest, RemoveDirectoryOpensSubdirectoriesItCannotList)
{
    // Each mode blocks the removal in its own way: 0300 allows deleting but not listing, 0400
    // allows listing names but not reaching them, 0100 allows neither listing nor deleting, and
    // 0000 nothing at all.
    const fs::perms modes[] = {
        fs::perms::owner_write | fs::perms::owner_exec,  // 0300
        fs::perms::none,                                 // 0000
        fs::perms::owner_exec,                           // 0100
        fs::perms::owner_read,                           // 0400
    };
    for (fs::perms mode : modes) {
        SCOPED_TRACE(static_cast<unsigned>(mode));
        TemporaryDirectory root;
        const std::string tree = root / "tree";
        fs::create_directories(tree + "/closed/inner");
        writeTextFile(tree + "/closed/file", "x");
        writeTextFile(tree + "/closed/inner/file", "x");
        // The inner directory is closed first: once "closed" has lost its search permission, an
        // ordinary user could no longer reach "inner" to change it.
        fs::permissions(tree + "/closed/inner", mode);
        fs::permissions(tree + "/closed", mode);
        {
            // Limited to the removal, so that the checks and the clean-up of the root run with the
            // usual rights.
            WithoutPermissionOverride asOwner;
            // messageOf gives this text when the call raises nothing.
            EXPECT_EQ(messageOf([&] { removeDirectory(tree); }), "<nothing raised>");
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    }
}

TEST(FileSystemTest, RemoveDirectoryOnALinkRemovesOnlyTheLink)
{
    TemporaryDirectory root;
    const std::string target = root / "target";
    fs::create_directory(target);
    writeTextFile(target + "/precious", "keep me");
    fs::create_directory_symlink(target, root / "link");
    // A second link to the same directory, since the first is gone by the time the slashed form is
    // tried.
    fs::create_directory_symlink(target, root / "slashed");

    removeDirectory(root / "link");
    // A trailing separator would make the system resolve the link.
    removeDirectory(root / "slashed/");
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "link")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "slashed")));
    // Shows that the directory was not emptied through either link.
    EXPECT_EQ(readTextFile(target + "/precious"), "keep me");
}

TEST(FileSystemTest, RemoveDirectoryLeavesFilesAndMissingPathsAlone)
{
    TemporaryDirectory root;
    writeTextFile(root / "file", "x");
    // Neither call raises: a plain file is not removed by this function, and a missing directory
    // counts as removed already.
    removeDirectory(root / "file");
    removeDirectory(root / "missing");
    EXPECT_EQ(readTextFile(root / "file"), "x");
}

TEST(FileSystemTest, DeleteFile)
{
    TemporaryDirectory root;
    writeTextFile(root / "file", "x");
    // The backslash is taken as a separator. Read literally it would be part of a file name that
    // does not exist here.
    deleteFile(root.str() + "\\file");
    EXPECT_FALSE(fs::exists(root / "file"));

    const std::string missing = root / "missing";
    // Unlike removeDirectory, a missing path is an error here, and so is a directory.
    EXPECT_EQ(messageOf([&] { deleteFile(missing); }), "error while deleting file " + missing);
    EXPECT_EQ(messageOf([&] { deleteFile(root.str()); }), "error while deleting file " + root.str());
}

TEST(FileSystemTest, OpenStdioFileIsNotInheritedAndReportsFailureAsNull)
{
    TemporaryDirectory root;
    EXPECT_EQ(openStdioFile(root / "missing", "rb"), nullptr);
    std::FILE* file = openStdioFile(root.str() + "\\new", "wb");
    ASSERT_NE(file, nullptr);
    // Without this flag a child process started while the file is open would keep the descriptor
    // after its exec.
    EXPECT_NE(::fcntl(::fileno(file), F_GETFD) & FD_CLOEXEC, 0);
    std::fclose(file);
    EXPECT_TRUE(fs::exists(root / "new"));
}

TEST(FileSystemTest, SeekAndTellPastFourGibibytesInASparseFile)
{
    TemporaryDirectory root;
    // 5368709127, beyond what 32 bits hold: cut to 32 bits it would become 1073741831, and the
    // comparisons below would fail.
    const std::int64_t far = (std::int64_t{5} << 30) + 7;
    std::FILE* file = openStdioFile(root / "sparse", "wb");
    ASSERT_NE(file, nullptr);
    seekFile(file, far, SEEK_SET);
    EXPECT_EQ(tellFile(file), far);
    // One byte at that offset makes the file long, while the gap before it reads as zeros and
    // takes no space on file systems that support holes.
    ASSERT_EQ(std::fputc('z', file), 'z');
    EXPECT_EQ(tellFile(file), far + 1);
    std::fclose(file);

    file = openStdioFile(root / "sparse", "rb");
    ASSERT_NE(file, nullptr);
    seekFile(file, 0, SEEK_END);
    EXPECT_EQ(tellFile(file), far + 1);
    // One back from the end, at far + 1, is the place of the 'z'.
    seekFile(file, -1, SEEK_CUR);
    EXPECT_EQ(tellFile(file), far);
    EXPECT_EQ(std::fgetc(file), 'z');
    // A position before the start of the file is refused. The -1 in the text is the result of the
    // seek, not the offset asked for.
    EXPECT_EQ(messageOf([&] { seekFile(file, -1, SEEK_SET); }), "unable to seek (error=-1)");
    std::fclose(file);
}

TEST(FileSystemTest, LockFileIsHeldAgainstAChildProcess)
{
    TemporaryDirectory root;
    const std::string path = root / "locked";
    writeTextFile(path, "x");
    std::FILE* file = openStdioFile(path, "rb");
    ASSERT_NE(file, nullptr);
    // The helper answers 0 when it takes the lock, 1 when somebody else holds it.
    ASSERT_TRUE(lockFile(file));
    // The helper opens the file anew and tries flock on its own descriptor, so a 1 shows that the
    // lock binds other processes too.
    EXPECT_EQ(runProcess(HALVO_PROCESS_HELPER, {"trylock", path}, true, false, ""), 1);
    ASSERT_TRUE(unlockFile(file));
    EXPECT_EQ(runProcess(HALVO_PROCESS_HELPER, {"trylock", path}, true, false, ""), 0);
    std::fclose(file);
}

TEST(FileSystemTest, FileLockHoldersConflictWithinTheProcessAndAcrossProcesses)
{
    TemporaryDirectory root;
    const std::string directory = root.str();
    FileLock first;
    ASSERT_TRUE(first.lock(directory, "lock", true, FileLock::Mode::Exclusive, false));
    EXPECT_TRUE(first.isLocked());
    // A lock file made by the lock call is open to its owner alone.
    EXPECT_EQ(modeOf(root / "lock"), 0600u);
    EXPECT_EQ(runProcess(HALVO_PROCESS_HELPER, {"trylock", root / "lock"}, true, false, ""), 1);

    struct Case
    {
        const char* name;
        FileLock::Mode held;
        FileLock::Mode asked;
        bool granted;
    };
    const Case cases[] = {
        {"exclusive against exclusive", FileLock::Mode::Exclusive, FileLock::Mode::Exclusive, false},
        {"shared against exclusive", FileLock::Mode::Exclusive, FileLock::Mode::Shared, false},
        {"exclusive against shared", FileLock::Mode::Shared, FileLock::Mode::Exclusive, false},
        {"shared against shared", FileLock::Mode::Shared, FileLock::Mode::Shared, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same holder is asked again while it still has the lock of the round before, so it
        // must pass from the old mode to the new one: exclusive in the second round, shared in the
        // third.
        ASSERT_TRUE(first.lock(directory, "lock", false, c.held, false));
        // Lives for one round only. Its shared lock from a granted round is gone before anything
        // else asks for the file.
        FileLock second;
        EXPECT_EQ(second.lock(directory, "lock", false, c.asked, false), c.granted);
        EXPECT_EQ(second.isLocked(), c.granted);
    }

    // Released, by hand or with its holder, the lock is free for the next one.
    first.release();
    EXPECT_FALSE(first.isLocked());
    {
        // Never released by hand, so the helper's 0 below depends on the destructor.
        FileLock scoped;
        ASSERT_TRUE(scoped.lock(directory, "lock", false, FileLock::Mode::Exclusive, false));
    }
    EXPECT_EQ(runProcess(HALVO_PROCESS_HELPER, {"trylock", root / "lock"}, true, false, ""), 0);
}

TEST(FileSystemTest, FileLockNeverFollowsLinksNorMakesWhatItMustNot)
{
    TemporaryDirectory root;
    fs::create_directory(root / "real");
    writeTextFile(root / "real/target", "x");
    fs::create_directory_symlink(root / "real", root / "linked");
    fs::create_symlink(root / "real/target", root / "real/link");
    struct Case
    {
        const char* name;
        std::string directory;
        std::string file;
        bool create;
    };
    // Every case ends in a plain refusal, not an exception. In the third one "target" is an
    // existing regular file and would be locked if the directory were reached by its real name, so
    // the link alone causes the refusal.
    const Case cases[] = {
        {"missing file without create", root / "real", "missing", false},
        {"file that is a link", root / "real", "link", true},
        {"directory that is a link", root / "linked", "target", false},
        {"directory that is a link, with create", root / "linked", "new", true},
        {"missing directory", root / "missing", "lock", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileLock lock;
        EXPECT_FALSE(lock.lock(c.directory, c.file, c.create, FileLock::Mode::Exclusive, false));
        EXPECT_FALSE(lock.isLocked());
    }
    EXPECT_FALSE(fs::exists(root / "real/missing"));
    // "linked/new" would have appeared here, had the lock gone through the link to make it.
    EXPECT_FALSE(fs::exists(root / "real/new"));
    EXPECT_EQ(readTextFile(root / "real/target"), "x");
}

TEST(FileSystemTest, TempPathHasNoTrailingSeparator)
{
    const std::string path = getTempPath();
    ASSERT_FALSE(path.empty());
    // The root directory is the one exception, as its name is the separator.
    EXPECT_TRUE(path == "/" || path.back() != '/') << path;
    EXPECT_TRUE(isDirectory(path));
}

TEST(FileSystemTest, TempPathFollowsTmpdirWithoutItsTrailingSeparators)
{
    const char* saved = std::getenv("TMPDIR");
    // Copied before the first change, since setenv and unsetenv may invalidate the pointer that
    // getenv returned.
    const std::string former = saved ? saved : "";
    struct Case
    {
        const char* tmpdir; // null: unset
        const char* expected;
    };
    // All trailing separators go, so "/var/tmp//" gives "/var/tmp", but "//" keeps one and gives
    // "/". A relative or empty value is passed over in favour of "/tmp", as if the variable were
    // unset.
    const Case cases[] = {
        {nullptr, "/tmp"},         {"/var/tmp", "/var/tmp"}, {"/var/tmp/", "/var/tmp"},
        {"/var/tmp//", "/var/tmp"}, {"/", "/"},               {"//", "/"},
        {"relative/dir", "/tmp"},   {"", "/tmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tmpdir ? c.tmpdir : "(unset)");
        if (c.tmpdir)
            ::setenv("TMPDIR", c.tmpdir, 1);
        else
            ::unsetenv("TMPDIR");
        EXPECT_EQ(getTempPath(), c.expected);
    }
    // An unset variable is unset again rather than set to "", which would be a different state for
    // whatever reads it later.
    if (saved)
        ::setenv("TMPDIR", former.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

TEST(FileSystemTest, ConfiguredTemporaryRootIsTakenAsGiven)
{
    TemporaryDirectory root;
    // The directory is made when missing, closed to others, and a separator is added. The second
    // argument, the base for the default root, plays no part here.
    EXPECT_EQ(detail::resolveTemporaryRoot(root / "a/b", "/unused"), root / "a/b" + "/");
    EXPECT_TRUE(fs::is_directory(root / "a/b"));
    EXPECT_EQ(modeOf(root / "a/b"), 0700u);
    // The separator is added without looking for one, so "c/" ends in two.
    EXPECT_EQ(detail::resolveTemporaryRoot(root / "c/", "/unused"), root / "c//");
}

TEST(FileSystemTest, DefaultTemporaryRootIsAPrivateDirectory)
{
    TemporaryDirectory root;
    // With no root configured, the directory is made below the given base, and the result ends in
    // a separator.
    EXPECT_EQ(detail::resolveTemporaryRoot("", root.str()), root.str() + "/HalvoTMP/");
    EXPECT_EQ(modeOf(root / "HalvoTMP"), 0700u);
    // Found again as it is.
    EXPECT_EQ(detail::resolveTemporaryRoot("", root.str()), root.str() + "/HalvoTMP/");
}

TEST(FileSystemTest, DefaultTemporaryRootWithLoosePermissionsIsClosedBeforeUse)
{
    // The name tried when "HalvoTMP" cannot be used. The user number keeps the roots of different
    // users apart.
    const std::string ownName = "/HalvoTMP-" + std::to_string(::geteuid());
    struct Case
    {
        const char* name;
        bool linkedRoot;  // HalvoTMP is a link, so the root beside it is the one found
        unsigned mode;
    };
    // Too open and too closed are treated alike: a directory of our own is kept and set to 0700,
    // whether it started as 0777 or as 0500.
    const Case cases[] = {
        {"open to everybody", false, 0777},
        {"readable by everybody", false, 0755},
        {"sticky and open", false, 01777},
        {"searchable by the group", false, 0710},
        {"not writable by its owner", false, 0500},
        {"root beside it open to everybody", true, 0777},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory root;
        std::string found = root / "HalvoTMP";
        if (c.linkedRoot) {
            fs::create_directory(root / "elsewhere");
            fs::create_directory_symlink(root / "elsewhere", found);
            // The directory whose mode is loosened is now the one beside the link, since that is
            // where the search ends.
            found = root.str() + ownName;
        }
        fs::create_directory(found);
        // Set by chmod because the mode of a new directory is cut by the umask: 0777 would usually
        // come out as 0755.
        ASSERT_EQ(::chmod(found.c_str(), c.mode), 0);
        EXPECT_EQ(detail::resolveTemporaryRoot("", root.str()), found + "/");
        EXPECT_EQ(modeOf(found), 0700u);
    }
}

TEST(FileSystemTest, DefaultTemporaryRootThatIsNotOursIsReplaced)
{
    const std::string ownName = "/HalvoTMP-" + std::to_string(::geteuid()) + "/";
    struct Case
    {
        const char* name;
        // A plain function pointer is enough, as the lambdas capture nothing and receive the root
        // of their own round.
        void (*plant)(const TemporaryDirectory& root);
    };
    const Case cases[] = {
        {"link to another directory",
         [](const TemporaryDirectory& root) {
             fs::create_directory(root / "elsewhere");
             fs::create_directory_symlink(root / "elsewhere", root / "HalvoTMP");
         }},
        {"plain file", [](const TemporaryDirectory& root) { writeTextFile(root / "HalvoTMP", "x"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory root;
        c.plant(root);
        // What occupies "HalvoTMP" is not touched or followed. The root with the user number is
        // taken beside it.
        EXPECT_EQ(detail::resolveTemporaryRoot("", root.str()), root.str() + ownName);
        // Looks at the entry itself, so a link to a directory would not pass.
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(root.str() + ownName)));
    }
}

TEST(FileSystemTest, DefaultTemporaryRootOwnedBySomebodyElseIsReplaced)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a directory to another user needs root";
    TemporaryDirectory root;
    fs::create_directory(root / "HalvoTMP");
    // A real directory with a good name, so the foreign owner is the only reason to refuse it.
    ASSERT_EQ(::chown((root / "HalvoTMP").c_str(), 65534, 65534), 0);
    // The suffix is 0 because this part runs only with root's user number.
    EXPECT_EQ(detail::resolveTemporaryRoot("", root.str()), root.str() + "/HalvoTMP-0/");
}

} // namespace
} // namespace Halvo::Common
