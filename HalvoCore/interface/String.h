#pragma once

#include <cstdint>
#include <string>

#include "HalvoCore/interface/Export.h"

namespace Halvo::CoreI {

// UTF-8 text handed across the interface. `data` is a buffer of exactly `size` bytes from the C
// run-time allocator (hvoAllocDll), owned by the value, whose last byte is NUL; the text is the bytes
// up to the first NUL. An empty text is one NUL byte. Only destruction leaves `data` null.
// Copies are deep; there is deliberately no move, so a value never loses its buffer.
// An allocation failure throws std::bad_alloc and leaves the target as it was.
class HVO_EXPORT String
{
public:
    String();
    // A null pointer gives the empty text.
    String(const char* text);
    // Every byte is kept, embedded NULs included; a NUL is appended.
    String(const std::string& bytes);
    String(const String& other);
    String& operator=(const String& other);
    ~String();

    const char* c_str() const { return data; }

    char* data;
    std::uint64_t size;
};

} // namespace Halvo::CoreI
