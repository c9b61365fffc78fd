// The shared core test kit itself: the scene entities, the scene module, the recording module and
// the agreement of the scene's description with its C++ types.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "HalvoCore/interface/EntityType.h"
#include "StreamFakes.h"
#include "core/entity/Serializer.h"
#include "core/session/HalvoCore.h"
#include "descriptions/ClassDesc.h"
#include "descriptions/EnumTypeDesc.h"
#include "descriptions/ModuleDesc.h"
#include "descriptions/ModuleDescList.h"
#include "support/ErrorText.h"
#include "support/FreshSession.h"
#include "support/SceneDescription.h"
#include "support/SceneEntities.h"
#include "support/SceneModule.h"
#include "support/SessionJournal.h"

namespace Halvo::Testing {
namespace {

using Core::DestroyFlags;
using Core::Entity;
using Core::HalvoCore;
using Core::PropertyContainer;
using Core::Serializer;

std::vector<std::string> namesOf(const std::vector<PropertyContainer>& properties)
{
    std::vector<std::string> names;
    for (const PropertyContainer& property : properties)
        names.push_back(property.getName());
    return names;
}

std::vector<std::string> listedNames(Core::PropertiesOwner& owner, bool all)
{
    std::vector<PropertyContainer> properties;
    owner.listProperties(properties, all);
    return namesOf(properties);
}

// The values of every property but Id, as text.
std::string contentOf(Node& node)
{
    std::string text;
    std::vector<PropertyContainer> properties;
    node.listProperties(properties, true);
    for (const PropertyContainer& property : properties) {
        // Id is left out so that nodes with different ids, such as a source and its clone, can be
        // compared by content.
        if (property.getName() != "Id")
            text += property.getName() + "=" + property.getValue() + " ";
    }
    return text;
}

// What contentOf gives for an unchanged node, in listing order. Created has no text because its
// date is unset, and the final space belongs to the expected string.
const std::string kNewContent = "Name=\"\" Count=0 Visible=True Created= Target=0 ";

std::string lastJournalLine()
{
    const std::vector<std::string> lines = SessionJournal::current().lines();
    // back() must not be called on an empty vector, so an empty journal gives a marker that
    // matches no expected line.
    return lines.empty() ? "<none>" : lines.back();
}

// Lists the properties of a Group, which derives from Node, and checks each descriptor by position
// against the table. The list must be the same with all off and on, so both passes use the same
// expectations.
TEST(SceneFixtureTest, NodePropertiesAndTheirDescriptors)
{
    struct Case
    {
        const char* name;
        int type;
        bool editable;
        // The default in the descriptor is not always what a new node shows: Created has the
        // default 2000-01-01 but starts unset, with empty text.
        const char* defaultValue;
        const char* value; // of a new node registered as 1
        bool isSet;
    };
    const Case cases[] = {
        {"Id", 4, false, "0", "1", true},
        {"Name", 0, true, "\"\"", "\"\"", true},
        {"Count", 2, true, "0", "0", true},
        {"Visible", 9, true, "True", "True", true},
        {"Created", 17, true, "2000-01-01", "", false},
        {"Target", 37, true, "0", "0", true},
    };
    runInFreshSession([&] {
        // Holds the group only for the case that the ASSERT below leaves the lambda early; on the
        // normal path destroy deletes it.
        std::unique_ptr<Group> group(Group::create());
        for (const bool all : {false, true}) {
            std::vector<PropertyContainer> properties;
            group->listProperties(properties, all);
            // This has to stop the test, because the loop indexes the table with the position in
            // the list and a longer list would run past its end.
            ASSERT_EQ(properties.size(), std::size(cases));
            for (std::size_t i = 0; i < properties.size(); ++i) {
                const Case& c = cases[i];
                const PropertyContainer& property = properties[i];
                SCOPED_TRACE(c.name);
                EXPECT_EQ(property.getName(), c.name);
                EXPECT_EQ(property.owner, group.get());
                EXPECT_EQ(property.type, c.type);
                EXPECT_EQ(property.editable, c.editable);
                EXPECT_EQ(property.defaultValue, c.defaultValue);
                EXPECT_EQ(property.getValue(), c.value);
                EXPECT_EQ(property.isSet(), c.isSet);
                EXPECT_FALSE(property.isVirtual);
                // The free-standing copy keeps the name and the value.
                const std::unique_ptr<Core::VirtualProperty> copy = property.newVirtualProperty();
                EXPECT_EQ(copy->getName(), c.name);
                EXPECT_EQ(copy->toString(), c.value);
                // The copy has no owner of its own, so describe is given the group to build a
                // descriptor that can be read like the listed one.
                EXPECT_EQ(copy->describe(group.get()).getValue(), c.value);
            }
        }
        // kDeleteFlags makes destroy delete the object, so the pointer is then released, or it
        // would be deleted a second time.
        group->destroy(Core::kDeleteFlags);
        group.release();
    });
}

// Gives text to each property and compares the outcome, the value shown afterwards and the hook
// counts. Accepted text is normalised: " 007" shows as 7, and "2024-2-31" as 2024-02-31, so the
// day is not checked against the length of the month. A name needs its quotes. For Target, 999
// names no entity, and 4294967296 is 2 to the power 32, which must be refused and not wrap round
// to 0.
TEST(SceneFixtureTest, SetValueOfEachProperty)
{
    struct Case
    {
        const char* property;
        const char* text;
        const char* outcome; // "true", "false" or the error raised
        const char* value;   // shown afterwards
    };
    // Entity 1 is public, 2 hidden; each case works on a new node.
    const Case cases[] = {
        {"Id", "7", "the property 'Id' is not editable", "3"},
        {"Name", "\"box \\\"A\\\"\"", "true", "\"box \\\"A\\\"\""},
        {"Name", "box", "false", "\"\""},
        {"Count", " 007", "true", "7"},
        {"Count", "12abc", "false", "0"},
        {"Visible", "false", "true", "False"},
        {"Visible", "yes", "false", "True"},
        {"Created", "2024-2-31", "true", "2024-02-31"},
        {"Created", "2024-13-01", "false", ""},
        {"Target", "1", "true", "1"},
        {"Target", "2", "true", "2"},
        {"Target", "3", "true", "3"},
        {"Target", "999", "false", "0"},
        {"Target", "-1", "false", "0"},
        {"Target", "4294967296", "false", "0"},
        {"Target", "one", "false", "0"},
    };
    runInFreshSession([&] {
        // These two take ids 1 and 2 and stay registered through all cases, as targets for the
        // Target rows.
        Node::create();
        Node::create(true);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.property) + " <- " + c.text);
            Node& node = *Node::create();
            // Each case deletes its node at the end, and the next one must get id 3 again. The
            // table relies on it: the Id row expects "3", and the Target row with "3" makes the
            // node point at itself.
            ASSERT_EQ(node.getId(), 3u);
            const PropertyContainer property = node.findProperty(c.property);
            std::string outcome;
            try {
                outcome = property.setValue(c.text) ? "true" : "false";
            } catch (const Exception& error) {
                // The Id row ends here: a property that is not editable raises, while unreadable
                // text only returns false.
                outcome = error.getMessage();
            }
            EXPECT_EQ(outcome, c.outcome);
            EXPECT_EQ(property.getValue(), c.value);
            // A refused text is parsed before anything is told.
            const int told = outcome == "true" ? 1 : 0;
            // Both hooks must be told once for accepted text and not at all otherwise, which
            // includes the row that raises.
            EXPECT_EQ(node.hooks.propertyChanging.load(), told);
            EXPECT_EQ(node.hooks.propertyChanged.load(), told);
            node.destroy(Core::kDeleteFlags);
        }
        // Deletes the two nodes made before the loop, which the session still holds.
        HalvoCore::get()->resetSession(false);
    });
}

TEST(SceneFixtureTest, IdShowsTheEntityIdAndForcedTextStoresIt)
{
    runInFreshSession([] {
        // A node built directly is not registered, so its id is 0.
        Node node;
        const PropertyContainer id = node.findProperty("Id");
        EXPECT_EQ(id.getValue(), "0");
        // The third argument forces the text past the check that makes Id refuse an ordinary
        // setValue. The value 4000000000 lies above INT32_MAX, so it also shows that the id is
        // parsed as unsigned.
        EXPECT_TRUE(id.setValue("4000000000", false, true));
        EXPECT_EQ(node.getId(), 4000000000u);
        // One more than the largest 32-bit unsigned value: even when forced it is refused, and the
        // id stored before stays.
        EXPECT_FALSE(id.setValue("4294967296", false, true));
        EXPECT_EQ(id.getValue(), "4000000000");
    });
}

TEST(SceneFixtureTest, CreatedIsUnsetWhileInvalid)
{
    runInFreshSession([] {
        Node node;
        const PropertyContainer created = node.findProperty("Created");
        // Unset and given its own current text: nothing is stored and nothing follows.
        EXPECT_TRUE(created.setValue(""));
        EXPECT_FALSE(created.isSet());
        // The changing hook is told before the equal value is noticed, so the counts are 1 and 0.
        // Code that listens to changing must not count on a changed call to follow.
        EXPECT_EQ(node.hooks.propertyChanging.load(), 1);
        EXPECT_EQ(node.hooks.propertyChanged.load(), 0);

        EXPECT_TRUE(created.setValue("2024-01-05"));
        EXPECT_TRUE(created.isSet());
        EXPECT_EQ(node.created.get(), Core::Date(2024, 1, 5));

        created.unset();
        EXPECT_FALSE(created.isSet());
        // An unset date reads as empty text, not as the descriptor's default of 2000-01-01.
        EXPECT_EQ(created.getValue(), "");
        EXPECT_FALSE(node.created.get().isValid());
        // Over the three edits above, beginChange and endChange are each counted once, so the pair
        // stays balanced.
        EXPECT_EQ(node.hooks.beginChange.load(), 1);
        EXPECT_EQ(node.hooks.endChange.load(), 1);
    });
}

// Writes one node, reads the bytes into another and compares the two. Going both ways matters:
// reading a full node over a new one shows that the values arrive, and reading a new node over a
// full one shows that old values, such as the date and the target, are cleared.
TEST(SceneFixtureTest, ReadReplacesTheWholeContent)
{
    runInFreshSession([] {
        std::unique_ptr<Node> target(Node::create());
        // Gives every property a value that differs from a new node's, so a field that read
        // forgets shows up in the comparison.
        const auto fill = [&](Node& node) {
            node.setId(41);
            node.name.set("first");
            node.count.set(-7);
            node.visible.set(false);
            node.created.set(Core::Date(2024, 1, 5));
            node.target.id = target->getId();
        };
        // A new node's content: empty name, invalid date, no target.
        const auto clear = [](Node& node) { node.setId(42); };
        struct Case
        {
            const char* name;
            std::function<void(Node&)> source;
            std::function<void(Node&)> over;
            // The entities that write must report to the collector. A target of 0 reports nothing,
            // not a null pointer, so the second case expects an empty list.
            std::vector<Entity*> referenced;
        };
        const Case cases[] = {
            {"full over new", fill, clear, {target.get()}},
            {"new over full", clear, fill, {}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Node source, over;
            c.source(source);
            c.over(over);
            std::vector<Entity*> collected;
            struct Collector : Serializer::EntityPtrCallback
            {
                explicit Collector(std::vector<Entity*>& found) : found(found) {}
                void operator()(Entity* entity) override { found.push_back(entity); }
                std::vector<Entity*>& found;
            } collector(collected);
            BytesWriter writer;
            Serializer out(writer);
            // The collector is set on the serializer before write, which then calls it with the
            // entity that Target refers to.
            out.collector = &collector;
            source.write(out);
            EXPECT_EQ(collected, c.referenced);

            BytesReader reader(writer.bytes);
            Serializer in(reader);
            over.read(in);
            // The read must use up exactly what write produced, since leftover bytes would shift
            // whatever follows in a longer stream.
            EXPECT_TRUE(reader.eof());
            EXPECT_EQ(over.getId(), source.getId());
            EXPECT_EQ(contentOf(over), contentOf(source));
            EXPECT_EQ(source.hooks.write.load(), 1);
            EXPECT_EQ(over.hooks.read.load(), 1);
        }

        // Bytes missing at the end: the read raises and the node stays as it was.
        Node source, over;
        fill(source);
        BytesWriter writer;
        Serializer out(writer);
        source.write(out);
        // Dropping one byte cuts the last integer of the record, so the fields before it have
        // already been read when the error comes. That the node still has id 0 and new content
        // shows that read stores nothing until everything has arrived.
        BytesReader reader(writer.bytes.substr(0, writer.bytes.size() - 1));
        Serializer in(reader);
        EXPECT_EQ(Halvo::Testing::messageOf([&] { over.read(in); }), "unable to read an unsigned 32 bits integer");
        EXPECT_EQ(over.getId(), 0u);
        EXPECT_EQ(contentOf(over), kNewContent);

        target->destroy(Core::kDeleteFlags);
        target.release();
    });
}

TEST(SceneFixtureTest, CloneRegistersACopyOfTheContent)
{
    runInFreshSession([] {
        Group* source = Group::create();
        source->name.set("pair");
        source->count.set(2);
        // The source points at itself. Its clone must have equal content, so the clone's Target
        // still names entity 1 and is not redirected to the copy, which has id 2.
        source->target.id = source->getId();
        const int live = Node::liveCount();

        // Filled by clone with one entry from the source to its copy.
        Entity::CloneMap copies;
        Entity* copy = source->clone(copies);

        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(Node::liveCount(), live + 1);
        EXPECT_EQ(copy->getType(), Group::kType);
        EXPECT_EQ(copy->getId(), 2u);
        EXPECT_EQ(Core::findEntityById(2), copy);
        EXPECT_TRUE(HalvoCore::get()->getDataBase().isPublic(copy));
        EXPECT_EQ(copies, (Entity::CloneMap{{source, copy}}));
        auto* group = static_cast<Group*>(copy);
        EXPECT_EQ(contentOf(*group), contentOf(*source));
        // The clone hook runs on the source only; the copy starts with its own count at 0.
        EXPECT_EQ(source->hooks.clone.load(), 1);
        EXPECT_EQ(group->hooks.clone.load(), 0);
        HalvoCore::get()->resetSession(false);
        // The count in live was taken with the source but without the copy. The reset deletes
        // both, so one less than live remains.
        EXPECT_EQ(Node::liveCount(), live - 1);
    });
}

// Runs destroy with six combinations of its three flags on a filled node. In these rows the third
// flag deletes the object, which also unregisters it even when the second is off. The second alone
// unregisters the node but keeps it alive. The content is reset only when all three are off; the
// first flag on its own leaves node and content as they were.
TEST(SceneFixtureTest, DestroyFlags)
{
    struct Case
    {
        DestroyFlags flags;
        bool registered;
        bool alive;
        bool contentReset;
    };
    const Case cases[] = {
        {{false, false, false}, true, true, true},   {{true, false, false}, true, true, false},
        {{false, true, false}, false, true, false},  {{true, true, false}, false, true, false},
        {{false, false, true}, false, false, false}, {{true, true, true}, false, false, false},
    };
    runInFreshSession([&] {
        for (const Case& c : cases) {
            const std::string flags = flagsText(c.flags);
            SCOPED_TRACE(flags);
            Node* node = Node::create();
            const std::uint32_t id = node->getId();
            node->name.set("kept");
            node->count.set(3);
            node->visible.set(false);
            node->created.set(Core::Date(2020, 2, 2));
            // The node points at itself, so that Target too differs from a new node's 0 and a
            // reset can be seen in the content.
            node->target.id = id;
            const std::string content = contentOf(*node);
            const int live = Node::liveCount();

            node->destroy(c.flags);

            // The journal is checked because it outlives the node, whose own counters are gone
            // once a row deletes it.
            EXPECT_EQ(lastJournalLine(), "destroy " + std::to_string(id) + " " + flags);
            EXPECT_EQ(Core::findEntityById(id) == node, c.registered);
            EXPECT_EQ(Node::liveCount(), live - (c.alive ? 0 : 1));
            // The node may be read only in the rows that keep it alive.
            if (c.alive) {
                EXPECT_EQ(node->hooks.destroy.load(), 1);
                EXPECT_EQ(contentOf(*node), c.contentReset ? kNewContent : content);
                // An unregistered node that is still alive is no longer the session's to delete,
                // so the test does it. The registered ones go with the reset after the loop.
                if (!c.registered)
                    delete node;
            }
        }
        HalvoCore::get()->resetSession(false);
    });
}

TEST(SceneFixtureTest, AFailingDestroyChangesNothing)
{
    runInFreshSession([] {
        std::unique_ptr<Node> node(Node::create());
        node->failDestroy = true;
        const int live = Node::liveCount();
        EXPECT_EQ(Halvo::Testing::classAndMessageOf([&] { node->destroy(Core::kDeleteFlags); }),
                  "ExceptionCore: destroy of entity 1 refused");
        // The journal has the line although the call failed, so a "destroy" line tells of an
        // attempt and not of a completed destroy.
        EXPECT_EQ(lastJournalLine(), "destroy 1 (1,1,1)");
        EXPECT_EQ(Core::findEntityById(1), node.get());
        EXPECT_EQ(Node::liveCount(), live);
        // The switch has to be off before the clean-up, or the second destroy would raise as well.
        node->failDestroy = false;
        node->destroy(Core::kDeleteFlags);
        node.release();
    });
}

TEST(SceneFixtureTest, SceneModuleMakesItsTypesAndDescribesUnits)
{
    runInFreshSession([] {
        SceneModule scene;
        struct Case
        {
            std::uint32_t type;
            const char* typeName;
        };
        // The types 11999 and 12002 lie just outside the module's two, and must give a null
        // pointer without an error.
        for (const Case c : {Case{11999, ""}, Case{12000, "Node"}, Case{12001, "Group"}, Case{12002, ""}}) {
            SCOPED_TRACE(c.type);
            std::unique_ptr<Entity> made(scene.createEntity(c.type));
            EXPECT_EQ(made ? made->getTypeName() : "", c.typeName);
            if (made) {
                EXPECT_EQ(made->getType(), c.type);
                // createEntity only makes the object. It is not registered, so it has id 0 and
                // belongs to the caller.
                EXPECT_EQ(made->getId(), 0u);
            }
        }
        EXPECT_TRUE(Group().isA(Node::kType));
        EXPECT_TRUE(Group().isA(CoreI::EntityEntityType));
        EXPECT_FALSE(Node().isA(Group::kType));

        EXPECT_EQ(scene.getName(), "Scene");
        EXPECT_EQ(scene.getEnumLabels(SceneModule::kUnitsCode), SceneModule::unitLabels());
        EXPECT_TRUE(scene.getEnumLabels(50).empty());
        const PropertyContainer units = scene.findProperty("Units");
        EXPECT_EQ(units.type, SceneModule::kUnitsCode);
        // The module's code has to lie beyond 51, which exports as AXIS3; 52 and 1000 export as
        // enumerations.
        EXPECT_GT(units.type, 51);
        EXPECT_TRUE(units.setValue("2"));
        // This is the whole journal up to here, so making entities and asking for labels must
        // leave no lines.
        EXPECT_EQ(SessionJournal::current().lines(),
                  (std::vector<std::string>{"onPropertyChanging Scene Units", "onPropertyChanged Scene Units"}));

        // The module's record carries Units.
        scene.load();
        BytesWriter writer;
        Serializer out(writer);
        scene.writeTo(out);
        // Set back to 0, so that the 2 found after the read can only come from the record.
        scene.units.set(0);
        BytesReader reader(writer.bytes);
        Serializer in(reader);
        // readModule has to return this very object, filled in place, and not a new module.
        EXPECT_EQ(in.readModule(), &scene);
        EXPECT_EQ(scene.units.get(), 2);
        const SessionJournal& journal = SessionJournal::current();
        EXPECT_EQ(journal.linesStartingWith("writeData"), std::vector<std::string>{"writeData Scene"});
        EXPECT_EQ(journal.linesStartingWith("readData"), std::vector<std::string>{"readData Scene"});
    });
}

TEST(SceneFixtureTest, RecordingModuleJournalsItsHooksAndFailsOnRequest)
{
    runInFreshSession([] {
        RecordingModule module("Watcher");
        Node first, second;
        Group third;
        // The ids are chosen against the order of the list passed to beforeDeleteEntities: it
        // holds 3 and then 1, while the expected line says 12000:1,3. The journal line therefore
        // sorts the ids within a type.
        first.setId(1);
        second.setId(3);
        third.setId(2);
        BytesWriter writer;
        Serializer serializer(writer);
        struct Case
        {
            // The name serves three times: in the trace, as the argument of failIn and as the
            // start of the expected message.
            const char* hook;
            std::function<void()> call;
            std::string line;
        };
        const Case cases[] = {
            {"afterDeserialize", [&] { module.afterDeserialize(serializer); }, "afterDeserialize Watcher"},
            {"writeData", [&] { module.writeData(serializer); }, "writeData Watcher"},
            {"readData", [&] { module.readData(serializer); }, "readData Watcher"},
            {"beforeReset", [&] { module.beforeReset(); }, "beforeReset Watcher"},
            {"afterReset", [&] { module.afterReset(); }, "afterReset Watcher"},
            {"afterLoad", [&] { module.afterLoad(1050900); }, "afterLoad Watcher 1050900"},
            {"beforeDeleteEntities",
             [&] { module.beforeDeleteEntities({{Node::kType, {&second, &first}}, {Group::kType, {&third}}}); },
             "beforeDeleteEntities Watcher 12000:1,3 12001:2"},
            {"onPropertyChanged", [&] { module.onPropertyChanged("Level"); }, "onPropertyChanged Watcher Level"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.hook);
            for (const bool failing : {false, true}) {
                // Each pass must leave exactly one line, so the lines of the pass before are
                // removed first.
                SessionJournal::current().clear();
                // An empty name turns the failure off again, which the next case needs after a
                // failing pass.
                module.failIn(failing ? c.hook : "");
                EXPECT_EQ(Halvo::Testing::messageOf(c.call),
                          failing ? std::string(c.hook) + " of Watcher failed" : "<nothing raised>");
                // The same line is expected when the hook fails, so it is recorded before the
                // exception is raised.
                EXPECT_EQ(SessionJournal::current().lines(), std::vector<std::string>{c.line});
            }
        }
        // The failure switch belongs to one hook.
        module.failIn("afterReset");
        EXPECT_NO_THROW(module.beforeReset());

        RecordingModule other("Other");
        EXPECT_TRUE(module.getDependencies().empty());
        module.setDependencies({&other});
        EXPECT_EQ(module.getDependencies(), std::vector<Core::Module*>{&other});

        HalvoCore* core = HalvoCore::get();
        module.load();
        EXPECT_TRUE(module.isLoaded());
        EXPECT_EQ(core->findModule("Watcher"), &module);
        module.unload();
        EXPECT_FALSE(module.isLoaded());
        EXPECT_EQ(core->findModule("Watcher"), nullptr);
        {
            // The module leaves its scope while still loaded. Its destructor has to take it out of
            // the core, or findModule would return a pointer to a dead object.
            RecordingModule scoped("Scoped");
            scoped.load();
        }
        EXPECT_EQ(core->findModule("Scoped"), nullptr);
    });
}

TEST(SceneFixtureTest, FreshSessionsAreApartAndPassFailuresBack)
{
    HalvoCore* first = nullptr;
    HalvoCore* second = nullptr;
    runInFreshSession([&] { first = HalvoCore::get(); });
    runInFreshSession([&] { second = HalvoCore::get(); });
    // The two pointers are only compared, as neither session is in use any more.
    EXPECT_NE(first, second);
    // An exception raised inside the session must reach the caller with its message unchanged.
    EXPECT_EQ(Halvo::Testing::messageOf([] {
                  runInFreshSession([] { throw ExceptionCore("from the session", "", "", 0); });
              }),
              "from the session");
}

TEST(SceneFixtureTest, DescriptionAgreesWithTheTypes)
{
    const std::shared_ptr<Core::ModuleDesc> scene = registerSceneDescription();
    ASSERT_NE(scene, nullptr);
    // Registering again returns the description already there, so several tests can call this in
    // any order.
    EXPECT_EQ(registerSceneDescription(), scene);
    Core::ModuleDescList& registry = Core::ModuleDescList::instance();
    EXPECT_EQ(registry.getModule("Scene"), scene);
    EXPECT_EQ(scene->getIncludedModuleNames(), std::vector<std::string>{"Core"});

    // The description's type name of each type code the scene's properties use.
    const std::map<int, std::string> typeOfCode{{kStringCode, "String"},         {kIntegerCode, "Int"},
                                                {kUnsignedIntegerCode, "Int"},   {kBooleanCode, "Boolean"},
                                                {kDateCode, "Date"},             {kEntityCode, "Node"}};
    runInFreshSession([&] {
        Node node;
        Group group;
        // The cast gives both elements the type Node*; without it the list's type could not be
        // deduced from a Node* and a Group*.
        for (Node* entity : {&node, static_cast<Node*>(&group)}) {
            const std::string typeName = entity->getTypeName();
            SCOPED_TRACE(typeName);
            const std::shared_ptr<Core::TypeDesc> type = scene->getType(typeName, false);
            ASSERT_NE(type, nullptr);
            EXPECT_EQ(type->entityType, std::to_string(entity->getType()));

            const auto& classes = scene->getGroup("").classes;
            const auto found = classes.find(typeName);
            ASSERT_NE(found, classes.end());
            std::vector<PropertyContainer> properties;
            entity->listProperties(properties, true);
            const auto& attributes = found->second->attributes;
            // Stops the test when the counts differ, because the loop uses one index for both
            // lists.
            ASSERT_EQ(attributes.size(), properties.size());
            for (std::size_t i = 0; i < attributes.size(); ++i) {
                SCOPED_TRACE(properties[i].getName());
                EXPECT_EQ(attributes[i]->name, properties[i].getName());
                // at() raises for a code that is not in the map, so a scene property of a new type
                // needs an entry there. Signed and unsigned integers share the name Int.
                EXPECT_EQ(attributes[i]->type->getName(), typeOfCode.at(properties[i].type));
                EXPECT_EQ(attributes[i]->description, properties[i].description);
            }
        }
        EXPECT_EQ(listedNames(node, false), listedNames(node, true));
    });

    const auto units = std::dynamic_pointer_cast<Core::EnumTypeDesc>(scene->getType("Units", false));
    ASSERT_NE(units, nullptr);
    SceneModule::EnumLabels labels;
    // Stops at the shorter of the two lists, so a missing label is never read and shows up as a
    // difference in the comparison below.
    for (std::size_t i = 0; i < units->values.size() && i < units->labels.size(); ++i)
        labels.emplace_back(units->values[i], units->labels[i]);
    EXPECT_EQ(labels, SceneModule::unitLabels());
}

} // namespace
} // namespace Halvo::Testing
