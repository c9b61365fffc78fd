/*
 * Follows a session's temporary directory from its random id through creation, locking, removal
 * and the clearing of leftovers. The directory is made on first need, private to the user, and a
 * lock file in it stays locked for as long as the session keeps it. That lock is how clearing
 * tells a live session from one that is gone. The tests use real directories, a helper process and
 * nested sessions, so locks are checked both within a process and across processes.
 */
#include "core/session/HalvoCore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "common/Exception.h"
#include "common/HalvoCommon.h"
#include "common/TemporaryDirectory.h"
#include "common/ThreadTestSupport.h"
#include "common/io/FileSystem.h"
#include "common/io/Process.h"
#include "core/session/detail/TempDirectories.h"
#include "support/ErrorText.h"
#include "support/FreshSession.h"
#include "support/TemporaryRoot.h"

namespace Halvo::Core {
namespace {

namespace fs = std::filesystem;
using Common::FileLock;
using Testing::classAndMessageOf;
using Testing::readTextFile;
using Testing::runInFreshSession;
using Testing::TemporaryDirectory;
using Testing::temporaryRoot;
using Testing::writeTextFile;

// Asks for the status of the path itself, so a link would not be followed. The mask keeps the
// permission bits together with the set-id and sticky bits.
unsigned modeOf(const std::string& path)
{
    return static_cast<unsigned>(fs::symlink_status(path).permissions()) & 07777;
}

// Whether somebody holds the lock of a session directory: its lock file exists and is not free.
bool isHeld(const std::string& directory)
{
    if (!fs::exists(directory + "/" + detail::kTempLockFileName))
        return false;
    // A second lock object tries for the same file: success means nobody held it, hence the
    // negation. This also detects locks held by this very process, which the tests rely on when
    // they probe their own session.
    FileLock probe;
    return !probe.lock(directory, detail::kTempLockFileName, false, FileLock::Mode::Exclusive, false);
}

// The session directory of a session of its own, made; that session stays alive.
std::string liveSessionDirectory()
{
    std::string directory;
    runInFreshSession([&] { directory = HalvoCore::get()->getTempDirectory(); });
    return directory;
}

TEST(TempDirectoriesTest, SessionIdIsSixtyFourLettersKeptForTheSession)
{
    runInFreshSession([] {
        HalvoCore* core = HalvoCore::get();
        const std::string id = core->getSessionId();
        ASSERT_EQ(id.size(), 64u);
        EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << id;
        EXPECT_EQ(core->getSessionId(), id);
        std::string other;
        // Runs a second session inside the first, so both are alive when their ids are compared.
        runInFreshSession([&] { other = HalvoCore::get()->getSessionId(); });
        EXPECT_NE(other, id);
    });
}

TEST(TempDirectoriesTest, TempDirectoryIsTheRootAndTheIdMadePrivateAndLockedOnFirstNeed)
{
    runInFreshSession([] {
        HalvoCore* core = HalvoCore::get();
        const std::string path = core->getTempDirectoryPath();
        // The path can be asked for without making anything, unlike getTempDirectory.
        EXPECT_EQ(path, Common::getTemporaryRoot() + core->getSessionId());
        // Nothing is made before it is needed.
        EXPECT_FALSE(fs::exists(path));

        EXPECT_EQ(core->getTempDirectory(), path);
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(path)));
        // Read, write and search for the owner and nothing for anyone else.
        EXPECT_EQ(modeOf(path), 0700u);
        EXPECT_TRUE(isHeld(path));
        // Another process finds the lock taken as well.
        EXPECT_EQ(Common::runProcess(HALVO_PROCESS_HELPER, {"trylock", path + "/" + detail::kTempLockFileName}, true,
                                     false, ""),
                  1);
        // Both calls may be repeated: the session's own lock does not get in their way.
        EXPECT_EQ(core->makeTempDirectory(), path);
        EXPECT_EQ(core->getTempDirectory(), path);
    });
}

TEST(TempDirectoriesTest, RemovalLetsTheLockGoAndALaterNeedMakesTheDirectoryAgain)
{
    runInFreshSession([] {
        HalvoCore* core = HalvoCore::get();
        const std::string path = core->getTempDirectory();
        // A marker that tells a newly made directory from the old one, as both have the same path.
        writeTextFile(path + "/state", "x");
        core->removeTempDirectory();
        EXPECT_FALSE(fs::exists(path));

        EXPECT_EQ(core->getTempDirectory(), path);
        EXPECT_TRUE(fs::is_directory(path));
        EXPECT_FALSE(fs::exists(path + "/state"));
        EXPECT_TRUE(isHeld(path));

        // A directory given up for another path is no longer held.
        TemporaryDirectory elsewhere;
        // Only changes the path and lets the old lock go; the new directory is made and locked by
        // the next getTempDirectory.
        core->setTempDirectory(elsewhere / "session");
        EXPECT_FALSE(isHeld(path));
        EXPECT_EQ(core->getTempDirectory(), elsewhere / "session");
        EXPECT_TRUE(isHeld(elsewhere / "session"));

        // The release step removes the directory; the next core has a directory of its own.
        core->setTempDirectory(path);
        EXPECT_EQ(core->getTempDirectory(), path);
        // The check after the next one goes through HalvoCore::get() again, as another core takes
        // the place of the released one.
        core->release();
        EXPECT_FALSE(fs::exists(path));
        EXPECT_NE(HalvoCore::get()->getTempDirectoryPath(), path);
    });
}

TEST(TempDirectoriesTest, DirectoryHeldByAnotherSessionIsNotTaken)
{
    TemporaryDirectory elsewhere;
    const std::string shared = elsewhere / "shared";
    // The session outlives this call and goes on holding its lock, which is what makes the second
    // session fail.
    runInFreshSession([&] {
        HalvoCore::get()->setTempDirectory(shared);
        EXPECT_EQ(HalvoCore::get()->getTempDirectory(), shared);
    });
    runInFreshSession([&] {
        HalvoCore* core = HalvoCore::get();
        core->setTempDirectory(shared);
        EXPECT_EQ(classAndMessageOf([&] { core->getTempDirectory(); }),
                  "ExceptionSystem: unable to lock the temporary directory " + shared);
        // Refused, it is not taken later either by mistake.
        EXPECT_EQ(classAndMessageOf([&] { core->makeTempDirectory(); }),
                  "ExceptionSystem: unable to lock the temporary directory " + shared);
    });
    // The refused attempts must not have cost the first session its lock.
    EXPECT_TRUE(isHeld(shared));
}

// Puts a file where the test program's temporary root was, for the scope.
class RootReplacedByAFile
{
public:
    // Keeps the root as text, since its name has to be known after the directory has moved. The
    // initialiser of aside reads root, so root must stay declared first.
    RootReplacedByAFile() : root(temporaryRoot().str()), aside(root + ".aside")
    {
        fs::rename(root, aside);
        writeTextFile(root, "not a directory");
    }
    // A copy would put the root back a second time.
    RootReplacedByAFile(const RootReplacedByAFile&) = delete;
    RootReplacedByAFile& operator=(const RootReplacedByAFile&) = delete;
    // Puts the root back even when the test leaves early, so the later tests find it.
    ~RootReplacedByAFile() { restore(); }

    void restore()
    {
        if (restored)
            return;
        // Makes restoring happen once, whether the test or the destructor asks first. Without it
        // the destructor would call remove on the real root, and an exception from there would end
        // the program. It is set ahead of the file operations so that a failed attempt is not
        // repeated during destruction.
        restored = true;
        fs::remove(root);
        fs::rename(aside, root);
    }

private:
    const std::string root;
    const std::string aside;
    bool restored = false;
};

TEST(TempDirectoriesTest, UnresolvableRootIsReportedAndNeverFailsTheCore)
{
    TemporaryDirectory logs;
    const std::string logPath = logs / "session.log";
    runInFreshSession([&] {
        // Comes before the first use of the core, so that its first attempt to resolve the root
        // meets a file.
        RootReplacedByAFile replaced;
        Common::HalvoCommon::get()->setLogFile(logPath, false);
        HalvoCore* core = HalvoCore::get();
        // The plain path query does not raise: it gives an empty string and leaves the reason in
        // the log.
        EXPECT_EQ(core->getTempDirectoryPath(), "");
        Common::HalvoCommon::get()->flushLogFiles();
        const std::string log = readTextFile(logPath);
        EXPECT_NE(log.find("error while creating directory " + temporaryRoot().str()), std::string::npos)
            << log;
        EXPECT_EQ(log.back(), '\n');

        // A user of the directory meets the failure instead of an empty path.
        const std::string raised = classAndMessageOf([&] { core->getTempDirectory(); });
        // Searching backwards from position 0 can only match at the start, so this checks the
        // prefix and leaves the rest of the message open.
        EXPECT_EQ(raised.rfind("ExceptionSystem: error while creating directory ", 0), 0u) << raised;

        // Once the root is back, the next need resolves it.
        replaced.restore();
        const std::string path = core->getTempDirectory();
        EXPECT_EQ(path, Common::getTemporaryRoot() + core->getSessionId());
        EXPECT_TRUE(isHeld(path));
    });
}

TEST(TempDirectoriesTest, ClearingRemovesOnlyTheDirectoriesOfSessionsThatAreGone)
{
    const std::string root = Common::getTemporaryRoot();
    TemporaryDirectory outside;
    fs::create_directories(outside / "target");
    writeTextFile(outside / "target/kept", "x");

    struct Entry
    {
        const char* what;
        std::string name;
        bool survives;
    };
    std::vector<Entry> entries;
    // Notes the expected fate of a name and returns its full path, so an entry is registered in
    // the same step that creates it.
    const auto add = [&](const char* what, const std::string& name, bool survives) {
        entries.push_back({what, name, survives});
        return root + name;
    };

    // Sessions that are gone: without a lock file, and with one that nobody holds any more.
    const std::string gone = add("gone, no lock file", Common::makeRandomName(), false);
    // Nested content shows that clearing removes whole trees and not just empty directories.
    fs::create_directories(gone + "/undo/deep");
    writeTextFile(gone + "/undo/deep/1", "state");
    writeTextFile(gone + "/ooc.db", "store");
    const std::string crashed = add("gone, lock file left", Common::makeRandomName(), false);
    fs::create_directories(crashed);
    writeTextFile(crashed + "/" + detail::kTempLockFileName, "");
    // Another process's live session.
    const std::string held = add("held by another process", Common::makeRandomName(), true);
    // Has no lock file yet: the helper process started below takes the lock in it.
    fs::create_directories(held);
    // Not shaped like a session id.
    for (const std::string& name : {std::string("X"), std::string("Y"), std::string(63, 'a'), std::string(65, 'a'),
                                    std::string(63, 'a') + "A", std::string(63, 'a') + "1",
                                    "." + Common::makeRandomName()}) {
        // An id is exactly 64 lowercase letters. These names miss that by length (63 or 65), by a
        // capital or a digit in the last place, or by a leading dot, and must all be left alone.
        fs::create_directories(add("other name", name, true));
    }
    // Files and links are never touched, whatever their names.
    writeTextFile(add("file", "notes.txt", true), "x");
    writeTextFile(add("file named like an id", Common::makeRandomName(), true), "x");
    // Following the link would delete target/kept outside the root, which is checked after the
    // clearing.
    fs::create_directory_symlink(outside / "target", add("link named like an id", Common::makeRandomName(), true));

    const std::string ready = outside / "ready";
    const std::string go = outside / "go";
    Common::runProcess(HALVO_PROCESS_HELPER, {"holdlock", held + "/" + detail::kTempLockFileName, ready, go}, false,
                       false, "");
    // The clearing must not start until the helper has the lock, or the held directory would look
    // like one of a session that is gone.
    ASSERT_TRUE(Testing::eventually([&] { return fs::exists(ready); }));

    runInFreshSession([&] {
        HalvoCore* core = HalvoCore::get();
        const std::string own = core->getTempDirectory();
        writeTextFile(own + "/mine", "x");
        // Another live session of this process, and this session's own directory.
        const std::string live = liveSessionDirectory();

        core->clearOtherTemporaryDirectories();

        for (const Entry& entry : entries) {
            SCOPED_TRACE(std::string(entry.what) + ": " + entry.name);
            // Asks about the entry itself, so the link counts as present whatever becomes of its
            // target.
            EXPECT_EQ(fs::exists(fs::symlink_status(root + entry.name)), entry.survives);
        }
        EXPECT_TRUE(fs::exists(own + "/mine"));
        EXPECT_TRUE(isHeld(own));
        EXPECT_TRUE(fs::is_directory(live));
        EXPECT_TRUE(isHeld(live));
        EXPECT_TRUE(fs::exists(outside / "target/kept"));

        // The lock ends with its process: the directory is then cleared.
        writeTextFile(go, "");
        // The helper ends in its own time after seeing the file, so the lock is polled instead of
        // being tested once.
        ASSERT_TRUE(Testing::eventually([&] { return !isHeld(held); }));
        core->clearOtherTemporaryDirectories();
        EXPECT_FALSE(fs::exists(held));
        EXPECT_TRUE(fs::exists(own + "/mine"));
        EXPECT_TRUE(fs::is_directory(live));
    });
}

} // namespace
} // namespace Halvo::Core
