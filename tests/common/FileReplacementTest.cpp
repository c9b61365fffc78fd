// Replacing a file whole: the temporary file beside the target (beside a link's target), what commit
// and discard leave, and chains of links.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "TemporaryDirectory.h"
#include "common/Exception.h"
#include "common/FileReplacement.h"

namespace Halvo::Common {
namespace {

namespace fs = std::filesystem;

using Testing::readTextFile;
using Testing::TemporaryDirectory;
using Testing::writeTextFile;

// Lists one level only, without subdirectories' contents. The names are sorted because a directory
// is read in no fixed order.
std::vector<std::string> namesIn(const std::string& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Writes the text into the replacement's temporary file and closes it.
void writeTemporary(FileReplacement& replacement, const std::string& text)
{
    // Receives the error code when no file can be created. A failed ASSERT here ends only this
    // helper, and the calling test goes on.
    int error = 0;
    std::FILE* file = replacement.createTemporary(error);
    ASSERT_NE(file, nullptr) << error;
    std::fwrite(text.data(), 1, text.size(), file);
    // Needs the open stream, so it comes before the close; the test commits only after both.
    FileReplacement::sync(file);
    ASSERT_EQ(std::fclose(file), 0);
}

TEST(FileReplacementTest, CommitReplacesTheTargetAndKeepsItsPermissions)
{
    TemporaryDirectory directory;
    const std::string target = directory / "file";
    writeTextFile(target, "old");
    // Read for others but not for the group is an unlikely default for a new file, so finding it
    // after the commit shows that the permissions were carried over.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    FileReplacement replacement(target);
    EXPECT_EQ(fs::path(replacement.getTemporaryPath()).parent_path(), fs::path(target).parent_path());
    writeTemporary(replacement, "new");
    // Until the commit the target keeps its old text and the directory holds two names, the target
    // and the temporary file.
    EXPECT_EQ(readTextFile(target), "old");
    EXPECT_EQ(namesIn(directory.str()).size(), 2u);

    replacement.commit();

    EXPECT_EQ(readTextFile(target), "new");
    EXPECT_EQ(namesIn(directory.str()), std::vector<std::string>{"file"});
    // The mask limits the comparison to the read, write and execute bits.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
}

TEST(FileReplacementTest, AReplacementLeftUncommittedRemovesItsTemporaryFile)
{
    TemporaryDirectory directory;
    const std::string target = directory / "file";
    writeTextFile(target, "old");
    {
        // The inner scope ends without a commit, so the destructor has to do the removal.
        FileReplacement replacement(target);
        writeTemporary(replacement, "new");
    }
    EXPECT_EQ(readTextFile(target), "old");
    EXPECT_EQ(namesIn(directory.str()), std::vector<std::string>{"file"});
}

TEST(FileReplacementTest, TheTemporaryFileIsNeverOneThatExists)
{
    TemporaryDirectory directory;
    FileReplacement replacement(directory / "file");
    // Someone placed a link where the temporary file goes: it is neither followed nor replaced.
    fs::create_symlink(directory / "elsewhere", replacement.getTemporaryPath());
    // The temporary path is already fixed before the file is created, which lets the test occupy
    // it with a link first. Creation then gives null and an error code.
    int error = 0;
    EXPECT_EQ(replacement.createTemporary(error), nullptr);
    EXPECT_NE(error, 0);
    // The link points at a name that does not exist, so a file appearing there would mean the link
    // had been followed.
    EXPECT_FALSE(fs::exists(directory / "elsewhere"));
    replacement.discard();
    // Discarding removes only what this replacement created itself, so the link in its place
    // stays.
    EXPECT_TRUE(fs::is_symlink(replacement.getTemporaryPath()));
}

TEST(FileReplacementTest, LinksAreFollowedToTheFileTheyName)
{
    TemporaryDirectory directory;
    fs::create_directories(directory / "a/b");
    // A relative link counts from the directory it lies in: "first" leads to "a/second", whose
    // content "b/file" then means "a/b/file" and not "b/file" at the top. The cases share one
    // directory, so their links need different names.
    struct Case
    {
        const char* name;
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
            // The links are followed in the constructor, so a loop throws before there is an
            // object to write with.
            EXPECT_THROW(FileReplacement replacement(path), ExceptionFile);
            continue;
        }
        FileReplacement replacement(path);
        // The target may not exist yet, which the weak form allows. Both sides are resolved, so
        // links in the path of the temporary directory make no difference.
        EXPECT_EQ(fs::weakly_canonical(replacement.getTarget()), fs::weakly_canonical(directory / c.target));
        // Two cases end at "a/b/file"; writing the case's own name keeps text left by the earlier
        // one from passing.
        writeTemporary(replacement, c.name);
        replacement.commit();
        EXPECT_EQ(readTextFile(path), c.name);
        // The commit must replace the file at the end of the chain and leave the links as links.
        for (const auto& link : c.links)
            EXPECT_TRUE(fs::is_symlink(directory / link.first));
    }
}

} // namespace
} // namespace Halvo::Common
