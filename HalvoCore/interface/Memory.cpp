/*
 * Passes the interface's buffer allocation and release straight to malloc and free.
 */
#include "HalvoCore/interface/Memory.h"

#include <cstdlib>

extern "C" {

void* hvoAllocDll(std::size_t size)
{
    return std::malloc(size);
}

void hvoFreeDll(void* pointer)
{
    std::free(pointer);
}

} // extern "C"
