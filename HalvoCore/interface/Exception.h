#pragma once

#include "HalvoCore/interface/Export.h"
#include "HalvoCore/interface/String.h"

namespace Halvo::CoreI {

// The error that the interface raises to a host, thrown by value; the host reads `message`.
class HVO_EXPORT Exception
{
public:
    explicit Exception(const String& message);
    Exception(const Exception& other);
    Exception& operator=(const Exception& other);
    ~Exception();

    String message;
};

// Raised instead of Exception when the operation ended on a stop request.
class HVO_EXPORT InterruptException : public Exception
{
public:
    explicit InterruptException(const String& message);
    InterruptException(const InterruptException& other);
    InterruptException& operator=(const InterruptException& other);
    ~InterruptException();
};

} // namespace Halvo::CoreI
