#include "HalvoCore/interface/String.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace Halvo::CoreI {

namespace {

// A buffer of `size` bytes holding `length` bytes of `bytes` followed by NULs up to the end.
char* copyOf(const char* bytes, std::uint64_t length, std::uint64_t size)
{
    void* buffer = std::malloc(static_cast<std::size_t>(size));
    if (buffer == nullptr)
        throw std::bad_alloc();
    if (length > 0)
        std::memcpy(buffer, bytes, static_cast<std::size_t>(length));
    std::memset(static_cast<char*>(buffer) + length, 0, static_cast<std::size_t>(size - length));
    return static_cast<char*>(buffer);
}

} // namespace

String::String() : data(copyOf(nullptr, 0, 1)), size(1)
{
}

String::String(const char* text)
{
    const std::uint64_t length = text == nullptr ? 0 : std::strlen(text);
    data = copyOf(text, length, length + 1);
    size = length + 1;
}

String::String(const std::string& bytes)
    : data(copyOf(bytes.data(), bytes.size(), bytes.size() + 1)), size(bytes.size() + 1)
{
}

String::String(const String& other) : data(copyOf(other.data, other.size, other.size)), size(other.size)
{
}

String& String::operator=(const String& other)
{
    // Copy first: assigning a value to itself, or failing to allocate, leaves it intact.
    char* copy = copyOf(other.data, other.size, other.size);
    std::free(data);
    data = copy;
    size = other.size;
    return *this;
}

String::~String()
{
    std::free(data);
    data = nullptr;
}

} // namespace Halvo::CoreI
