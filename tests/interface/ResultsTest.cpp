/*
 * Checks three result structs of the interface: what they hold by default, that their constructors
 * store the arguments in member order, and that a checkForUpdatesReturn owns its text. The first
 * two tests compare single members, while the last compares whole objects through the seeded
 * values and the text rendering of Samples.h.
 */
#include "HalvoCore/interface/Results.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "interface/Samples.h"

namespace Halvo::CoreI {
namespace {

using samples::render;
using samples::sample;

TEST(ResultsTest, DefaultsAreFalseZeroAndEmpty)
{
    const checkForUpdatesReturn updates;
    EXPECT_FALSE(updates.newVersionAvailable);
    // EXPECT_STREQ tells a null pointer from "", so a default String must give a real empty text
    // here.
    EXPECT_STREQ(updates.newVersion.c_str(), "");
    EXPECT_STREQ(updates.newVersionLink.c_str(), "");
    EXPECT_STREQ(updates.htmlInfo.c_str(), "");

    const availableMemoryReturn memory;
    EXPECT_EQ(memory.availVirt, 0);
    EXPECT_EQ(memory.totalVirt, 0);
    EXPECT_EQ(memory.availPhys, 0);
    EXPECT_EQ(memory.totalPhys, 0);

    const getInterfaceLoggerConfigurationReturn logger;
    EXPECT_FALSE(logger.functionEnabled);
    EXPECT_FALSE(logger.parametersEnabled);
    EXPECT_FALSE(logger.executionTimeEnabled);
}

TEST(ResultsTest, MemberwiseConstructionKeepsTheOrderOfTheMembers)
{
    const checkForUpdatesReturn updates(true, "2.0", "https://example.invalid/download", "<p>new</p>");
    EXPECT_TRUE(updates.newVersionAvailable);
    EXPECT_STREQ(updates.newVersion.c_str(), "2.0");
    EXPECT_STREQ(updates.newVersionLink.c_str(), "https://example.invalid/download");
    EXPECT_STREQ(updates.htmlInfo.c_str(), "<p>new</p>");

    // Byte counts beyond 32 bits survive.
    const availableMemoryReturn memory(1LL << 40, 2LL << 40, 3LL << 33, 4LL << 33);
    // The four counts all differ, so two swapped members would fail here.
    EXPECT_EQ(memory.availVirt, 1LL << 40);
    EXPECT_EQ(memory.totalVirt, 2LL << 40);
    EXPECT_EQ(memory.availPhys, 3LL << 33);
    EXPECT_EQ(memory.totalPhys, 4LL << 33);

    const getInterfaceLoggerConfigurationReturn logger(true, false, true);
    EXPECT_TRUE(logger.functionEnabled);
    EXPECT_FALSE(logger.parametersEnabled);
    EXPECT_TRUE(logger.executionTimeEnabled);
}

TEST(ResultsTest, UpdateResultCopiesDeeply)
{
    auto source = std::make_unique<checkForUpdatesReturn>(sample<checkForUpdatesReturn>(1));
    const std::string expected = render(*source);
    const checkForUpdatesReturn copy(*source);
    checkForUpdatesReturn assigned;
    assigned = *source;
    // The alias turns the next line into a self-assignment, where an operator that frees its
    // buffer before copying would lose the text.
    checkForUpdatesReturn& alias = assigned;
    assigned = alias;
    // With the source gone, a shallow copy would read freed memory in the renderings below.
    source.reset();
    EXPECT_EQ(render(copy), expected);
    EXPECT_EQ(render(assigned), expected);
}

} // namespace
} // namespace Halvo::CoreI
