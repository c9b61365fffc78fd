#include "HalvoCore/interface/Memory.h"

#include <gtest/gtest.h>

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

TEST(MemoryTest, ZeroSizeAndNullAreAccepted)
{
    void* buffer = hvoAllocDll(0); // as malloc(0): null or a unique pointer, both releasable
    hvoFreeDll(buffer);
    hvoFreeDll(nullptr);
}

} // namespace
} // namespace Halvo::CoreI
