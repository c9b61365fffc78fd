/*
 * Defines how the interface's two exception types are built, copied and destroyed, the message
 * being their only state.
 */
#include "HalvoCore/interface/Exception.h"

namespace Halvo::CoreI {

Exception::Exception(const String& message) : message(message) {}
Exception::Exception(const Exception& other) = default;
Exception& Exception::operator=(const Exception& other) = default;
Exception::~Exception() = default;

// The base keeps the text, so a handler for Exception placed first would catch this type too.
InterruptException::InterruptException(const String& message) : Exception(message) {}
InterruptException::InterruptException(const InterruptException& other) = default;
InterruptException& InterruptException::operator=(const InterruptException& other) = default;
InterruptException::~InterruptException() = default;

} // namespace Halvo::CoreI
