/*
 * Checks how List owns its array: what construction, copy, assignment, allocate and deallocate do
 * to data and count. The typed tests run for each type in ElementKinds, make their values with
 * sample and sampleList, and compare them as text through render. Several destroy the source
 * before reading the copy, so a shared buffer would be read after it was freed. The later tests
 * use Probe, an element with a static event log and failure countdown, to see the order of element
 * operations and what is left after an exception.
 */
#include "HalvoCore/interface/List.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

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

// Empty, because it only carries the element type; inside a typed test that type is called
// TypeParam.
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

    // Starts with elements, so that assigning the empty list has an array to drop.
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
    // TypeParam() is value-initialised, which makes an int 0, so elements left uninitialised by
    // the list would differ from this text.
    const std::string defaultValue = render(TypeParam());
    for (std::uint64_t i = 0; i < list.count; ++i)
        EXPECT_EQ(render(list.data[i]), defaultValue) << "element " << i;
}

TYPED_TEST(ListTest, CopyOwnsEveryBufferOfItsOwn)
{
    auto source = std::make_unique<List<TypeParam>>(sampleList<TypeParam>(1));
    // Rendered now, because the source no longer exists when the copy is compared.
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
    // Fills the source with samples 5, 6 and 7. The target starts with two elements, so the
    // assignment has to change the length as well as the values.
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
    // Assigning through a reference is still self-assignment. An operator that freed its own array
    // before copying would read freed elements here.
    List<TypeParam>& alias = list;
    list = alias;
    EXPECT_EQ(render(list), expected);
}

TYPED_TEST(ListTest, DeallocateKeepsTheCountAndAllocateRemakesDefaults)
{
    // The argument of sampleList is not a length: this list has two elements, which is where each
    // 2 below comes from.
    List<TypeParam> list = sampleList<TypeParam>(4);
    // Afterwards count is still 2 while data is null, so code that walks a list has to look at
    // data and not trust count alone.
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

    // Uses the count that deallocate left behind. The new elements are defaults; the old sample
    // values do not return.
    list.allocate();
    ASSERT_NE(list.data, nullptr);
    EXPECT_EQ(render(list), render(List<TypeParam>(2)));
}

TYPED_TEST(ListTest, AllocateOverElementsDestroysThemFirst)
{
    // LeakSanitizer reports the old elements if allocate drops them instead of destroying them.
    List<TypeParam> list = sampleList<TypeParam>(6);
    // Called while the array is still there. The count stays at 2, and the samples are replaced by
    // default elements.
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
    // Self-assignment of a single element, made after the real assignment so that a lost value
    // shows up in the comparison below.
    TypeParam& alias = assigned;
    assigned = alias;
    source.reset();

    EXPECT_EQ(render(copy), expected);
    EXPECT_EQ(render(assigned), expected);
    // Compares with a newly made sample, which also shows that sample gives the same value for the
    // same argument.
    EXPECT_EQ(render(copy), render(sample<TypeParam>(7)));
}

TEST(ListOfListsTest, InnerListsAreCopiedOneByOne)
{
    List<List<int>> outer(2);
    // Only the second inner list gets elements; the first stays empty, so the copy has to handle
    // both kinds side by side.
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
    // The byte size of that many strings does not fit in 64 bits. EXPECT_THROW also accepts
    // std::bad_array_new_length, which array new throws for an impossible length, since it derives
    // from std::bad_alloc.
    EXPECT_THROW(List<String> list(std::numeric_limits<std::uint64_t>::max()), std::bad_alloc);

    List<String> list = sampleList<String>(1);
    // The array is freed before count is overwritten, so the huge count never describes elements
    // that exist.
    list.deallocate();
    list.count = std::numeric_limits<std::uint64_t>::max();
    EXPECT_THROW(list.allocate(), std::bad_alloc);
    EXPECT_EQ(list.data, nullptr);
}

// An element that records what happens to it, and can be told to fail on a coming copy or
// construction, as a String element does when memory runs out.
struct Probe
{
    static std::vector<std::string> events;
    static int failAfter; // operations allowed before one throws; negative: never

    static void mayFail()
    {
        // With failAfter at 2, two operations pass (2 to 1, 1 to 0) and the third throws. The
        // counter then stays at 0, so later operations throw too until it is set again.
        if (failAfter == 0)
            throw std::bad_alloc();
        if (failAfter > 0)
            --failAfter;
    }

    Probe()
    {
        // Checked before the event is recorded, so a failed construction leaves no trace in the
        // log. No destroy event follows for it either, since an object whose constructor threw is
        // not destroyed.
        mayFail();
        events.push_back("make");
    }
    Probe(const Probe& other) : id(other.id)
    {
        mayFail();
        events.push_back("copy " + std::to_string(id));
    }
    Probe& operator=(const Probe& other)
    {
        // Runs before id is changed, so an assignment that fails leaves the element with its old
        // value.
        mayFail();
        id = other.id;
        events.push_back("assign " + std::to_string(id));
        return *this;
    }
    ~Probe() { events.push_back("destroy " + std::to_string(id)); }

    int id = 0;
};
std::vector<std::string> Probe::events;
int Probe::failAfter = -1;

// Probe's log and countdown are static and outlive a test, so both are reset before each one. The
// countdown is switched off again afterwards, so that a test which ends early does not make later
// probes throw.
class ListElementTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Probe::events.clear();
        Probe::failAfter = -1;
    }
    void TearDown() override { Probe::failAfter = -1; }

    // Makes the list's elements, numbers them, and forgets what that recorded.
    static void number(List<Probe>& list, std::initializer_list<int> ids)
    {
        // Switched off first so that the setup itself cannot throw. A test that wants a failure
        // must therefore set failAfter after its last call of number.
        Probe::failAfter = -1;
        list.count = ids.size();
        list.allocate();
        std::uint64_t i = 0;
        for (int id : ids)
            list.data[i++].id = id;
        Probe::events.clear();
    }

    static std::vector<int> idsOf(const List<Probe>& list)
    {
        std::vector<int> ids;
        for (std::uint64_t i = 0; list.data != nullptr && i < list.count; ++i)
            ids.push_back(list.data[i].id);
        return ids;
    }
};

TEST_F(ListElementTest, DeallocateDestroysTheElementsInIndexOrder)
{
    List<Probe> list;
    number(list, {1, 2, 3});
    list.deallocate();
    // An array delete would destroy the elements from the last to the first, so this expectation
    // holds only if the list destroys them one by one from index 0.
    EXPECT_EQ(Probe::events, (std::vector<std::string>{"destroy 1", "destroy 2", "destroy 3"}));
    EXPECT_EQ(list.count, 3u);
}

TEST_F(ListElementTest, CopyTakesTheElementsFromIndexZeroUpwards)
{
    List<Probe> source;
    number(source, {1, 2, 3});
    const List<Probe> copy(source);
    EXPECT_EQ(idsOf(copy), (std::vector<int>{1, 2, 3}));
    std::vector<std::string> taken;
    // Skipping "make" lets the list either copy-construct its elements or make defaults and assign
    // to them. What remains is cut after the blank, so "copy 2" and "assign 2" both count as "2".
    for (const std::string& event : Probe::events)
        if (event != "make")
            taken.push_back(event.substr(event.find(' ') + 1));
    EXPECT_EQ(taken, (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(ListElementTest, FailedCopyOrAssignmentLeavesTheTargetAsItWas)
{
    // Fails on the third element: the two already made are destroyed again, nothing leaks, and the
    // target keeps its own elements.
    List<Probe> source;
    number(source, {1, 2, 3});
    List<Probe> target;
    number(target, {7, 8});

    Probe::failAfter = 2;
    EXPECT_THROW(target = source, std::bad_alloc);
    EXPECT_EQ(idsOf(target), (std::vector<int>{7, 8}));
    EXPECT_EQ(target.count, 2u);

    // Set again because the failure above left the countdown at 0, where the very first copy would
    // throw.
    Probe::failAfter = 2;
    EXPECT_THROW(List<Probe> copy(source), std::bad_alloc);
    EXPECT_EQ(idsOf(source), (std::vector<int>{1, 2, 3}));
}

TEST_F(ListElementTest, FailedAllocateLeavesNoArray)
{
    List<Probe> list;
    number(list, {1, 2, 3});
    Probe::failAfter = 1; // the old elements go, the second new one fails
    EXPECT_THROW(list.allocate(), std::bad_alloc);
    EXPECT_EQ(list.data, nullptr);
    EXPECT_EQ(list.count, 3u);
    // The three old elements are destroyed, then one new element is made. The second constructor
    // throws before recording anything, and the first new element is destroyed again; its id is
    // still the default 0.
    EXPECT_EQ(Probe::events, (std::vector<std::string>{"destroy 1", "destroy 2", "destroy 3", "make", "destroy 0"}));

    // The countdown is at 0 after the failure, so without this line the second allocate would
    // throw as well.
    Probe::failAfter = -1;
    list.allocate(); // the count is still there to make
    EXPECT_EQ(idsOf(list), (std::vector<int>{0, 0, 0}));
}

TEST(ListFillTest, ProducerSetsCountAllocatesAndFillsByIndex)
{
    List<String> names;
    // The order matters: allocate makes as many elements as count says, and only then is there an
    // array to write into by index.
    names.count = 2;
    names.allocate();
    names.data[0] = "first";
    names.data[1] = "second";
    EXPECT_STREQ(names.data[0].c_str(), "first");
    EXPECT_STREQ(names.data[1].c_str(), "second");
}

} // namespace
} // namespace Halvo::CoreI
