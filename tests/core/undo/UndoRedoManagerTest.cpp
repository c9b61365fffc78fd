// The undo history with the kit's scene entities and real undo-state files: steps and their records,
// undo and redo of every kind of change, the stacks, the messages and events, the stop path, failed
// exports, and the callers of the core that feed the history.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/LogCapture.h"
#include "core/UndoTestSupport.h"
#include "core/entity/DataBase.h"
#include "core/entity/HalvoFile.h"
#include "core/events/CoreEventManager.h"
#include "core/session/HalvoCore.h"
#include "core/undo/UndoRedoManager.h"
#include "core/undo/UndoRedoState.h"
#include "support/ErrorText.h"
#include "support/FreshSession.h"
#include "support/SceneEntities.h"

namespace Halvo::Testing {
namespace {

using Core::UndoRedoManager;
using Core::UndoRedoStep;
using Strings = std::vector<std::string>;
using Code = UndoRedoManager::MessageCode;

// What the timeline notes for a message of the history; kChanged and kStopChecked carry no flags.
std::string told(Code code, const std::string& flags = "0000")
{
    // Gives text such as "message 1 0001": the number of the code, then four flags that stand,
    // from left to right, for content modified, entity created, entity deleted and property
    // changed. The expected lists below compare this text with what the timeline took down.
    return UndoTimeline::line(code, flags);
}

// The INFO and WARN lines printed, without their time stamp.
Strings printed(const RecordingConsole& console)
{
    Strings lines;
    for (const auto& [level, text] : console.recorded()) {
        if (level != 1 && level != 2)
            continue;
        // The last "] " ends the stamp, so several bracketed parts in front of the text go at
        // once. A message that itself holds "] " would lose its beginning too, so step names in
        // the tests that use this must not contain it.
        const std::size_t stamp = text.rfind("] ");
        lines.push_back(stamp == std::string::npos ? text : text.substr(stamp + 2));
    }
    return lines;
}

// The undo and redo of one step bring the session back to the content it had before and after it,
// again and again.
TEST(UndoRedoManagerTest, UndoAndRedoOfEveryKindOfChangeRestoreBothSides)
{
    // A case gives the ground and the one step put on it. The loop at the end takes a snapshot on
    // either side of that step and moves back and forth between the two, so a new kind of change
    // needs no more than a new row.
    struct Case
    {
        const char* name;
        // Builds the history the step starts from; may open steps of its own.
        std::function<void(UndoSession&)> setup;
        std::function<void(UndoSession&)> step;
    };
    // Leaves node 1 with Name a, Count 5 and Created unset, and group 2 with Name b and Created
    // set. Both are made outside a step, so no undo takes them away; Count 5 comes from a step, so
    // the cases start on a history that already has one.
    const auto twoNodes = [](UndoSession& s) {
        Node::create()->name.set("a");
        Group* group = Group::create();
        group->name.set("b");
        group->created.set(Core::Date(2019, 9, 9));
        s.step("earlier", [&] { s.set(1, "Count", "5"); });
    };
    const Case cases[] = {
        {"property changed", twoNodes, [](UndoSession& s) { s.set(1, "Count", "6"); }},
        {"property changed twice", twoNodes,
         [](UndoSession& s) {
             // One record results, from b to d: the second change keeps the first before-value and
             // replaces the after-value.
             s.set(2, "Name", "\"c\"");
             s.set(2, "Name", "\"d\"");
         }},
        {"two properties of one entity changed", twoNodes,
         [](UndoSession& s) {
             // Name is changed again after Count got its record, so the record of Name has to be
             // found among several and updated, not added a second time.
             s.set(2, "Name", "\"c\"");
             s.set(2, "Count", "7");
             s.set(2, "Name", "\"d\"");
         }},
        // The record is dropped when the value comes back: the next change takes its before-value anew.
        {"property changed, back and changed again", twoNodes,
         [](UndoSession& s) {
             // The setup left Count at 5: 6 makes a record from 5 to 6, 5 drops it, and 7 makes a
             // new one from 5 to 7.
             s.set(1, "Count", "6");
             s.set(1, "Count", "5");
             s.set(1, "Count", "7");
         }},
        {"set property unset", twoNodes, [](UndoSession& s) { s.unset(2, "Created"); }},
        {"unset property set", twoNodes, [](UndoSession& s) { s.set(1, "Created", "2020-02-02"); }},
        {"entity created and changed", twoNodes,
         [](UndoSession&) {
             // The changes fall on an entity the step itself made. Undo has to remove it whole,
             // and redo has to bring it back with Count 9 and its target, not as it was when just
             // created.
             Node* made = Node::create();
             made->findProperty("Count").setValue("9");
             made->findProperty("Target").setValue("1");
         }},
        {"group created", twoNodes, [](UndoSession&) { Group::create()->name.set("new"); }},
        {"entity deleted after an earlier change", twoNodes,
         [](UndoSession& s) { s.dataBase.deleteEntities({s.dataBase.findEntity(1)}); }},
        {"entity deleted after changes in the same step", twoNodes,
         [](UndoSession& s) {
             // Undo has to bring the entity back with Count 5, the value before the step, and not
             // with the 8 it had when it was deleted.
             s.set(1, "Count", "8");
             s.dataBase.deleteEntities({s.dataBase.findEntity(1)});
         }},
        // A rollback may put the deleted entity back under its id: no new entity takes it in the step.
        {"deleted id kept from a new entity of the same step", twoNodes,
         [](UndoSession& s) {
             s.dataBase.deleteEntities({s.dataBase.findEntity(2)});
             Node* made = Node::create();
             // On failure ASSERT_EQ returns from this lambda, not from the test, and it compiles
             // only in a function that returns void, as the step type does.
             ASSERT_EQ(made->getId(), 3u);
             made->findProperty("Count").setValue("3");
         }},
        {"content modified", twoNodes, [](UndoSession& s) { s.node(1)->editContent("edited", 12); }},
        // The state stores the entity as the step left it: the property's after-value is stale.
        {"content modified after a property change", twoNodes,
         [](UndoSession& s) {
             s.set(1, "Count", "6");
             s.node(1)->editContent("edited", 3);
         }},
        {"content modified of an entity created in an earlier step",
         [](UndoSession& s) {
             // This setup does without twoNodes, so the entity made here has id 1. Its creation
             // and its change lie in two separate steps, and undoing the tested step has to give
             // the entity with both: Name x and Count 4.
             s.step("made", [] { Node::create()->name.set("x"); });
             s.step("changed", [&] { s.set(1, "Count", "4"); });
         },
         [](UndoSession& s) {
             // Here the property changes after the content does, the reverse of the case before
             // the last setup, so that the order of the two kinds of record within a step is
             // covered both ways.
             s.node(1)->editContent("y", 40);
             s.set(1, "Visible", "False");
         }},
        {"target to an entity created in the step", twoNodes,
         [](UndoSession& s) {
             // The target is given by id, so redo has to bring the new entity back under the same
             // id for the target to mean the same entity again. Undo has to take back both the
             // target and the entity.
             Node* made = Node::create();
             s.set(2, "Target", std::to_string(made->getId()));
         }},
    };
    for (const Case& c : cases) {
        // A session of its own for the case makes ids start at 1 again, which the numbers in the
        // table rely on.
        runInFreshSession([&] {
            SCOPED_TRACE(c.name);
            UndoSession s;
            // The setup comes before the first snapshot, since undoing one step must lead back to
            // the end of the setup and not to an empty session.
            c.setup(s);
            const Strings before = s.snapshot();
            s.step("work", [&] { c.step(s); });
            const Strings after = s.snapshot();
            // Guards the comparisons below: if the step changed nothing, they would hold even with
            // an undo and redo that do nothing.
            ASSERT_NE(before, after);
            ASSERT_EQ(s.history.getUndoStack().front(), "work");
            // The second round starts from what the first redo rebuilt, so it fails if a move uses
            // up or alters the stored states and records it reads.
            for (int round = 0; round < 2; ++round) {
                SCOPED_TRACE(round);
                s.history.undo(1, true);
                EXPECT_EQ(s.snapshot(), before);
                // Both stacks list first the step nearest to the current state, which is the one
                // the next move would take.
                EXPECT_EQ(s.history.getRedoStack().front(), "work");
                s.history.redo(1);
                EXPECT_EQ(s.snapshot(), after);
            }
        });
    }
}

// A count larger than the stack is not refused up front. The steps there are get undone one by
// one, and the error comes when the next one is missing, so a caller that gets the exception may
// find the session changed.
TEST(UndoRedoManagerTest, UndoingMoreStepsThanThereAreUndoesThemAllThenFails)
{
    runInFreshSession([] {
        UndoSession s;
        Node::create();
        s.step("first", [&] { s.set(1, "Count", "1"); });
        s.step("second", [&] { s.set(1, "Count", "2"); });
        // Made after the two steps, so that the messages of their commits are not in the list
        // compared below.
        UndoTimeline timeline(s.history);

        // ExceptionCore has to be caught first: plain then stays false for it, as it does when
        // nothing is raised, and turns true just for an Exception of another kind.
        bool plain = false;
        try {
            s.history.undo(3, true);
        } catch (const ExceptionCore&) {
        } catch (const Exception& error) {
            plain = true;
            EXPECT_EQ(error.getMessage(), "can't undo : empty stack");
        }
        EXPECT_TRUE(plain) << "raised as a plain Exception";
        EXPECT_EQ(s.get(1, "Count"), "0");
        EXPECT_TRUE(s.history.getUndoStack().empty());
        // The redo side reads in the order a redo would take: first goes from 0 to 1, then second
        // from 1 to 2.
        EXPECT_EQ(s.history.getRedoStack(), (Strings{"first", "second"}));
        // No AfterUndoRedo; the unsafe mode is left and the stacks changed.
        EXPECT_EQ(timeline.take(),
                  (Strings{"BeforeUndoRedo", told(Code::kUndoStarting, "0001"), "EnteringUnsafeMode",
                           told(Code::kUndoEntered, "0001"), told(Code::kUndoLeaving, "0001"), "LeavingUnsafeMode",
                           "UndoRedoStackChanged"}));
        EXPECT_FALSE(s.core.isUnsafeMode());
        EXPECT_FALSE(s.history.isUndoingOrRedoing());

        // The same rule the other way: both steps are redone, which brings Count to 2, before the
        // missing third one raises.
        EXPECT_EQ(messageOf([&] { s.history.redo(3); }), "can't redo : empty stack");
        EXPECT_EQ(s.get(1, "Count"), "2");
        EXPECT_EQ(s.history.getUndoStack(), (Strings{"second", "first"}));

        // With nothing to move over, the failure leaves the stacks as they were.
        timeline.take();
        // The unsafe mode is entered and left even though there is no step to go over, and the
        // flags are 0000. What sets this apart from the failed undo above is that
        // UndoRedoStackChanged is missing.
        EXPECT_EQ(messageOf([&] { s.history.redo(1); }), "can't redo : empty stack");
        EXPECT_EQ(timeline.take(),
                  (Strings{"BeforeUndoRedo", told(Code::kRedoStarting, "0000"), "EnteringUnsafeMode",
                           told(Code::kRedoEntered, "0000"), told(Code::kRedoLeaving, "0000"), "LeavingUnsafeMode"}));
    });
}

// The flags name what the step did, not what the move does: undoing a creation removes an entity
// and still tells 0100, as its redo does.
TEST(UndoRedoManagerTest, UndoAndRedoTellInOrderWithTheFlagsOfTheStepsPassed)
{
    struct Case
    {
        const char* name;
        std::function<void(UndoSession&)> step;
        const char* flags;
    };
    const Case cases[] = {
        {"property", [](UndoSession& s) { s.set(1, "Count", "3"); }, "0001"},
        {"created", [](UndoSession&) { Node::create(); }, "0100"},
        {"deleted", [](UndoSession& s) { s.dataBase.deleteEntities({s.dataBase.findEntity(1)}); }, "0010"},
        {"modified", [](UndoSession& s) { s.node(1)->editContent("m", 1); }, "1000"},
        {"empty", [](UndoSession&) {}, "0000"},
    };
    for (const Case& c : cases) {
        runInFreshSession([&] {
            SCOPED_TRACE(c.name);
            UndoSession s;
            Node::create();
            UndoTimeline timeline(s.history);
            // Without a third argument the helper has a step without records committed as well,
            // which is why the empty case gets its messages and can be undone.
            s.step("work", [&] { c.step(s); });
            // Taking the lines empties the timeline, so the lists that follow hold the undo alone
            // and then the redo alone.
            EXPECT_EQ(timeline.take(), (Strings{told(Code::kChanged), "UndoRedoStackChanged"}));
            const std::string flags = c.flags;

            s.history.undo(1, true);
            // The messages and the callbacks interlock: the message of the start lies between
            // BeforeUndoRedo and the entry into the unsafe mode, those of entering and leaving lie
            // inside it, and the one of the end follows AfterUndoRedo. Receivers that act on the
            // session during a move depend on this order.
            EXPECT_EQ(timeline.take(),
                      (Strings{"BeforeUndoRedo", told(Code::kUndoStarting, flags), "EnteringUnsafeMode",
                               told(Code::kUndoEntered, flags), told(Code::kUndoLeaving, flags), "LeavingUnsafeMode",
                               "AfterUndoRedo", told(Code::kUndoDone, flags), "UndoRedoStackChanged"}));
            s.history.redo(1);
            EXPECT_EQ(timeline.take(),
                      (Strings{"BeforeUndoRedo", told(Code::kRedoStarting, flags), "EnteringUnsafeMode",
                               told(Code::kRedoEntered, flags), told(Code::kRedoLeaving, flags), "LeavingUnsafeMode",
                               "AfterUndoRedo", told(Code::kRedoDone, flags), "UndoRedoStackChanged"}));
        });
    }
}

// Receivers tell the messages apart by number: each name keeps the number it stands for.
TEST(UndoRedoManagerTest, MessageCodesKeepTheirNumbers)
{
    // The numbers do not follow the order of sending: kUndoLeaving (4) is told before kUndoDone
    // (3), and kRedoLeaving (8) before kRedoDone (7). Sorting the codes by the time they are sent
    // would change what receivers get.
    const std::pair<Code, std::int32_t> codes[] = {
        {Code::kChanged, 0},      {Code::kUndoStarting, 1}, {Code::kUndoEntered, 2}, {Code::kUndoDone, 3},
        {Code::kUndoLeaving, 4},  {Code::kRedoStarting, 5}, {Code::kRedoEntered, 6}, {Code::kRedoDone, 7},
        {Code::kRedoLeaving, 8},  {Code::kStopChecked, 9},
    };
    for (const auto& [code, number] : codes) {
        SCOPED_TRACE(number);
        EXPECT_EQ(told(code), "message " + std::to_string(number) + " 0000");
    }
}

// The flags of a move gather the steps it goes over, from the current state on, and no step beyond.
TEST(UndoRedoManagerTest, TheFlagsOfAMoveAreThoseOfTheStepsItGoesOver)
{
    // The four steps differ in kind on purpose: modify gives 1000, create 0100, property 0001 and
    // delete 0010. Each flag thus belongs to one step, and a wrong flag tells which step was
    // counted too many or left out.
    struct Case
    {
        const char* name;
        // Undone before the move; the history holds modify, create, property and delete.
        std::uint32_t undoneFirst;
        bool undo;
        std::uint32_t count;
        const char* flags;
    };
    // Undoing two goes over delete and property, 0010 and 0001 together 0011. With two undone
    // first, the next undo meets create, 0100. With three undone, redoing two goes over create and
    // property, 0101. A move of no steps still sends its message, with 0000.
    const Case cases[] = {
        {"undo none", 0, true, 0, "0000"},       {"undo one", 0, true, 1, "0010"},
        {"undo two", 0, true, 2, "0011"},        {"undo all", 0, true, 4, "1111"},
        {"undo in the middle", 2, true, 1, "0100"}, {"redo one", 4, false, 1, "1000"},
        {"redo the last", 1, false, 1, "0010"},  {"redo two", 3, false, 2, "0101"},
    };
    for (const Case& c : cases) {
        runInFreshSession([&] {
            SCOPED_TRACE(c.name);
            UndoSession s;
            Node::create();
            s.step("modify", [&] { s.node(1)->editContent("m", 1); });
            s.step("create", [] { Node::create(); });
            s.step("property", [&] { s.set(1, "Count", "3"); });
            // Entity 2 is the one the create step made, so all four steps can be undone and redone
            // in a row only if creation and deletion of the same id follow each other properly.
            s.step("delete", [&] { s.dataBase.deleteEntities({s.dataBase.findEntity(2)}); });
            if (c.undoneFirst > 0)
                s.history.undo(c.undoneFirst, true);
            // Comes after the preparing undo, whose own lines would otherwise stand in front and
            // move the index used below.
            UndoTimeline timeline(s.history);
            if (c.undo)
                s.history.undo(c.count, true);
            else
                s.history.redo(c.count);
            const Strings lines = timeline.take();
            // Keeps the access to the second line within range. The first line is BeforeUndoRedo,
            // the second the message that carries the flags.
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[1], told(c.undo ? Code::kUndoStarting : Code::kRedoStarting, c.flags));
        });
    }
}

// The third argument of the helper decides what becomes of a step without records: true cancels it
// silently, false commits it under its name. Reading a property makes no record.
TEST(UndoRedoManagerTest, AStepThatOnlyReadsLeavesNoTraceWhenCancelledAndAnEntryOtherwise)
{
    runInFreshSession([] {
        UndoSession s;
        Node::create();
        UndoTimeline timeline(s.history);
        s.step("read", [&] { s.get(1, "Count"); }, true);
        EXPECT_TRUE(s.history.getUndoStack().empty());
        EXPECT_TRUE(timeline.take().empty());

        s.step("read", [&] { s.get(1, "Count"); }, false);
        EXPECT_EQ(s.history.getUndoStack(), Strings{"read"});
        EXPECT_EQ(timeline.take(), (Strings{told(Code::kChanged), "UndoRedoStackChanged"}));
    });
}

// The steps are run with true as third argument, so an empty undo stack at the end proves that no
// record was left. One record remaining would have the step committed under the name work.
TEST(UndoRedoManagerTest, ChangesThatLeaveNoRecordLeaveAnEmptyStep)
{
    struct Case
    {
        const char* name;
        std::function<void(UndoSession&)> step;
    };
    const Case cases[] = {
        {"set and set back",
         [](UndoSession& s) {
             // Count starts at 0, so the second change brings it back to its first value and the
             // record made by the first goes away.
             s.set(1, "Count", "4");
             s.set(1, "Count", "0");
         }},
        {"unset and set back",
         [](UndoSession& s) {
             // Entity 1 has Created set to this very date. Both the text and the set state are
             // back at the end, and both have to match for the record to go.
             s.unset(1, "Created");
             s.set(1, "Created", "2021-01-01");
         }},
        // The store of an accepted value fails after the before-notification: nothing was stored.
        {"store refused",
         [](UndoSession& s) {
             // The fault lies outside the session's entities and stays until it is put back, so
             // the last line of the case has to restore it before the step ends.
             SceneFaults::get()->targetStore = SceneFaults::TargetStore::kRefuse;
             EXPECT_FALSE(s.set(1, "Target", "2"));
             SceneFaults::get()->targetStore = SceneFaults::TargetStore::kStore;
         }},
        {"store raising",
         [](UndoSession& s) {
             // messageOf catches the exception and returns its text, so the line that restores the
             // store still runs.
             SceneFaults::get()->targetStore = SceneFaults::TargetStore::kRaise;
             EXPECT_EQ(messageOf([&] { s.set(1, "Target", "2"); }), "store of target 2 refused");
             SceneFaults::get()->targetStore = SceneFaults::TargetStore::kStore;
         }},
        // An unset property given the text it shows stays unset after the before-notification.
        {"unset property given the text it shows", [](UndoSession& s) { EXPECT_TRUE(s.set(2, "Created", "")); }},
        {"hidden entity created and changed",
         [](UndoSession&) { Node::create(true)->findProperty("Count").setValue("5"); }},
        {"public entity created and deleted", [](UndoSession& s) { s.dataBase.deleteEntities({Node::create()}); }},
        {"changed while recording is suspended",
         [](UndoSession& s) {
             // Held until the end of the lambda, so it covers the change and the creation. Both
             // stay in the session, but no undo will take them back.
             Core::UndoRecordingSuspension suspension;
             s.set(1, "Count", "7");
             Node::create();
         }},
    };
    for (const Case& c : cases) {
        runInFreshSession([&] {
            SCOPED_TRACE(c.name);
            UndoSession s;
            // The entities are made before the step and differ in Created: set on entity 1, for
            // the case that unsets it and sets it back, and unset on entity 2, for the case that
            // gives it the text it shows.
            Node::create()->created.set(Core::Date(2021, 1, 1));
            Node::create();
            s.step("work", [&] { c.step(s); }, true);
            EXPECT_TRUE(s.history.getUndoStack().empty());
        });
    }
}

// A refused store leaves a before-value without an after-value. Since Count gives the step a
// proper record, the step is committed, and the half record of Target must not come along with it.
TEST(UndoRedoManagerTest, RedoWritesOnlyValuesThatWereStored)
{
    runInFreshSession([] {
        UndoSession s;
        Node::create();
        Node::create();
        s.step("work", [&] {
            s.set(1, "Count", "5");
            SceneFaults::get()->targetStore = SceneFaults::TargetStore::kRefuse;
            EXPECT_FALSE(s.set(1, "Target", "2"));
            SceneFaults::get()->targetStore = SceneFaults::TargetStore::kStore;
        });
        const Strings after = s.snapshot();
        s.history.undo(1, true);
        // Read after the undo, so that the notifications the undo sends are not counted.
        const int changes = s.node(1)->hooks.propertyChanged.load();
        // If Target had kept its record, redo would write it as well and the counter would go up
        // by 2 instead of 1.
        s.history.redo(1);
        EXPECT_EQ(s.snapshot(), after);
        // Count alone is written again.
        EXPECT_EQ(s.node(1)->hooks.propertyChanged.load(), changes + 1);
    });
}

// The values are chosen so that a confusion of before and after, or a state taken from the wrong
// step, shows: neither 0 nor 3 may come out of the first undo.
TEST(UndoRedoManagerTest, UndoOfTheLastOfThreeChangesLeavesTheSecondValue)
{
    runInFreshSession([] {
        UndoSession s;
        Node::create();
        // Three steps of one change each, named "set 1" to "set 3", so the records go from 0 to 1,
        // 1 to 2 and 2 to 3.
        for (const char* value : {"1", "2", "3"})
            s.step(std::string("set ") + value, [&] { s.set(1, "Count", value); });
        s.history.undo(1, true);
        EXPECT_EQ(s.get(1, "Count"), "2");
        s.history.undo(1, true);
        EXPECT_EQ(s.get(1, "Count"), "1");
        // One move over two steps ends where two moves of one step would: 1 to 2, then 2 to 3.
        s.history.redo(2);
        EXPECT_EQ(s.get(1, "Count"), "3");
    });
}

TEST(UndoRedoManagerTest, UndoOfACreationDestroysTheEntityAndRedoBringsItBackUnderItsId)
{
    runInFreshSession([] {
        UndoSession s;
        Node::create();
        // Set inside the step and used after it. The id is kept rather than the pointer, because
        // the undo destroys the object and the redo makes another.
        std::uint32_t made = 0;
        s.step("create", [&] {
            Node* node = Node::create();
            node->name.set("made");
            made = node->getId();
        });
        // Counted after the creation. The drop by one after the undo shows that the object itself
        // is gone, not just its place in the database.
        const int live = Node::liveCount();
        s.history.undo(1, true);
        EXPECT_EQ(s.dataBase.findEntity(made), nullptr);
        EXPECT_EQ(Node::liveCount(), live - 1);
        s.history.redo(1);
        // Stops the test here if the entity is missing, since the next lines go through the
        // pointer.
        ASSERT_NE(s.node(made), nullptr);
        EXPECT_EQ(s.node(made)->name.get(), "made");
        // Being found by id is not enough: the entity has to be public again as well, as it was
        // when first created.
        EXPECT_TRUE(s.dataBase.isPublic(s.node(made)));
    });
}

TEST(UndoRedoManagerTest, CommittingAfterAnUndoDropsTheRedoSideAndItsFile)
{
    runInFreshSession([] {
        UndoSession s;
        Node::create();
        s.step("one", [&] { s.set(1, "Count", "1"); });
        s.step("two", [&] { s.set(1, "Count", "2"); });
        // There is one file per state, so one more than there are steps: the state before the
        // first step, then one for each committed step.
        EXPECT_EQ(s.undoFiles().size(), 3u);
        // Undo keeps the file of the step it went over, since a redo still needs it. It is the
        // commit below that makes two unreachable.
        s.history.undo(1, true);
        EXPECT_EQ(s.history.getRedoStack(), Strings{"two"});
        s.step("three", [&] { s.set(1, "Count", "3"); });
        EXPECT_TRUE(s.history.getRedoStack().empty());
        EXPECT_EQ(s.history.getUndoStack(), (Strings{"three", "one"}));
        // The first state, one's and three's; two's went with it.
        EXPECT_EQ(s.undoFiles().size(), 3u);
    });
}

TEST(UndoRedoManagerTest, EveryFileOfADroppedRedoBranchGoesAndNoOtherOne)
{
    runInFreshSession([] {
        UndoSession s;
        Node::create();
        // A step is not in the undo stack while it is open, so the sizes 0 to 3 seen by the four
        // steps give Count the values 1 to 4.
        for (const char* name : {"one", "two", "three", "four"})
            s.step(name, [&] { s.set(1, "Count", std::to_string(s.history.getUndoStack().size() + 1)); });
        // Leaves one on the undo side and two, three and four on the redo side. The five files,
        // the first state and four steps, are all still there.
        s.history.undo(3, true);
        const Strings kept = s.undoFiles();
        ASSERT_EQ(kept.size(), 5u);
        Strings dropped;
        // The paths have to be read now: the next commit drops these three steps, and afterwards
        // they can no longer be reached through the history.
        for (std::uint32_t index = 0; index < 3; ++index)
            dropped.push_back(s.history.getRedoStep(index)->getToState()->getFilePath());

        s.step("five", [&] { s.set(1, "Count", "5"); });
        // Files are removed apart from the commit, so without this wait one could still exist when
        // the loop below looks for it.
        Core::StateFileRemover::waitForAll();
        for (const std::string& path : dropped)
            EXPECT_FALSE(std::filesystem::exists(path)) << path;
        // The first state and one's stay; five's joins them.
        const std::string five =
            std::filesystem::path(s.history.getUndoStep(0)->getToState()->getFilePath()).filename().string();
        // Relies on undoFiles giving bare file names with the oldest states in front, so that
        // kept[0] and kept[1] are the first state and that of one.
        EXPECT_EQ(s.undoFiles(), (Strings{kept[0], kept[1], five}));
        // Going over both remaining steps and back shows that the files left are the right ones
        // and still fit the steps that use them.
        s.history.undo(2, true);
        s.history.redo(2);
        EXPECT_EQ(s.get(1, "Count"), "5");
    });
}

TEST(UndoRedoManagerTest, TheHistoryGoingRightAfterACommitTakesTheDroppedFilesAlongBeforeTheFolderGoes)
{
    runInFreshSession([] {
        UndoSession s;
        Node::create();
        s.step("one", [&] { s.set(1, "Count", "1"); });
        s.step("two", [&] { s.set(1, "Count", "2"); });
        s.history.undo(1, true);
        // Taken while two is still on the redo side, because the commit of three makes the step
        // unreachable.
        const std::string dropped = s.history.getRedoStep(0)->getToState()->getFilePath();
        const std::string folder = CoreAccess::tempDirectory(s.core);
        // Listens from here on, so that a removal that fails or comes too late, after its folder
        // has gone, would show as a logged line.
        RecordingConsole console;
        CurrentConsole current(console);

        s.step("three", [&] { s.set(1, "Count", "3"); });
        // What a session's release does first: undo off, then its folder removed.
        s.history.setEnabled(false);
        // Checked without a wait: switching off has to return with the dropped file already gone,
        // since the folder is removed right after it.
        EXPECT_FALSE(std::filesystem::exists(dropped));
        s.core.removeTempDirectory();
        // Lets any removal still under way come to its end before the folder and the console are
        // looked at; otherwise a late message could be missed.
        Core::StateFileRemover::waitForAll();
        EXPECT_FALSE(std::filesystem::exists(folder));
        EXPECT_TRUE(console.recorded().empty());
        s.history.setEnabled(true);
    });
}

// Index 0 is the step the next undo or redo would take, and larger indexes lie further away. An
// index past the end gives no step and an empty text instead of an error.
TEST(UndoRedoManagerTest, StepsAreFoundByTheirDistanceFromTheCurrentState)
{
    runInFreshSession([] {
        UndoSession s;
        Node::create();
        s.step("one", [&] { s.set(1, "Count", "1"); }, false, "data one");
        s.step("two", [&] { s.set(1, "Count", "2"); }, false, "data two");
        s.step("three", [&] { s.set(1, "Count", "3"); }, false, "data three");
        // Moves three over to the redo side, so that both sides have something to find: two and
        // one for undo, three for redo.
        s.history.undo(1, true);
        struct Case
        {
            bool undoSide;
            std::uint32_t index;
            const char* userData;
        };
        const Case cases[] = {
            {true, 0, "data two"}, {true, 1, "data one"},   {true, 2, ""},    {true, 100, ""},
            {false, 0, "data three"}, {false, 1, ""},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.undoSide ? "undo " : "redo ") + std::to_string(c.index));
            const std::string found =
                c.undoSide ? s.history.getUndoStepUserData(c.index) : s.history.getRedoStepUserData(c.index);
            EXPECT_EQ(found, c.userData);
            UndoRedoStep* step = c.undoSide ? s.history.getUndoStep(c.index) : s.history.getRedoStep(c.index);
            // The table needs no column of its own for this: a step is there exactly where user
            // data is expected, as all three steps were given some.
            EXPECT_EQ(step != nullptr, std::string(c.userData) != "");
        }
        // Switching off empties the history, so even index 0 has no step any more.
        s.history.setEnabled(false);
        EXPECT_EQ(s.history.getUndoStep(0), nullptr);
        EXPECT_EQ(s.history.getUndoStepUserData(0), "");
    });
}

// The request to clear is remembered while the step is open, and switching on again before the end
// does not take it back.
TEST(UndoRedoManagerTest, SwitchingOffWhileAStepRecordsClearsTheHistoryWhenTheStepEnds)
{
    runInFreshSession([] {
        UndoSession s;
        Node::create();
        s.step("kept", [&] { s.set(1, "Count", "1"); });
        UndoTimeline timeline(s.history);
        UndoRedoStep* open = s.history.startUndoRedoStep("dropped", "");
        ASSERT_NE(open, nullptr);
        s.set(1, "Count", "2");
        s.history.setEnabled(false);
        s.history.setEnabled(true);
        // Not yet: the step is still open.
        EXPECT_EQ(s.history.getUndoStack(), Strings{"kept"});
        // The first state and that of kept. The open step has no file yet, as its state is written
        // when it ends.
        EXPECT_EQ(s.undoFiles().size(), 2u);
        EXPECT_TRUE(timeline.take().empty());

        // Here the clearing takes place: the step that just ended and kept go together, with one
        // message for both.
        s.history.endUndoRedoStep(open, false);
        EXPECT_TRUE(s.history.getUndoStack().empty());
        EXPECT_TRUE(s.undoFiles().empty());
        EXPECT_EQ(timeline.take(), (Strings{told(Code::kChanged), "UndoRedoStackChanged"}));
        // Clearing the history is no rollback: the change made in the dropped step stays in the
        // session, and undo can no longer reach it.
        EXPECT_EQ(s.get(1, "Count"), "2");
        // The next step starts a new history from the session as it is.
        s.step("next", [&] { s.set(1, "Count", "3"); });
        s.history.undo(1, true);
        EXPECT_EQ(s.get(1, "Count"), "2");
    });
}

// The calls are ignored, not refused: startUndoRedoStep gives a null pointer, and undo and redo
// return without an exception or a message.
TEST(UndoRedoManagerTest, WhileOffOrRecordingNothingOpensAndNothingMoves)
{
    runInFreshSession([] {
        UndoSession s;
        Node::create();
        s.step("one", [&] { s.set(1, "Count", "1"); });
        s.history.undo(1, true);
        s.step("two", [&] { s.set(1, "Count", "2"); });
        // The history now has an empty undo side and two on the redo side, since the commit of two
        // dropped one.
        s.history.undo(1, true);
        UndoTimeline timeline(s.history);

        UndoRedoStep* open = s.history.startUndoRedoStep("open", "");
        ASSERT_NE(open, nullptr);
        EXPECT_EQ(s.history.startUndoRedoStep("second", ""), nullptr);
        // With no open step this undo would raise for its empty stack. That it passes quietly
        // shows that the open step is looked at first.
        s.history.undo(1, true);
        s.history.redo(1);
        EXPECT_EQ(s.get(1, "Count"), "0");
        EXPECT_TRUE(timeline.take().empty());
        // The step has no records and is cancelled. It must leave the redo side alone, which a
        // committed step would drop.
        s.history.endUndoRedoStep(open, true);
        // Ending a step that is not the open one, or none, does nothing.
        s.history.endUndoRedoStep(open, false);
        s.history.endUndoRedoStep(nullptr, false);
        EXPECT_EQ(s.history.getRedoStack(), Strings{"two"});

        s.history.setEnabled(false);
        EXPECT_EQ(s.history.startUndoRedoStep("off", ""), nullptr);
        // Both stacks are empty here, yet neither call raises, because a history that is off does
        // nothing at all.
        s.history.undo(1, true);
        s.history.redo(1);
        EXPECT_TRUE(s.history.getUndoStack().empty());
        EXPECT_TRUE(s.history.getRedoStack().empty());
        EXPECT_EQ(s.get(1, "Count"), "0");
    });
}

TEST(UndoRedoManagerTest, UndoAndRedoLogTheirSteps)
{
    runInFreshSession([] {
        UndoSession s;
        Node::create();
        s.step("first", [&] { s.set(1, "Count", "1"); });
        s.step("", [&] { s.set(1, "Count", "2"); });
        // Put in place after the steps, so it records what undo and redo print and nothing of the
        // commits.
        RecordingConsole console;
        CurrentConsole current(console);
        s.history.undo(2, true);
        s.history.redo(1);
        // A line is printed for each step gone over, in the order of the moves: newest first for
        // the undo. A step without a name shows as empty quotes.
        EXPECT_EQ(printed(console), (Strings{"Undo step : \"\"\n", "Undo step : \"first\"\n", "Redo step : \"first\"\n"}));
    });
}

// The stop request, as stopProcess makes it, with the check after each logged call.
TEST(UndoRedoManagerTest, AStopRequestedDuringAStepRollsItBackAtItsEnd)
{
    struct Case
    {
        const char* name;
        const char* stepName;
        bool redoSide;
        // The name the messages use: the step's own, or Script where the step has none.
        const char* shownName;
    };
    const Case cases[] = {
        {"named step", "work", false, "work"},
        {"unnamed step with a redo side", "", true, "Script"},
    };
    for (const Case& c : cases) {
        runInFreshSession([&] {
            SCOPED_TRACE(c.name);
            UndoSession s;
            Node::create();
            s.step("base", [&] { s.set(1, "Count", "1"); });
            if (c.redoSide) {
                // Gives the history a redo side. Its undo leaves Count at 1 again, so the session
                // is the same as in the other case and just the stacks and files differ.
                s.step("undone", [&] { s.set(1, "Count", "9"); });
                s.history.undo(1, true);
            }
            const Strings before = s.snapshot();
            // Two files, the first state and that of base, or three with the undone step. After
            // the stop two are left in both cases, since a redo side does not outlive the stopped
            // step.
            const std::size_t files = s.undoFiles().size();
            RecordingConsole console;
            CurrentConsole current(console);

            UndoRedoStep* open = s.history.startUndoRedoStep(c.stepName, "");
            ASSERT_NE(open, nullptr);
            // One property change and one creation give the rollback its flags, 0001 and 0100
            // together 0101.
            s.set(1, "Count", "2");
            Node::create()->name.set("made");
            s.history.requestStop();
            const std::string shown = c.shownName;
            EXPECT_EQ(printed(console),
                      Strings{"Stopping the execution: " + shown +
                              " execution will be stopped at the end of the current step\n"});
            try {
                // The exception ends the caller's work but does not touch the session. The changes
                // are taken back later, when the step ends.
                s.history.checkStopRequest();
                ADD_FAILURE() << "no stop";
            } catch (const ExceptionStopScript& stop) {
                EXPECT_EQ(stop.getMessage(), shown + " execution has been stopped.");
            }
            // Made after the check, so that the message of the check itself is not among the lines
            // of the rollback.
            UndoTimeline timeline(s.history);
            s.history.endUndoRedoStep(open, true);

            EXPECT_EQ(s.snapshot(), before);
            EXPECT_EQ(s.history.getUndoStack(), Strings{"base"});
            EXPECT_TRUE(s.history.getRedoStack().empty());
            EXPECT_TRUE(s.history.isEnabled());
            EXPECT_FALSE(s.history.hasOpenStep());
            // The stopped step wrote no file; a former redo side took its file along.
            EXPECT_EQ(s.undoFiles().size(), files - (c.redoSide ? 1 : 0));
            // The rollback is told like an ordinary undo, from BeforeUndoRedo to
            // UndoRedoStackChanged. Then follows the message that closes the step, so the stacks
            // are reported as changed twice.
            EXPECT_EQ(timeline.take(),
                      (Strings{"BeforeUndoRedo", told(Code::kUndoStarting, "0101"), "EnteringUnsafeMode",
                               told(Code::kUndoEntered, "0101"), told(Code::kUndoLeaving, "0101"), "LeavingUnsafeMode",
                               "AfterUndoRedo", told(Code::kUndoDone, "0101"), "UndoRedoStackChanged",
                               told(Code::kChanged), "UndoRedoStackChanged"}));
            // Undo steps of a rollback are not logged.
            EXPECT_EQ(printed(console).size(), 1u);

            // The request is spent: the next step commits.
            s.step("after", [&] { s.set(1, "Count", "3"); });
            EXPECT_EQ(s.history.getUndoStack(), (Strings{"after", "base"}));
        });
    }
}

// The message of the check is sent once, then not again until a step opens. A request made with no
// step open ends at the next check and must not stop a later step.
TEST(UndoRedoManagerTest, TheStopCheckTellsOncePerStepAndDropsARequestWithoutStep)
{
    runInFreshSession([] {
        UndoSession s;
        Node::create();
        UndoTimeline timeline(s.history);
        RecordingConsole console;
        CurrentConsole current(console);

        s.history.requestStop();
        EXPECT_TRUE(printed(console).empty());
        // With no step to stop, the check drops the request instead of raising.
        EXPECT_NO_THROW(s.history.checkStopRequest());
        EXPECT_FALSE(s.history.isStopRequested());
        EXPECT_NO_THROW(s.history.checkStopRequest());
        EXPECT_EQ(timeline.take(), Strings{told(Code::kStopChecked)});

        UndoRedoStep* open = s.history.startUndoRedoStep("step", "");
        // The new step makes the first check tell again; the second check in the same step is
        // silent.
        s.history.checkStopRequest();
        s.history.checkStopRequest();
        EXPECT_EQ(timeline.take(), Strings{told(Code::kStopChecked)});
        s.history.endUndoRedoStep(open, true);

        // Off: the check does nothing, not even the message.
        s.history.setEnabled(false);
        // Throws away whatever switching off has told, so that the list below speaks for the check
        // alone.
        timeline.take();
        s.history.requestStop();
        EXPECT_NO_THROW(s.history.checkStopRequest());
        EXPECT_TRUE(timeline.take().empty());
    });
}

// The road of an interface call: its logger opens the automatic step, a nested logged call asks for
// its own and gets none, the stop check runs after each call, the loggers end their steps.
TEST(UndoRedoManagerTest, TheLoggersRoadOpensOneStepForTheOutermostCall)
{
    struct Case
    {
        const char* name;
        bool change;
        bool stop;
        Strings undoStack;
        const char* count;
    };
    const Case cases[] = {
        {"call that changes", true, false, {"setProperty"}, "1"},
        {"call that only reads", false, false, {}, "0"},
        {"call stopped", true, true, {}, "0"},
    };
    for (const Case& c : cases) {
        runInFreshSession([&] {
            SCOPED_TRACE(c.name);
            UndoSession s;
            Node::create();
            UndoRedoManager& history = s.history;
            std::string stopped;
            // Stands for the outermost call, so this is the step that gathers the records of the
            // nested call as well.
            UndoRedoStep* outer = history.startUndoRedoStep("setProperty", "");
            ASSERT_NE(outer, nullptr);
            {
                UndoRedoStep* nested = history.startUndoRedoStep("setProperty", "");
                EXPECT_EQ(nested, nullptr);
                if (c.change)
                    s.set(1, "Count", "1");
                if (c.stop)
                    history.requestStop();
                // The texts of both checks are joined, so one comparison below covers the nested
                // call and the outer one. Where nothing is raised, messageOf gives "<nothing
                // raised>".
                stopped += messageOf([&] { history.checkStopRequest(); });
                // The nested call got a null step, and ending it must neither close the outer step
                // nor use up the stop request.
                history.endUndoRedoStep(nested, true);
            }
            // The request lasts until the outer step ends, so this check raises a second time. A
            // nested exception that was caught on the way does not save the outer call.
            stopped += " / " + messageOf([&] { history.checkStopRequest(); });
            // With true, the end decides between three outcomes: a stopped step is rolled back and
            // Count returns to 0, one without records is cancelled, and the rest are committed.
            history.endUndoRedoStep(outer, true);
            EXPECT_EQ(stopped, c.stop ? "setProperty execution has been stopped. / setProperty execution has "
                                        "been stopped."
                                      : "<nothing raised> / <nothing raised>");
            EXPECT_EQ(history.getUndoStack(), c.undoStack);
            EXPECT_EQ(s.get(1, "Count"), c.count);
            EXPECT_FALSE(history.hasOpenStep());
        });
    }
}

// Entity events of an undo fire inside its locked section: a host callback finds the unsafe mode
// on, and can neither open a step nor have its own changes recorded.
TEST(UndoRedoManagerTest, DuringAnUndoNothingOpensAndNothingRecords)
{
    // Kept apart from the callback: the event manager owns the callback, so the counts have to
    // live elsewhere to be read after its removal.
    struct Seen
    {
        int calls = 0;
        int faults = 0;
    };
    // Owned by the event manager from its registration on.
    class Probe : public Core::BeforeEntityPropertyChangedCallback
    {
    public:
        Probe(UndoSession& s, Seen& seen) : s(s), seen(seen) {}
        void invoke(const unsigned&, const CoreI::String&, void*) override
        {
            // With the unsafe mode off, the attempt to open a step is skipped, so a call adds one
            // fault at most. A step that did open would stay open and be found by hasOpenStep at
            // the end as well.
            if (!s.core.isUnsafeMode() || s.history.startUndoRedoStep("inner", "") != nullptr)
                ++seen.faults;
            ++seen.calls;
        }

    private:
        UndoSession& s;
        Seen& seen;
    };
    runInFreshSession([] {
        UndoSession s;
        Node::create();
        s.step("work", [&] { s.set(1, "Count", "4"); });
        Seen seen;
        Core::CoreEventManager* events = Core::CoreEventManager::get();
        // Registered after the step, so its own change is not counted. The two calls expected are
        // one from the undo and one from the redo, for the single property Count.
        const unsigned id = events->addBeforeEntityPropertyChangedCallback(std::make_unique<Probe>(s, seen), nullptr);
        s.history.undo(1, true);
        s.history.redo(1);
        events->removeBeforeEntityPropertyChangedCallback(id);
        EXPECT_EQ(seen.calls, 2);
        EXPECT_EQ(seen.faults, 0);
        EXPECT_FALSE(s.history.hasOpenStep());
        EXPECT_EQ(s.history.getUndoStack(), Strings{"work"});
    });
}

// A host callback that raises inside the locked section: the move fails, the unsafe mode is left on
// every way out, and a stopped step whose rollback failed leaves no history behind.
TEST(UndoRedoManagerTest, AFailureInsideTheLockedSectionLeavesTheUnsafeModeAndRaises)
{
    // Raises after the unsafe mode was announced but before the move has replayed anything, so the
    // session content is untouched when the failure comes.
    class Refusing : public Core::EnteringUnsafeModeCallback
    {
    public:
        void invoke(void*) override { throw ExceptionCore("entering refused", "", "", 0); }
    };
    struct Case
    {
        const char* name;
        bool stopped;
        // Hides the function told inside this struct only; the table below still calls the
        // function.
        Strings told;
    };
    // In both lists kUndoEntered is missing, as the exception comes before it, while kUndoLeaving
    // and LeavingUnsafeMode are still told. The rollback adds the message that the history was
    // cleared.
    const Case cases[] = {
        {"undo", false,
         {"BeforeUndoRedo", told(Code::kUndoStarting, "0001"), "EnteringUnsafeMode", told(Code::kUndoLeaving, "0001"),
          "LeavingUnsafeMode"}},
        {"rollback of a stopped step", true,
         {"BeforeUndoRedo", told(Code::kUndoStarting, "0001"), "EnteringUnsafeMode", told(Code::kUndoLeaving, "0001"),
          "LeavingUnsafeMode", told(Code::kChanged), "UndoRedoStackChanged"}},
    };
    for (const Case& c : cases) {
        runInFreshSession([&] {
            SCOPED_TRACE(c.name);
            UndoSession s;
            Node::create();
            s.step("base", [&] { s.set(1, "Count", "1"); });
            UndoRedoStep* open = nullptr;
            if (c.stopped) {
                open = s.history.startUndoRedoStep("work", "");
                s.set(1, "Count", "2");
                s.history.requestStop();
                // The call's check stops the step; its end rolls it back.
                EXPECT_EQ(messageOf([&] { s.history.checkStopRequest(); }), "work execution has been stopped.");
            }
            // Comes before the refusing callback is added, so that the timeline notes
            // EnteringUnsafeMode before the exception cuts the round of callbacks short.
            UndoTimeline timeline(s.history);
            Core::CoreEventManager* events = Core::CoreEventManager::get();
            // Called after the timeline's own EnteringUnsafeMode callback.
            const unsigned id = events->addEnteringUnsafeModeCallback(std::make_unique<Refusing>(), nullptr);
            const std::string raised = c.stopped ? messageOf([&] { s.history.endUndoRedoStep(open, true); })
                                                 : messageOf([&] { s.history.undo(1, true); });
            // Has to go before the undo at the end of the test, which would otherwise be refused
            // in the same way.
            events->removeEnteringUnsafeModeCallback(id);

            EXPECT_EQ(raised, "entering refused");
            EXPECT_EQ(timeline.take(), c.told);
            EXPECT_FALSE(s.core.isUnsafeMode());
            EXPECT_FALSE(s.history.isUndoingOrRedoing());
            EXPECT_TRUE(s.history.isEnabled());
            EXPECT_FALSE(s.history.hasOpenStep());
            // A failed undo leaves base where it was, to be undone later. After a failed rollback
            // the session still holds changes that no step describes, so the stored history no
            // longer fits it and is cleared.
            EXPECT_EQ(s.history.getUndoStack(), c.stopped ? Strings{} : Strings{"base"});
            if (c.stopped) {
                EXPECT_TRUE(s.undoFiles().empty());
            }
            // The history works on.
            s.step("next", [&] { s.set(1, "Count", "7"); });
            // Undo goes back to the value before next: 1 where the failed undo left base in force,
            // 2 where the failed rollback left the change of the stopped step in place.
            s.history.undo(1, true);
            EXPECT_EQ(s.get(1, "Count"), c.stopped ? "2" : "1");
        });
    }
}

// The first step of a history also writes the state the session starts from, so opening a step can
// fail on an entity that cannot be written.
TEST(UndoRedoManagerTest, AFailedFirstStateOpensNothing)
{
    runInFreshSession([] {
        UndoSession s;
        Node* refusing = Node::create();
        refusing->failWrite = true;
        EXPECT_EQ(messageOf([&] { s.history.startUndoRedoStep("work", ""); }), "write of entity 1 refused");
        EXPECT_FALSE(s.history.hasOpenStep());
        // The attempt leaves no half-written state behind, so the next step can write the first
        // state anew.
        EXPECT_TRUE(s.undoFiles().empty());

        refusing->failWrite = false;
        s.step("work", [&] { s.set(1, "Count", "1"); });
        s.history.undo(1, true);
        EXPECT_EQ(s.get(1, "Count"), "0");
    });
}

// Here the failure comes at the end of a step, when its state is written. The step cannot be kept
// without that state, and the older steps go with it.
TEST(UndoRedoManagerTest, AStepWhoseStateCannotBeWrittenClearsTheHistoryAndRaises)
{
    runInFreshSession([] {
        UndoSession s;
        Node::create();
        s.step("base", [&] { s.set(1, "Count", "1"); });
        UndoTimeline timeline(s.history);
        UndoRedoStep* open = s.history.startUndoRedoStep("failing", "");
        // Made inside the step, so the states of base are already written and just the one of the
        // open step meets the refusal.
        Node* refusing = Node::create();
        refusing->failWrite = true;
        EXPECT_EQ(messageOf([&] { s.history.endUndoRedoStep(open, true); }), "write of entity 2 refused");

        EXPECT_FALSE(s.history.hasOpenStep());
        EXPECT_TRUE(s.history.getUndoStack().empty());
        EXPECT_TRUE(s.history.getRedoStack().empty());
        EXPECT_TRUE(s.undoFiles().empty());
        EXPECT_EQ(timeline.take(), (Strings{told(Code::kChanged), "UndoRedoStackChanged"}));

        refusing->failWrite = false;
        // The new history starts from the session as the failed step left it, with Count still at
        // 1, so undoing next leads to 1.
        s.step("next", [&] { s.set(1, "Count", "2"); });
        EXPECT_EQ(s.history.getUndoStack(), Strings{"next"});
        s.history.undo(1, true);
        EXPECT_EQ(s.get(1, "Count"), "1");
    });
}

TEST(UndoRedoManagerTest, ALoadedSessionStartsItsHistoryFromTheLoadedEntities)
{
    runInFreshSession([] {
        UndoSession s;
        Node::create()->name.set("saved");
        Group::create()->findProperty("Count").setValue("3");
        const Strings saved = s.snapshot();
        const std::string path = CoreAccess::tempDirectory(s.core) + "/scene.hvo";
        Core::HalvoFile(path).save();
        // Comes after the save, so the load has something to replace, Count 9, and a history to
        // clear.
        s.step("before the load", [&] { s.set(1, "Count", "9"); });

        Core::HalvoFile(path).load();
        EXPECT_EQ(s.snapshot(), saved);
        EXPECT_TRUE(s.history.getUndoStack().empty());
        // The first state is written by the load itself and does not wait for the next step.
        EXPECT_EQ(s.undoFiles().size(), 1u);

        // Deletes an entity that came from the file. Undo can bring it back, with its Count of 3,
        // just because the first state was taken after the load.
        s.step("after the load", [&] { s.dataBase.deleteEntities({s.dataBase.findEntity(2)}); });
        s.history.undo(1, true);
        EXPECT_EQ(s.snapshot(), saved);
    });
}

TEST(UndoRedoManagerTest, TheCoreFeedsAndClearsTheHistory)
{
    runInFreshSession([] {
        UndoSession s;
        Node::create();
        UndoTimeline timeline(s.history);

        // After a load: the first state from the loaded entities, and no step.
        s.core.notifyLoaded();
        // Calling the notification directly, without a file, shows that it alone is enough to
        // write the first state.
        EXPECT_EQ(s.undoFiles().size(), 1u);
        EXPECT_TRUE(s.history.getUndoStack().empty());
        // The stacks were empty before and are empty after, so there is nothing to tell.
        EXPECT_TRUE(timeline.take().empty());

        s.step("one", [&] { s.set(1, "Count", "1"); });
        timeline.take();
        // A reset empties the history.
        s.core.resetSession(true);
        EXPECT_TRUE(s.undoFiles().empty());
        EXPECT_TRUE(s.history.isEnabled());
        EXPECT_EQ(timeline.take(), (Strings{told(Code::kChanged), "UndoRedoStackChanged"}));

        // So does switching EnableUndoRedo off; on again, the history starts anew.
        Node::create();
        s.step("two", [&] { s.set(1, "Count", "2"); });
        // Goes through the property and not through setEnabled, to show that a change of the
        // setting reaches the history.
        const Core::PropertyContainer setting = s.core.findProperty("EnableUndoRedo");
        EXPECT_TRUE(setting.setValue("False"));
        EXPECT_FALSE(s.history.isEnabled());
        EXPECT_TRUE(s.undoFiles().empty());
        EXPECT_TRUE(setting.setValue("True"));
        EXPECT_TRUE(s.history.getUndoStack().empty());
    });
}

} // namespace
} // namespace Halvo::Testing
