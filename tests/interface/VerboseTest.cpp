/*
 * Checks the numbers behind the named verbosity levels, 0, 1, 2 and then 5, and that a Verbose
 * built from a plain number equals its named level.
 */
#include "HalvoCore/interface/Verbose.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace Halvo::CoreI {
namespace {

TEST(VerboseTest, ValuesAreTheLoggerLevelNumbers)
{
    EXPECT_EQ(static_cast<std::int32_t>(Verbose(Verbose::ERR)), 0);
    EXPECT_EQ(static_cast<std::int32_t>(Verbose(Verbose::WARNING)), 1);
    EXPECT_EQ(static_cast<std::int32_t>(Verbose(Verbose::INFO)), 2);
    EXPECT_EQ(static_cast<std::int32_t>(Verbose(Verbose::SCRIPT)), 5); // not 3
    EXPECT_TRUE(Verbose(5) == Verbose::SCRIPT);
}

} // namespace
} // namespace Halvo::CoreI
