// Writing an entity's record with the entities it references, and copying an entity.
#include "core/entity/Entity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/io/MemoryBuffer.h"
#include "core/StreamFakes.h"
#include "core/entity/Serializer.h"
#include "core/session/HalvoCore.h"
#include "support/ErrorText.h"
#include "support/FreshSession.h"
#include "support/SceneEntities.h"

namespace Halvo::Core {
namespace {

// An entity that writes its name and reports the entities it links to, unregistered unless given an
// id: entities of id 0 are told apart by address.
class LinkEntity : public Entity
{
public:
    explicit LinkEntity(std::string name, std::uint32_t id = 0) : name(std::move(name)) { setId(id); }

    std::string getDisplayName() const override { return name; }
    std::uint32_t getType() const override { return 12052; }
    bool isA(std::uint32_t type) const override { return type == 12052; }
    void write(Serializer& serializer) override
    {
        // Throws before anything of this entity's name is written.
        if (failWrite)
            throw ExceptionCore("write of %s refused", "", "", 0, name.c_str());
        serializer.writeString(name);
        // The collector is set only while saveTo gathers references; without it the links are not
        // reported and just the name is written.
        if (serializer.collector) {
            for (Entity* link : links)
                (*serializer.collector)(link);
        }
    }
    void read(Serializer&) override {}
    void propertyListChanged() override {}
    Entity* clone(CloneMap&) override { return nullptr; }
    // Does nothing because the tests keep these entities on the stack.
    void destroy(const DestroyFlags&) override {}
    std::string getTypeName() const override { return "Link"; }

    const std::string name;
    // Links are not owned and may form cycles, even back to the entity being saved.
    std::vector<Entity*> links;
    bool failWrite = false;
};

// The records that saveTo writes, as their names in order (each record: type id, then the name).
std::vector<std::string> namesWritten(Entity& entity, bool withReferences, const Entity::SaveFilter& filter)
{
    Common::WriteBuffer buffer(64);
    Serializer out(buffer);
    entity.saveTo(out, withReferences, filter);
    // saveTo must leave no collector on the serializer, or a later write through it would still
    // report its links.
    EXPECT_EQ(out.collector, nullptr);

    Testing::BytesReader reader(buffer.toString());
    Serializer in(reader);
    std::vector<std::string> names;
    while (!in.eof()) {
        std::uint32_t type = 0;
        std::string name;
        // write() gives only the name, so the type id in front comes from saveTo. Both must be
        // read in this order, or the next record would start at the wrong byte.
        in.readUInt32(type).readString(name);
        EXPECT_EQ(type, 12052u);
        names.push_back(name);
    }
    return names;
}

const Entity::SaveFilter acceptAll = [](const Entity*) { return true; };

TEST(EntitySaveTest, WithoutReferencesOnlyTheEntityIsWritten)
{
    LinkEntity a("a", 1), b("b", 2);
    // The link is there but must not be written: following it is up to the second argument of
    // saveTo.
    a.links = {&b};
    EXPECT_EQ(namesWritten(a, false, acceptAll), std::vector<std::string>{"a"});
    // No collection, so no filter is needed.
    EXPECT_EQ(namesWritten(a, false, Entity::SaveFilter()), std::vector<std::string>{"a"});
}

TEST(EntitySaveTest, ReferencesAreWrittenOnceEachBreadthFirst)
{
    // Saving a meets b and c, b adds d, c adds e, and d's link to e is met already. Going depth
    // first would give a, b, d, e, c instead.
    LinkEntity a("a", 1), b("b", 2), c("c", 3), d("d", 4), e("e", 5);
    a.links = {&b, &c};
    b.links = {&d, &c, &a}; // c and a met already
    c.links = {&e, &b};
    d.links = {&e};
    EXPECT_EQ(namesWritten(a, true, acceptAll), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

TEST(EntitySaveTest, EntitiesOfIdZeroAreToldApartByAddress)
{
    LinkEntity root("root", 9), first("first"), second("second");
    // Compared by id, second would pass for first, as both have id 0, and be lost. The repeated
    // link to first checks that an address is still written only once.
    root.links = {&first, &second, &first};
    EXPECT_EQ(namesWritten(root, true, acceptAll), (std::vector<std::string>{"root", "first", "second"}));
}

TEST(EntitySaveTest, TheFilterKeepsEntitiesAndWhatOnlyTheyReferenceOut)
{
    LinkEntity a("a", 1), b("b", 2), c("c", 3), d("d", 4);
    a.links = {&b, &c};
    // b is the only way to d: with b refused, b's links are never gathered and d goes missing too,
    // which leaves a and c.
    b.links = {&d};
    struct Case
    {
        const char* refused;
        std::vector<std::string> written;
    } cases[] = {
        {"b", {"a", "c"}},
        {"c", {"a", "b", "d"}},
        {"d", {"a", "b", "c"}},
        {"a", {"a", "b", "c", "d"}}, // the entity itself is always written
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refused);
        std::vector<std::string> offered;
        const Entity::SaveFilter filter = [&](const Entity* entity) {
            const std::string name = static_cast<const LinkEntity*>(entity)->name;
            // Every offer is noted to count them: a refused b, c or d must come up exactly once.
            // For "a" the count is 0, since the entity being saved does not pass through the
            // filter.
            offered.push_back(name);
            return name != c.refused;
        };
        EXPECT_EQ(namesWritten(a, true, filter), c.written);
        // A refused entity is not offered again.
        EXPECT_EQ(std::count(offered.begin(), offered.end(), std::string(c.refused)), std::string(c.refused) == "a" ? 0 : 1);
    }
}

TEST(EntitySaveTest, CollectingReferencesNeedsAFilter)
{
    LinkEntity a("a", 1), b("b", 2);
    a.links = {&b};
    Common::WriteBuffer buffer(64);
    Serializer out(buffer);
    // Calling an empty std::function throws std::bad_function_call. The link to b matters here, as
    // it gives the filter something to judge.
    EXPECT_THROW(a.saveTo(out, true, Entity::SaveFilter()), std::bad_function_call);
    EXPECT_EQ(out.collector, nullptr);
}

TEST(EntitySaveTest, AFailedWriteTakesTheCollectorAway)
{
    LinkEntity a("a", 1), b("b", 2);
    a.links = {&b};
    // The linked entity fails, not the saved one, so the exception comes while the references are
    // being written and the collector has already been in use.
    b.failWrite = true;
    Common::WriteBuffer buffer(64);
    Serializer out(buffer);
    EXPECT_EQ(Halvo::Testing::messageOf([&] { a.saveTo(out, true, acceptAll); }), "write of b refused");
    EXPECT_EQ(out.collector, nullptr);
}

TEST(EntityCloneTest, TheCopyIsTheEntitysOwn)
{
    Halvo::Testing::runInFreshSession([] {
        using Halvo::Testing::Node;
        Node* node = Node::create();
        node->name.set("original");
        // The static clone takes the source entity and handles null itself, as the last check
        // shows, unlike the virtual clone that each entity type implements.
        Entity* copy = Entity::clone(node);
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, node);
        EXPECT_EQ(static_cast<Node*>(copy)->name.get(), "original");
        // The copy is registered under an id of its own, so the reset at the end covers it and the
        // test need not delete it.
        EXPECT_EQ(HalvoCore::get()->getDataBase().findEntity(copy->getId()), copy);
        EXPECT_EQ(node->hooks.clone.load(), 1);
        EXPECT_EQ(Entity::clone(nullptr), nullptr);
        HalvoCore::get()->resetSession(false);
    });
}

} // namespace
} // namespace Halvo::Core
