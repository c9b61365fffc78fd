#include "descriptions/CallbackTypeDesc.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/Exception.h"
#include "descriptions/DescriptionFixture.h"

namespace Halvo::Core {
namespace {

std::unique_ptr<ParameterDesc> parameter(const std::string& name, std::shared_ptr<TypeDesc> type)
{
    return std::make_unique<ParameterDesc>(name, std::move(type), false);
}

class CallbackTypeDescTest : public testing::Test, protected Testing::DescriptionFixture
{
protected:
    std::shared_ptr<CallbackTypeDesc> handler() const
    {
        return std::static_pointer_cast<CallbackTypeDesc>(type("Handler"));
    }
};

TEST_F(CallbackTypeDescTest, ACloneOwnsCopiesOfTheParameters)
{
    handler()->addParameter(parameter("x", type("Float")));
    handler()->addReturn(parameter("ok", type("Bool")));
    std::unique_ptr<TypeDesc> copy = handler()->clone();
    auto& callback = static_cast<CallbackTypeDesc&>(*copy);
    ASSERT_EQ(callback.parameters.size(), 1u);
    ASSERT_EQ(callback.returns.size(), 1u);
    EXPECT_NE(callback.parameters[0].get(), handler()->parameters[0].get());
    EXPECT_EQ(callback.parameters[0]->type, type("Float"));
    callback.parameters[0]->name = "changed";
    EXPECT_EQ(handler()->parameters[0]->name, "x");

    // Each copy goes with its own owner; the original stays whole.
    copy.reset();
    EXPECT_EQ(handler()->returns[0]->name, "ok");
}

TEST_F(CallbackTypeDescTest, AParameterTypedWithTheCallbackItselfIsRefused)
{
    auto visitor = Testing::addType<CallbackTypeDesc>(*geom, "Visitor");
    auto relay = Testing::addType<CallbackTypeDesc>(*geom, "Relay");
    relay->addParameter(parameter("next", visitor)); // fine: Visitor does not hold Relay
    struct Case
    {
        std::string what;
        std::shared_ptr<CallbackTypeDesc> callback;
        std::shared_ptr<TypeDesc> type;
        bool asReturn;
    };
    std::vector<Case> cases = {
        {"itself", visitor, visitor, false},
        {"itself as return", visitor, visitor, true},
        {"through another callback", visitor, relay, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            if (c.asReturn)
                c.callback->addReturn(parameter("p", c.type));
            else
                c.callback->addParameter(parameter("p", c.type));
            ADD_FAILURE() << "no exception";
        } catch (const ExceptionCore& exception) {
            EXPECT_EQ(exception.getMessage(), "Cyclic definition of type \"" + c.callback->name + "\" !");
        }
        EXPECT_TRUE(c.callback->parameters.empty());
        EXPECT_TRUE(c.callback->returns.empty());
    }
    cases.clear();

    // So the types go away with their module.
    std::weak_ptr<TypeDesc> watchVisitor = visitor;
    std::weak_ptr<TypeDesc> watchRelay = relay;
    visitor.reset();
    relay.reset();
    geom.reset();
    EXPECT_TRUE(watchVisitor.expired());
    EXPECT_TRUE(watchRelay.expired());
}

// A callback can be the last holder of a callback that holds the next, and so on: the chain goes
// away link by link, not by a recursion as deep as the chain.
TEST_F(CallbackTypeDescTest, ALongChainOfCallbacksIsReleasedWithoutRecursion)
{
    constexpr int kLinks = 200000;
    std::shared_ptr<CallbackTypeDesc> last = std::make_shared<CallbackTypeDesc>("Link0");
    const std::weak_ptr<TypeDesc> watchFirst = last;
    std::shared_ptr<CallbackTypeDesc> middle;
    for (int i = 1; i < kLinks; ++i) {
        auto next = std::make_shared<CallbackTypeDesc>("Link" + std::to_string(i));
        // Appended directly: addParameter's check would walk the whole chain at every link.
        auto& list = i % 2 ? next->parameters : next->returns;
        list.push_back(parameter("previous", std::move(last)));
        last = std::move(next);
        if (i == kLinks / 2)
            middle = last;
    }
    last.reset();
    // A link held elsewhere stays whole, and so does the chain it holds.
    ASSERT_FALSE(watchFirst.expired());
    ASSERT_EQ(middle->returns.size(), 1u);
    ASSERT_NE(middle->returns[0]->type, nullptr);
    EXPECT_EQ(middle->returns[0]->type->name, "Link" + std::to_string(kLinks / 2 - 1));
    middle.reset();
    EXPECT_TRUE(watchFirst.expired());
}

} // namespace
} // namespace Halvo::Core
