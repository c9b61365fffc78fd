#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/SessionSingleton.h"
#include "common/thread/Mutex.h"
#include "core/entity/Entity.h"
#include "core/property/UserProperty.h"
#include "support/SceneProperties.h"

namespace Halvo::Testing {

// How often each hook of one entity ran.
struct NodeHooks
{
    std::atomic<int> beginChange{0};
    std::atomic<int> endChange{0};
    std::atomic<int> propertyChanging{0};
    std::atomic<int> propertyChanged{0};
    std::atomic<int> propertyListChanged{0};
    std::atomic<int> write{0};
    std::atomic<int> read{0};
    std::atomic<int> clone{0};
    std::atomic<int> destroy{0};
};

class Node;

// The user properties of a node: owned by the node, guarded by a mutex of their own.
class NodeUserProperties : public Core::UserPropertyHolder
{
public:
    explicit NodeUserProperties(Node& node) : node(node) {}

    Core::PropertiesOwner* getOwner() override;
    Common::Mutex& getMutex() const override { return mutex; }

private:
    Node& node;
    mutable Common::Mutex mutex;
};

// The scene's entity type 12000 (Group derives from it). Properties, in list order: Id (read-only),
// Name, Count, Visible, Created and Target, then the user properties in the order they were added.
//
// destroy(flags) journals "destroy <id> (<recordUndo>,<unregister>,<release>)" as 0s and 1s in the
// session journal first, then: with no flag the content returns to that of a new node; recordUndo
// reports a public entity's deletion to the undo history; unregister or release empty the entity's
// registry entry (when it still holds this entity); release deletes the object.
class Node : public Core::Entity
{
public:
    static constexpr std::uint32_t kType = 12000;

    Node();
    // The content, user properties included, and none of the identity: no id, fresh hook counters.
    Node(const Node& other);
    ~Node() override;

    // A new node registered in the calling thread's session: public unless hidden (or the thread's
    // registration lock is taken), its id stored. The registry's destroy frees it.
    static Node* create(bool hidden = false);
    // Registers this entity in the calling thread's session and stores its id.
    Node& enter(bool hidden = false);

    // PropertiesOwner
    void listProperties(std::vector<Core::PropertyContainer>& out, bool all) override;
    void beginChange() override;
    void endChange() override;
    // The Name value.
    std::string getDisplayName() const override;
    Core::UserPropertyHolder* getUserProperties() override;
    void onPropertyChanging(const std::string& name) override;
    void onPropertyChanged(const std::string& name) override;

    // Entity
    std::uint32_t getType() const override;
    bool isA(std::uint32_t type) const override;
    // The id, then Name, Count, Visible, Created and Target's id; the target, when registered, is
    // reported to the serializer's collector. Then the user properties: their count, then each one's
    // own write followed by an empty string, which the user property's read drops. Raises
    // ExceptionCore "write of entity %u refused" first when failWrite is set.
    void write(Core::Serializer& serializer) override;
    // Reads what write wrote and replaces the whole content with it, the id included (the caller
    // enters the entity under it); a failed read leaves the entity as it was.
    //
    // Reading through a serializer with a remapper, a target is a reference to resolve: Target reads
    // 0 and a waiting callback sets it to the id of the entity the stored id stands for; a deferred
    // callback of stage kLinkedStage then journals "linked <id> <target id>" (0 while unresolved).
    // The read raises ExceptionCore "read of entity %u refused" after both callbacks were added
    // when the session's SceneFaults name the stored id.
    void read(Core::Serializer& serializer) override;
    void propertyListChanged() override;
    // A copy of the content, registered (public unless the thread's registration lock is taken)
    // and recorded in copies.
    Core::Entity* clone(CloneMap& copies) override;
    void destroy(const Core::DestroyFlags& flags) override;
    std::string getTypeName() const override;

    // The entity that Target names in the calling thread's session, or null.
    Core::Entity* getTarget() const;
    // Back to the content of a new node: empty name, count 0, visible, created unset, no target, no
    // user property.
    void resetContent();
    // Changes Name and Count directly, without property notifications, and reports the changed
    // content of a public node to the undo history (recordModifiedEntity).
    void editContent(const std::string& newName, std::int32_t newCount);

    // Scene nodes alive in the process.
    static int liveCount();

    _IdProperty id{*this};
    _NameProperty name;
    _CountProperty count{0};
    _VisibleProperty visible{true};
    _CreatedProperty created;
    _TargetProperty target;
    NodeUserProperties userProperties{*this};

    NodeHooks hooks;
    // When set, destroy journals its call and raises ExceptionCore "destroy of entity %u refused"
    // without doing anything else.
    std::atomic<bool> failDestroy{false};
    // When set, write raises before it writes anything.
    std::atomic<bool> failWrite{false};

    // The stage of the deferred callback that a read with a target adds.
    static constexpr std::int32_t kLinkedStage = 1;

protected:
    // A new object of the entity's own class holding a copy of its content.
    virtual Node* copy() const;

private:
    static std::atomic<int> live;
};

// The scene's entity type 12001, a kind of Node.
class Group : public Node
{
public:
    static constexpr std::uint32_t kType = 12001;

    Group() = default;
    Group(const Group& other) = default;

    static Group* create(bool hidden = false);

    std::uint32_t getType() const override;
    bool isA(std::uint32_t type) const override;
    std::string getTypeName() const override;

protected:
    Node* copy() const override;
};

// What the scene entities of a session get wrong on purpose, for the tests of failed reads.
class SceneFaults : public Common::SessionSingleton<SceneFaults>
{
public:
    SceneFaults() = default;

    // A node whose stored id is this one fails its read (0: none).
    std::atomic<std::uint32_t> failReadOfId{0};
    // How storing a Target value behaves once it was parsed and announced: the value is stored, the
    // store refuses it (returns false), or it raises ExceptionCore "store of target %u refused".
    enum class TargetStore
    {
        kStore,
        kRefuse,
        kRaise,
    };
    std::atomic<TargetStore> targetStore{TargetStore::kStore};
};

// "(r,u,l)" of the flags as 0 and 1, as destroy journals them.
std::string flagsText(const Core::DestroyFlags& flags);

} // namespace Halvo::Testing
