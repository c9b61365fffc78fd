#pragma once

#include <cstddef>

#include "HalvoCore/interface/Export.h"

// The allocator of every buffer that an interface value owns: exactly malloc and free, so that a
// host can make buffers that the library releases and release buffers that the library made.
extern "C" {
HVO_EXPORT void* hvoAllocDll(std::size_t size);
HVO_EXPORT void hvoFreeDll(void* pointer);
}
