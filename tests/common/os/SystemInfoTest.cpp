/*
 * Checks address ranges and the heap that grows at the program break. A range is half open, and
 * the heap's range must cover a small live allocation but not a local variable.
 */
#include "common/os/SystemInfo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace Halvo::Common::os {
namespace {

TEST(SystemInfoTest, AnAddressRangeHoldsItsBeginAndNotItsEnd)
{
    const AddressRange range{0x1000, 0x2000};
    struct Case
    {
        std::uintptr_t address;
        bool inside;
    };
    const Case cases[] = {{0xfff, false}, {0x1000, true}, {0x1fff, true}, {0x2000, false}, {0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(range.contains(reinterpret_cast<const void*>(c.address)), c.inside);
    }
    // A default range is empty, so it does not hold even the null address.
    EXPECT_FALSE(AddressRange{}.contains(nullptr));
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers put their own allocator in place of the usual one, so the heap test is skipped
// under them.
constexpr bool kSanitizedHeap = true;
#else
constexpr bool kSanitizedHeap = false;
#endif

TEST(SystemInfoTest, TheProgramBreakHeapHoldsTheFirstThreadsSmallBlocks)
{
    if (kSanitizedHeap)
        GTEST_SKIP() << "the sanitizer's allocator has no program-break heap";
    // Test bodies run on the program's first thread, whose small blocks come from that heap.
    const auto block = std::make_unique<char[]>(64);
    const AddressRange heap = programBreakHeap();
    EXPECT_LT(heap.begin, heap.end);
    EXPECT_TRUE(heap.contains(block.get()));
    // The range object is a local variable and lies on the stack, outside the heap.
    EXPECT_FALSE(heap.contains(&heap));
    EXPECT_TRUE(releaseFreeHeapMemory());
}

} // namespace
} // namespace Halvo::Common::os
