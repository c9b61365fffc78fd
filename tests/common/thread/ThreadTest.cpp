/*
 * Checks how a full thread name is turned into a short kernel name, and that control calls on a
 * thread object that was not started do not throw. The name cases go through a static function and
 * need no running thread.
 */
#include "common/thread/Thread.h"

#include <gtest/gtest.h>

namespace Halvo::Common {
namespace {

class IdleThread : public Thread
{
public:
    IdleThread() : Thread("idle") {}

protected:
    void run() override {}
};

TEST(ThreadTest, KernelNameIsAShortFormOfTheFullName)
{
    struct Case
    {
        const char* name;
        const char* kernelName;
    };
    // In "Parallel::Pool thread #3" the qualifier, the word "thread" and the "#" drop out, leaving
    // "hvo-pool-3". When cutting, the text before the number gives way: "hvo-" (4), "very-lon" (8)
    // and "-42" (3) make 15 bytes.
    const Case cases[] = {
        {"", ""},
        {"Parallel::Pool thread #3", "hvo-pool-3"},
        {"Parallel::Pool thread #12", "hvo-pool-12"},
        {"Consumer thread", "hvo-consumer"},
        {"Metering", "hvo-metering"},
        {"Thread", "hvo"},
        {"#!?", "hvo"},
        {"Zone::", "hvo"},
        {"\xc3\x9cn\xc3\xaf" "code naME", "hvo-n-code-name"}, // bytes outside ASCII separate words
        // Cut to 15 bytes, a trailing number kept whole.
        {"AfterCustomPropertyAddedListener", "hvo-aftercustom"},
        {"Some::Very long worker name 42", "hvo-very-lon-42"},
        {"Listener of the events #1234567", "hvo-lis-1234567"},
        {"Reader 123456789012345", "hvo-reader-1234"},
        {"a b c d e f g h", "hvo-a-b-c-d-e-f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string kernelName = Thread::kernelName(c.name);
        EXPECT_EQ(kernelName, c.kernelName);
        // Linux allows 16 bytes for a thread name, including the terminating null.
        EXPECT_LE(kernelName.size(), 15u);
    }
}

TEST(ThreadTest, ThreadThatWasNeverStartedIgnoresJoinTerminateExitAndPriority)
{
    IdleThread thread;
    EXPECT_FALSE(thread.isRunning());
    EXPECT_NO_THROW(thread.join());
    EXPECT_NO_THROW(thread.terminate());
    EXPECT_NO_THROW(thread.exit());
    EXPECT_NO_THROW(thread.setPriority(2));
    EXPECT_EQ(thread.getName(), "idle");
}

} // namespace
} // namespace Halvo::Common
