#include "HalvoCore/interface/Memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "HalvoCore/interface/List.h"
#include "HalvoCore/interface/String.h"

namespace Halvo::CoreI {
namespace {

// A host may hand the library buffers it allocated itself, and release the library's buffers.
TEST(MemoryTest, ValuesReleaseBuffersFromTheExportedAllocatorAndBack)
{
    String text;
    hvoFreeDll(text.data);
    text.data = static_cast<char*>(hvoAllocDll(4));
    std::memcpy(text.data, "abc", 4);
    text.size = 4;
    const String copy(text);
    EXPECT_STREQ(copy.c_str(), "abc");
    // text's destructor frees the host's buffer.

    List<int> numbers;
    numbers.count = 3;
    numbers.data = static_cast<int*>(hvoAllocDll(3 * sizeof(int)));
    for (int i = 0; i < 3; ++i)
        numbers.data[i] = i;
    const List<int> numbersCopy(numbers);
    EXPECT_EQ(numbersCopy.data[2], 2);
    // numbers' destructor frees the host's array.

    List<unsigned> ids(2);
    unsigned* array = ids.data;
    ids.data = nullptr;
    hvoFreeDll(array); // the host releases a library array
}

// The allocator is malloc and free themselves: zero sizes and null behave as theirs, and a buffer
// from either side is released by the other (the sanitizer build reports any mismatched pair).
TEST(MemoryTest, ZeroSizeAndNullBehaveAsMallocAndFree)
{
    void* fromMalloc = std::malloc(0);
    void* first = hvoAllocDll(0);
    void* second = hvoAllocDll(0);
    EXPECT_EQ(first == nullptr, fromMalloc == nullptr) << "a zero size gives what malloc(0) gives";
    if (first && second) {
        EXPECT_NE(first, second) << "each zero-size buffer is unique";
    }
    std::free(first);
    hvoFreeDll(second);
    hvoFreeDll(fromMalloc);
    hvoFreeDll(nullptr);

    void* buffer = hvoAllocDll(64);
    ASSERT_NE(buffer, nullptr);
    std::memset(buffer, 0x5a, 64);
    buffer = std::realloc(buffer, 4096); // only a malloc buffer may be grown by realloc
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(buffer)[63], 0x5a);
    hvoFreeDll(buffer);
}

} // namespace
} // namespace Halvo::CoreI
