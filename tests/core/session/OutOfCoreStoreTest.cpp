/*
 * Exercises the life of an out-of-core store against real throwaway directories, checking the file
 * system as well as the object. Opening puts an SQLite file named ooc.db in the given directory,
 * and closing, reopening elsewhere or destroying the store takes that file away again. A failed
 * open raises and leaves the store closed, whereas trouble while deleting on close only reaches
 * the console.
 */
#include "core/session/OutOfCoreStore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "common/LogCapture.h"
#include "common/TemporaryDirectory.h"
#include "support/ErrorText.h"
#include "support/FreshSession.h"

namespace Halvo::Core {
namespace {

using Testing::CurrentConsole;
using Testing::RecordingConsole;
using Testing::TemporaryDirectory;

TEST(OutOfCoreStoreTest, OpenCreatesTheDatabaseAndCloseDeletesIt)
{
    TemporaryDirectory directory;
    const std::string file = directory / "ooc.db";
    OutOfCoreStore store;
    EXPECT_FALSE(store.isOpen());
    store.open(directory.str());
    ASSERT_TRUE(store.isOpen());
    EXPECT_EQ(store.getPath(), directory.str() + "/ooc.db");
    EXPECT_EQ(sqlite3_exec(store.getHandle(), "CREATE TABLE meshes(id INTEGER); INSERT INTO meshes VALUES(1);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_TRUE(std::filesystem::exists(file));

    store.close();
    EXPECT_FALSE(store.isOpen());
    EXPECT_EQ(store.getPath(), "");
    EXPECT_FALSE(std::filesystem::exists(file));
    // Closing a closed store is a no-op, so callers need not ask isOpen first.
    EXPECT_NO_THROW(store.close());
}

TEST(OutOfCoreStoreTest, DestructionClosesAndDeletes)
{
    TemporaryDirectory directory;
    {
        // The inner scope ends the store while the directory still exists. Otherwise the
        // directory's own clean-up could hide a file the store had left.
        OutOfCoreStore store;
        store.open(directory.str());
        ASSERT_TRUE(std::filesystem::exists(directory / "ooc.db"));
    }
    EXPECT_FALSE(std::filesystem::exists(directory / "ooc.db"));
    EXPECT_TRUE(std::filesystem::is_empty(directory.str()));
}

TEST(OutOfCoreStoreTest, OpeningAgainClosesTheFormerStore)
{
    TemporaryDirectory first, second;
    // Declared after both directories, so it is destroyed before them.
    OutOfCoreStore store;
    store.open(first.str());
    store.open(second.str());
    EXPECT_FALSE(std::filesystem::exists(first / "ooc.db"));
    EXPECT_TRUE(std::filesystem::exists(second / "ooc.db"));
}

TEST(OutOfCoreStoreTest, OpenInAMissingDirectoryFails)
{
    TemporaryDirectory directory;
    const std::string missing = directory / "missing";
    OutOfCoreStore store;
    // The store does not create its parent directory: the last check shows the path is still
    // absent after the failed open.
    EXPECT_EQ(Halvo::Testing::classAndMessageOf([&] { store.open(missing); }),
              "ExceptionCore: unable to open the out-of-core store " + missing + "/ooc.db");
    EXPECT_FALSE(store.isOpen());
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(OutOfCoreStoreTest, AFileGoneMeanwhileIsReportedNotRaised)
{
    Halvo::Testing::runInFreshSession([] {
        TemporaryDirectory directory;
        RecordingConsole console;
        CurrentConsole current(console);
        OutOfCoreStore store;
        store.open(directory.str());
        // Takes the file away behind the open store, so the deletion inside close finds nothing to
        // delete.
        std::filesystem::remove(directory / "ooc.db");
        EXPECT_NO_THROW(store.close());
        EXPECT_FALSE(store.isOpen());
        const auto lines = console.recorded();
        // An assertion and not an expectation, because the next checks index the first line.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].first, 0);
        EXPECT_NE(lines[0].second.find("error while deleting file"), std::string::npos) << lines[0].second;
    });
}

} // namespace
} // namespace Halvo::Core
