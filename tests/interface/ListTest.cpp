#include "HalvoCore/interface/List.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "interface/Samples.h"

namespace Halvo::CoreI {
namespace {

using samples::render;
using samples::sample;
using samples::sampleList;

// Every element kind that crosses the interface.
using ElementKinds = ::testing::Types<int, unsigned, PropertyType, String, StringPair, SelType, Field, ParameterDesc,
                                      FunctionDesc, EventDesc, GroupDesc, ConstantDesc, TypeDesc, ModuleDesc,
                                      PropertyInfo, List<int>, List<PropertyInfo>>;

template <typename T>
class ListTest : public ::testing::Test
{
};
TYPED_TEST_SUITE(ListTest, ElementKinds);

TYPED_TEST(ListTest, EmptyListHasNoArrayAndCopiesAsEmpty)
{
    const List<TypeParam> empty;
    EXPECT_EQ(empty.data, nullptr);
    EXPECT_EQ(empty.count, 0u);

    const List<TypeParam> copy(empty);
    EXPECT_EQ(copy.data, nullptr);
    EXPECT_EQ(copy.count, 0u);

    List<TypeParam> target = sampleList<TypeParam>(1);
    target = empty;
    EXPECT_EQ(target.data, nullptr);
    EXPECT_EQ(target.count, 0u);
}

TYPED_TEST(ListTest, NewElementsHoldTheDefaultValue)
{
    const List<TypeParam> list(3);
    ASSERT_NE(list.data, nullptr);
    ASSERT_EQ(list.count, 3u);
    const std::string defaultValue = render(TypeParam());
    for (std::uint64_t i = 0; i < list.count; ++i)
        EXPECT_EQ(render(list.data[i]), defaultValue) << "element " << i;
}

TYPED_TEST(ListTest, CopyOwnsEveryBufferOfItsOwn)
{
    auto source = std::make_unique<List<TypeParam>>(sampleList<TypeParam>(1));
    const std::string expected = render(*source);

    const List<TypeParam> copy(*source);
    EXPECT_NE(copy.data, source->data);
    // Nothing may be shared: the copy outlives its source (AddressSanitizer reports any shared buffer).
    source.reset();
    EXPECT_EQ(render(copy), expected);
}

TYPED_TEST(ListTest, AssignmentReplacesEveryElement)
{
    auto source = std::make_unique<List<TypeParam>>(List<TypeParam>(3));
    for (std::uint64_t i = 0; i < 3; ++i)
        source->data[i] = sample<TypeParam>(static_cast<int>(i) + 5);
    const std::string expected = render(*source);

    List<TypeParam> target = sampleList<TypeParam>(2);
    target = *source;
    source.reset();
    EXPECT_EQ(target.count, 3u);
    EXPECT_EQ(render(target), expected);
}

TYPED_TEST(ListTest, SelfAssignmentKeepsTheValue)
{
    List<TypeParam> list = sampleList<TypeParam>(3);
    const std::string expected = render(list);
    List<TypeParam>& alias = list;
    list = alias;
    EXPECT_EQ(render(list), expected);
}

TYPED_TEST(ListTest, DeallocateKeepsTheCountAndAllocateRemakesDefaults)
{
    List<TypeParam> list = sampleList<TypeParam>(4);
    list.deallocate();
    EXPECT_EQ(list.data, nullptr);
    EXPECT_EQ(list.count, 2u);
    list.deallocate(); // nothing left to free

    // A list without an array copies as empty, whatever its count says.
    const List<TypeParam> copy(list);
    EXPECT_EQ(copy.data, nullptr);
    EXPECT_EQ(copy.count, 0u);
    List<TypeParam> assigned = sampleList<TypeParam>(5);
    assigned = list;
    EXPECT_EQ(assigned.data, nullptr);
    EXPECT_EQ(assigned.count, 0u);

    list.allocate();
    ASSERT_NE(list.data, nullptr);
    EXPECT_EQ(render(list), render(List<TypeParam>(2)));
}

TYPED_TEST(ListTest, AllocateOverElementsDestroysThemFirst)
{
    // LeakSanitizer reports the old elements if allocate drops them instead of destroying them.
    List<TypeParam> list = sampleList<TypeParam>(6);
    list.allocate();
    ASSERT_EQ(list.count, 2u);
    EXPECT_EQ(render(list), render(List<TypeParam>(2)));
}

TYPED_TEST(ListTest, ElementValueCopiesAndAssignsDeeply)
{
    auto source = std::make_unique<TypeParam>(sample<TypeParam>(7));
    const std::string expected = render(*source);

    const TypeParam copy(*source);
    TypeParam assigned = sample<TypeParam>(8);
    assigned = *source;
    TypeParam& alias = assigned;
    assigned = alias;
    source.reset();

    EXPECT_EQ(render(copy), expected);
    EXPECT_EQ(render(assigned), expected);
    EXPECT_EQ(render(copy), render(sample<TypeParam>(7)));
}

TEST(ListOfListsTest, InnerListsAreCopiedOneByOne)
{
    List<List<int>> outer(2);
    outer.data[1] = sampleList<int>(1);
    auto copy = std::make_unique<List<List<int>>>(outer);
    EXPECT_EQ(copy->data[0].data, nullptr);
    EXPECT_EQ(copy->data[0].count, 0u);
    ASSERT_EQ(copy->data[1].count, 2u);
    EXPECT_NE(copy->data[1].data, outer.data[1].data);
    EXPECT_EQ(render(copy->data[1]), render(outer.data[1]));
    // Destroyed through the virtual destructor of the outer list; each inner list frees its own array.
    List<List<int>>* asBase = copy.release();
    delete asBase;
}

TEST(ListAllocationTest, CountBeyondAddressableMemoryThrowsAndLeavesNoArray)
{
    EXPECT_THROW(List<String> list(std::numeric_limits<std::uint64_t>::max()), std::bad_alloc);

    List<String> list = sampleList<String>(1);
    list.deallocate();
    list.count = std::numeric_limits<std::uint64_t>::max();
    EXPECT_THROW(list.allocate(), std::bad_alloc);
    EXPECT_EQ(list.data, nullptr);
}

TEST(ListFillTest, ProducerSetsCountAllocatesAndFillsByIndex)
{
    List<String> names;
    names.count = 2;
    names.allocate();
    names.data[0] = "first";
    names.data[1] = "second";
    EXPECT_STREQ(names.data[0].c_str(), "first");
    EXPECT_STREQ(names.data[1].c_str(), "second");
}

} // namespace
} // namespace Halvo::CoreI
