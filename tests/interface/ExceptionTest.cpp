/*
 * Checks that an Exception keeps its own copy of the message through construction, copy and
 * assignment, and that InterruptException can be caught as an Exception but not the other way
 * round.
 */
#include "HalvoCore/interface/Exception.h"

#include <gtest/gtest.h>

#include <memory>

namespace Halvo::CoreI {
namespace {

TEST(InterfaceExceptionTest, OwnsACopyOfItsMessage)
{
    auto message = std::make_unique<String>("invalid entity identifier");
    const Exception error(*message);
    EXPECT_NE(error.message.data, message->data);
    // The source is destroyed before the message is read, so a shared buffer would be read after
    // it was freed.
    message.reset();
    EXPECT_STREQ(error.message.c_str(), "invalid entity identifier");

    auto original = std::make_unique<Exception>(String("first"));
    const Exception copy(*original);
    Exception assigned(String("other"));
    assigned = *original;
    original.reset();
    EXPECT_STREQ(copy.message.c_str(), "first");
    EXPECT_STREQ(assigned.message.c_str(), "first");
}

TEST(InterfaceExceptionTest, InterruptIsCaughtAsException)
{
    try {
        throw InterruptException(String("stopped"));
    } catch (const Exception& error) {
        EXPECT_STREQ(error.message.c_str(), "stopped");
        // Leaves the test before FAIL, which is reached only if the handler did not run.
        return;
    }
    FAIL() << "not caught";
}

TEST(InterfaceExceptionTest, PlainExceptionIsNotAnInterrupt)
{
    bool interrupted = false;
    try {
        throw Exception(String("failed"));
    } catch (const InterruptException&) {
        interrupted = true;
    } catch (const Exception& error) {
        EXPECT_STREQ(error.message.c_str(), "failed");
    }
    EXPECT_FALSE(interrupted);
}

} // namespace
} // namespace Halvo::CoreI
