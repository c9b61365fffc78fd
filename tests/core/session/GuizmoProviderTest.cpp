/*
 * Checks how a guizmo lookup by type description treats aliases, using a provider that answers for
 * one description and counts how often it is asked. The fixture builds a module with base types,
 * alias chains, a dangling alias, a loop and qualified names into an included module. The tests
 * fetch descriptions from it by name and hand them to getGuizmo, which has to end at the answer or
 * at null.
 */
#include "core/session/GuizmoProvider.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "descriptions/AliasTypeDesc.h"
#include "descriptions/BaseTypeDesc.h"
#include "descriptions/ModuleDesc.h"

namespace Halvo::Core {
namespace {

// Answers for one type only.
class OneTypeProvider : public IGuizmoProvider
{
public:
    explicit OneTypeProvider(const TypeDesc* answered) : answered(answered) {}

    std::int32_t getGuizmoCount() override { return 1; }
    void releaseGuizmos() override {}
    // Compares addresses, not names, so the two Point types of the fixture count as different
    // types.
    void* getGuizmoOfType(const TypeDesc* type) override
    {
        ++asked;
        return type == answered ? &guizmo : nullptr;
    }

    int guizmo = 0;
    int asked = 0;

private:
    const TypeDesc* answered;
};

class GuizmoProviderTest : public ::testing::Test
{
protected:
    // An alias holds its target as a name, which is why LoopA can be registered before LoopB
    // exists. Location needs two steps, first to Position and then to Point.
    GuizmoProviderTest()
    {
        module->setType("Point", std::make_shared<BaseTypeDesc>("Point"));
        module->setType("Text", std::make_shared<BaseTypeDesc>("Text"));
        addAlias(*module, "Position", "Point");
        addAlias(*module, "Location", "Position");
        addAlias(*module, "Dangling", "Nowhere");
        addAlias(*module, "LoopA", "LoopB");
        addAlias(*module, "LoopB", "LoopA");
        addAlias(*module, "OtherPoint", "Other.Point");
        addAlias(*module, "OtherMissing", "Other.Missing");
        other->setType("Point", std::make_shared<BaseTypeDesc>("Point"));
        module->addIncludedModule(other);
    }

    static void addAlias(ModuleDesc& owner, const std::string& name, const std::string& target)
    {
        owner.setType(name, std::make_shared<AliasTypeDesc>(name, target));
    }

    // Gives out a bare pointer, so the module has to keep the description alive while a test uses
    // it.
    const TypeDesc* type(const std::string& name) const { return module->getType(name, true).get(); }

    std::shared_ptr<ModuleDesc> module = ModuleDesc::create("Geom");
    std::shared_ptr<ModuleDesc> other = ModuleDesc::create("Other");
};

TEST_F(GuizmoProviderTest, NullProviderHasNone)
{
    NullGuizmoProvider provider;
    for (const char* name : {"Point", "Position", "Dangling", "LoopA"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(provider.getGuizmo(type(name)), nullptr);
        EXPECT_EQ(provider.getGuizmoOfType(type(name)), nullptr);
    }
    EXPECT_EQ(provider.getGuizmo(nullptr), nullptr);
    EXPECT_EQ(provider.getGuizmoCount(), 0);
}

TEST_F(GuizmoProviderTest, AliasesLeadToTheAnswerOfTheirType)
{
    OneTypeProvider provider(type("Point"));
    struct Case
    {
        const char* name;
        bool answered;
    };
    const Case cases[] = {
        {"Point", true},        {"Position", true},  {"Location", true},    {"Text", false},
        {"Dangling", false},    {"LoopA", false},    {"OtherMissing", false},
        // The qualified alias names the other module's own type, which has no answer.
        {"OtherPoint", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(provider.getGuizmo(type(c.name)), c.answered ? &provider.guizmo : nullptr);
    }
    EXPECT_EQ(provider.getGuizmo(nullptr), nullptr);
}

TEST_F(GuizmoProviderTest, AnAliasLoopIsAskedOnceForEachType)
{
    // No description equals null, so the search cannot end with an answer. It asks for LoopA, then
    // for LoopB, and has to stop on coming back to LoopA, which makes two questions.
    OneTypeProvider provider(nullptr);
    EXPECT_EQ(provider.getGuizmo(type("LoopA")), nullptr);
    EXPECT_EQ(provider.asked, 2);
}

} // namespace
} // namespace Halvo::Core
