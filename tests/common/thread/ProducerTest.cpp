/*
 * Calls produce and finish on a Producer that has no consumer and expects both to raise an
 * ExceptionCore with the same message. A fresh Producer serves each table entry, so one call
 * cannot affect the next.
 */
#include "common/thread/Producer.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/Exception.h"

namespace Halvo::Common {
namespace {

TEST(ProducerTest, ProduceAndFinishNeedAConsumer)
{
    struct Case
    {
        const char* label;
        std::function<void(Producer&)> call;
    };
    const Case cases[] = {
        {"produce", [](Producer& producer) {
             Producer::Product product;
             producer.produce(&product);
         }},
        {"finish", [](Producer& producer) { producer.finish(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Producer producer;
        try {
            c.call(producer);
            // Records the failure without leaving the test, so the remaining case still runs.
            ADD_FAILURE() << "no error without a consumer";
        } catch (const ExceptionCore& error) {
            EXPECT_EQ(error.getMessage(), "Consumer is not set !");
        }
    }
}

} // namespace
} // namespace Halvo::Common
