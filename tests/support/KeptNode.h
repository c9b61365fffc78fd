#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "core/entity/Entity.h"
#include "support/SceneEntities.h"

namespace Halvo::Testing {

// A scene node that the test owns (on the stack, in a container): its destroy frees nothing. It
// journals "destroy <id> (<recordUndo>,<unregister>,<release>)" as every Node does and keeps the
// flags, raises when failDestroy is set, runs onDestroy, then, with unregister, empties the registry
// entry when it still holds this entity. It neither resets its content nor records an undo step.
//
// Its type is Node's or Group's (a group is a node), chosen per object so that one container can hold
// both.
class KeptNode : public Node
{
public:
    static constexpr std::uint32_t kNode = Node::kType;
    static constexpr std::uint32_t kGroup = Group::kType;

    explicit KeptNode(std::uint32_t type = kNode);

    // Registers the node in the calling thread's session and stores its id.
    KeptNode& enter(bool hidden = false);

    std::uint32_t getType() const override;
    bool isA(std::uint32_t type) const override;
    std::string getTypeName() const override;
    void destroy(const Core::DestroyFlags& flags) override;

    // The calls of destroy so far, and the flags of the last one.
    int destroyed() const;
    Core::DestroyFlags flags() const;

    // Runs inside destroy, before the entry is emptied; may throw. Set it before the node can be
    // destroyed.
    std::function<void(KeptNode&)> onDestroy;
    // Runs inside getType and isA, which listings call. Set it before the node can be listed.
    std::function<void()> onLook;

private:
    const std::uint32_t type;
    mutable std::mutex flagsMutex;
    Core::DestroyFlags lastFlags{false, false, false};
};

} // namespace Halvo::Testing
