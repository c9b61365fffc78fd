/*
 * Passes products to the attached consumer's queue and, at the end, collects its failure.
 */
#include "common/thread/Producer.h"

#include "common/Exception.h"
#include "common/thread/Consumer.h"

namespace Halvo::Common {

void Producer::produce(Product* product)
{
    if (!consumer)
        throw ExceptionCore("Consumer is not set !", "", "", 0);
    consumer->push(product);
}

void Producer::finish()
{
    if (!consumer)
        throw ExceptionCore("Consumer is not set !", "", "", 0);
    consumer->push(nullptr);
    consumer->join();
    // Read only after the join, when the consumer thread can no longer write it.
    if (std::exception_ptr failure = consumer->takeFailure())
        std::rethrow_exception(failure);
}

} // namespace Halvo::Common
