// The property records of one entity within one undo step: what a value that comes back, an unset
// property and a change that never completed leave behind, and how the records are replayed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/undo/PropertyChange.h"
#include "support/ErrorText.h"
#include "support/FreshSession.h"
#include "support/SceneEntities.h"

namespace Halvo::Testing {
namespace {

using Core::PropertyChange;
using Core::PropertyValueChange;

struct Before
{
    std::string value;
    bool isSet;
};
struct After
{
    std::string value;
    bool isSet;
};

TEST(PropertyChangeTest, ARecordIsKeptOnlyWhileTheValueDiffersFromWhereItStarted)
{
    struct Case
    {
        const char* name;
        Before before;
        std::vector<After> afters;
        // The record left: kept or not, and its after state.
        bool kept;
        After last;
    };
    const Case cases[] = {
        {"changed", {"1", true}, {{"2", true}}, true, {"2", true}},
        {"changed twice keeps the last", {"1", true}, {{"2", true}, {"3", true}}, true, {"3", true}},
        {"back to the start", {"1", true}, {{"2", true}, {"1", true}}, false, {}},
        {"set from unset", {"0", false}, {{"4", true}}, true, {"4", true}},
        {"unset again", {"0", false}, {{"4", true}, {"0", false}}, false, {}},
        // An unset property shows its default text: unsetting one whose value was that text is a change.
        {"unset showing the same text", {"2000-01-01", true}, {{"2000-01-01", false}}, true, {"2000-01-01", false}},
        {"set to the default text it showed", {"2000-01-01", false}, {{"2000-01-01", true}}, true,
         {"2000-01-01", true}},
        {"unset with another text", {"1", true}, {{"0", false}}, true, {"0", false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PropertyChange change;
        change.recordBefore("P", c.before.value, c.before.isSet);
        for (const After& after : c.afters) {
            // A later before-notification of the same property keeps the first value.
            change.recordBefore("P", "ignored", !c.before.isSet);
            change.recordAfter("P", after.value, after.isSet);
        }
        ASSERT_EQ(change.hasRecord("P"), c.kept);
        ASSERT_EQ(change.getRecords().size(), c.kept ? 1u : 0u);
        if (!c.kept)
            continue;
        const PropertyValueChange& record = *change.findRecord("P");
        EXPECT_EQ(record.wasSet, c.before.isSet);
        EXPECT_EQ(record.beforeValue, c.before.value);
        EXPECT_EQ(record.isSetAfter, c.last.isSet);
        EXPECT_EQ(record.afterValue, c.last.value);
        EXPECT_TRUE(record.hasAfter);
    }
}

TEST(PropertyChangeTest, AnAfterValueWithoutRecordRaisesAndRecordsNothing)
{
    PropertyChange change;
    change.recordBefore("A", "1", true);
    EXPECT_EQ(classAndMessageOf([&] { change.recordAfter("B", "2", true); }),
              "ExceptionShouldNotHappen: Should not happen");
    EXPECT_EQ(change.getRecords().size(), 1u);
    EXPECT_FALSE(change.hasRecord("B"));
}

TEST(PropertyChangeTest, RecordsThatNeverGotTheirAfterValueAreDropped)
{
    PropertyChange change;
    change.recordBefore("Done", "1", true);
    change.recordAfter("Done", "2", true);
    change.recordBefore("Failed", "1", true);
    EXPECT_TRUE(change.dropIncomplete());
    EXPECT_EQ(change.getRecords().size(), 1u);
    EXPECT_TRUE(change.hasRecord("Done"));

    PropertyChange onlyFailed;
    onlyFailed.recordBefore("Failed", "1", true);
    EXPECT_FALSE(onlyFailed.dropIncomplete());
    EXPECT_TRUE(onlyFailed.isEmpty());
}

TEST(PropertyChangeTest, RecordsStayInNameOrderWhateverOrderTheyCameIn)
{
    const std::vector<std::vector<std::string>> orders = {
        {"Count", "Created", "Name"}, {"Name", "Created", "Count"}, {"Created", "Name", "Count"}, {"Name", "Count"}};
    for (const std::vector<std::string>& order : orders) {
        SCOPED_TRACE(order.front() + " first of " + std::to_string(order.size()));
        PropertyChange change;
        for (const std::string& name : order)
            change.recordBefore(name, "before " + name, true);
        for (const std::string& name : order)
            change.recordAfter(name, "after " + name, true);
        std::vector<std::string> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        std::vector<std::string> names;
        for (const PropertyChange::Record& record : change.getRecords()) {
            names.push_back(record.name);
            EXPECT_EQ(record.change.beforeValue, "before " + record.name);
            EXPECT_EQ(record.change.afterValue, "after " + record.name);
        }
        EXPECT_EQ(names, sorted);
        // A record that comes back to where it started leaves the others in place.
        change.recordAfter("Name", "before Name", true);
        sorted.erase(std::find(sorted.begin(), sorted.end(), "Name"));
        names.clear();
        for (const PropertyChange::Record& record : change.getRecords())
            names.push_back(record.name);
        EXPECT_EQ(names, sorted);
    }
}

TEST(PropertyChangeTest, ApplyPutsTheBeforeOrAfterStateBackInNameOrder)
{
    runInFreshSession([] {
        Node* node = Node::create(true);
        node->count.set(7);
        node->created.set(Core::Date(2021, 4, 5));
        PropertyChange change;
        change.recordBefore("Count", "1", true);
        change.recordAfter("Count", "7", true);
        change.recordBefore("Created", "2000-01-01", false);
        change.recordAfter("Created", "2021-04-05", true);
        change.recordBefore("Missing", "1", true);
        change.recordAfter("Missing", "2", true);
        change.recordBefore("Name", "\"old\"", true);
        const int changedBefore = node->hooks.propertyChanged.load();

        change.applyBefore(*node);
        EXPECT_EQ(node->count.get(), 1);
        EXPECT_FALSE(node->findProperty("Created").isSet());
        // Name has no after value: its before state is where it is put back.
        EXPECT_EQ(node->name.get(), "old");
        // Each change notifies as usual.
        EXPECT_EQ(node->hooks.propertyChanged.load(), changedBefore + 3);

        change.applyAfter(*node);
        EXPECT_EQ(node->count.get(), 7);
        EXPECT_EQ(node->findProperty("Created").getValue(), "2021-04-05");
        // The record without after value is not replayed.
        EXPECT_EQ(node->name.get(), "old");
    });
}

} // namespace
} // namespace Halvo::Testing
