/*
 * Provides the entities of a small test scene, a node and a group derived from it, with
 * properties, serialization, cloning, destruction and undo. The hooks count their calls, and
 * atomic switches make write, read or destroy raise. A target is stored as an id rather than a
 * pointer; when a read remaps ids, callbacks fill it in once the other entities are there.
 * Registration and undo go through the core that HalvoCore::get() returns.
 */
#include "support/SceneEntities.h"

#include <memory>

#include "HalvoCore/interface/EntityType.h"
#include "common/Exception.h"
#include "core/entity/DataBase.h"
#include "core/entity/Serializer.h"
#include "core/session/HalvoCore.h"
#include "support/SessionJournal.h"

namespace Halvo::Testing {

using Core::DataBase;
using Core::Entity;
using Core::HalvoCore;
using Core::Serializer;

// Nodes in existence, groups and copies included: both constructors add one and the destructor
// takes one off.
std::atomic<int> Node::live{0};

namespace {

// Sets a node's Target once the entity its stored id stands for is there.
class TargetLink : public Serializer::EntityPtrCallback
{
public:
    explicit TargetLink(Node& node) : node(node) {}
    void operator()(Entity* entity) override
    {
        // Taken from the entity found, because after remapping its id can differ from the one in
        // the stream.
        node.target.id = entity->getId();
        resolved = true;
    }
    bool isPending() const override { return !resolved; }

private:
    // Only a reference: the node must still exist when the callback runs.
    Node& node;
    bool resolved = false;
};

// Journals what a node's target is once every entity of the read is there.
class LinkedNote : public Core::DeferredCallback
{
public:
    explicit LinkedNote(Node& node) : node(node) {}
    void run() override
    {
        SessionJournal::current().add("linked " + std::to_string(node.getId()) + " " +
                                      std::to_string(node.target.id));
    }

private:
    Node& node;
};

} // namespace

std::string flagsText(const Core::DestroyFlags& flags)
{
    // With recordUndo and release set and unregister not, the text is "(1,0,1)".
    return std::string("(") + (flags.recordUndo ? "1" : "0") + "," + (flags.unregister ? "1" : "0") + "," +
           (flags.release ? "1" : "0") + ")";
}

Node::Node()
{
    live.fetch_add(1, std::memory_order_relaxed);
}

Core::PropertiesOwner* NodeUserProperties::getOwner()
{
    return &node;
}

// User properties are cloned, so changing them in the copy leaves the source alone. The live count
// is raised here too, since the default constructor does not run for a copy.
Node::Node(const Node& other)
    : Entity(other), name(other.name), count(other.count), visible(other.visible), created(other.created),
      target(other.target)
{
    userProperties.replaceUserProperties(other.userProperties.cloneUserProperties());
    live.fetch_add(1, std::memory_order_relaxed);
}

Node::~Node()
{
    live.fetch_sub(1, std::memory_order_relaxed);
}

int Node::liveCount()
{
    return live.load(std::memory_order_relaxed);
}

Node* Node::create(bool hidden)
{
    // Until release, the pointer frees the node if registering raises.
    auto node = std::make_unique<Node>();
    node->enter(hidden);
    return node.release();
}

Node& Node::enter(bool hidden)
{
    setId(HalvoCore::get()->getDataBase().registerEntity(this, hidden));
    return *this;
}

void Node::listProperties(std::vector<Core::PropertyContainer>& out, bool all)
{
    // Six for the node's own properties appended next, on top of what the list already holds.
    out.reserve(out.size() + 6);
    Core::appendProperties(out, this, id, name, count, visible, created, target);
    Entity::listProperties(out, all);
}

void Node::beginChange()
{
    hooks.beginChange.fetch_add(1, std::memory_order_relaxed);
}

void Node::endChange()
{
    hooks.endChange.fetch_add(1, std::memory_order_relaxed);
}

std::string Node::getDisplayName() const
{
    return name.get();
}

Core::UserPropertyHolder* Node::getUserProperties()
{
    return &userProperties;
}

void Node::onPropertyChanging(const std::string&)
{
    hooks.propertyChanging.fetch_add(1, std::memory_order_relaxed);
}

void Node::onPropertyChanged(const std::string&)
{
    hooks.propertyChanged.fetch_add(1, std::memory_order_relaxed);
}

std::uint32_t Node::getType() const
{
    return kType;
}

bool Node::isA(std::uint32_t type) const
{
    return type == kType || type == CoreI::EntityEntityType;
}

// The order of the fields is the format: read must take them in the same order, so change both
// together.
void Node::write(Serializer& serializer)
{
    // Refused before the count and the first field, so the counter and the stream stay as they
    // were.
    if (failWrite.load())
        throw ExceptionCore("write of entity %u refused", "", "", 0, getId());
    hooks.write.fetch_add(1, std::memory_order_relaxed);
    serializer.writeUInt32(getId());
    serializer.writeString(name.get());
    serializer.writeInt32(count.get());
    serializer.writeBool(visible.get());
    created.get().write(serializer);
    serializer.writeUInt32(target.id);
    // The id is written even when no entity is found for it; the collector hears only of a target
    // that exists.
    if (serializer.collector) {
        if (Entity* referenced = getTarget())
            (*serializer.collector)(referenced);
    }
    std::vector<Core::PropertyContainer> user;
    userProperties.listUserProperties(user);
    serializer.writeUInt32(static_cast<std::uint32_t>(user.size()));
    for (const Core::PropertyContainer& property : user) {
        property.virtualProperty()->write(serializer);
        serializer.writeString("");
    }
}

// Everything is read into locals and assigned at the end, so a read that raises midway leaves the
// node's properties as they were.
void Node::read(Serializer& serializer)
{
    hooks.read.fetch_add(1, std::memory_order_relaxed);
    std::uint32_t readId = 0;
    std::string readName;
    std::int32_t readCount = 0;
    bool readVisible = false;
    Core::Date readCreated;
    std::uint32_t readTarget = 0;
    serializer.readUInt32(readId);
    serializer.readString(readName);
    serializer.readInt32(readCount);
    serializer.readBool(readVisible);
    readCreated.read(serializer);
    serializer.readUInt32(readTarget);
    std::uint32_t userCount = 0;
    serializer.readUInt32(userCount);
    // Grown one property at a time: a count read from damaged data costs only what really follows.
    std::vector<std::unique_ptr<Core::UserProperty>> readUser;
    for (std::uint32_t index = 0; index < userCount; ++index) {
        auto property = std::make_unique<Core::UserProperty>("", kStringCode);
        property->read(serializer);
        readUser.push_back(std::move(property));
    }
    // A target read with a remapper is resolved by the remapper: this node is not registered yet,
    // and its target may come later in the stream.
    const bool linked = readTarget != 0 && serializer.getRemapper() != nullptr;
    // The first callback sets the target, the second journals the result at a later stage. A
    // stored 0 means no target and needs neither.
    if (linked) {
        serializer.addWaitingCallback(readTarget, new TargetLink(*this));
        serializer.addDeferredCallback(kLinkedStage, new LinkedNote(*this));
    }
    // Raises after the node's data has been consumed but before any of it is assigned. Id 0 is
    // left out, so a failReadOfId of 0 fails no read.
    if (readId != 0 && SceneFaults::get()->failReadOfId.load() == readId)
        throw ExceptionCore("read of entity %u refused", "", "", 0, readId);
    setId(readId);
    name.set(std::move(readName));
    count.set(readCount);
    visible.set(readVisible);
    created.set(readCreated);
    // A stored target 7 becomes 0 here when a remapper is set, until TargetLink fills it in;
    // without a remapper 7 is kept.
    target.id = linked ? 0 : readTarget;
    userProperties.replaceUserProperties(std::move(readUser));
}

void Node::propertyListChanged()
{
    hooks.propertyListChanged.fetch_add(1, std::memory_order_relaxed);
}

// The copy is registered, and so gets an id of its own, before it is entered in the map under its
// source. If registering raises, the copy is freed and the map stays unchanged.
Entity* Node::clone(CloneMap& copies)
{
    hooks.clone.fetch_add(1, std::memory_order_relaxed);
    std::unique_ptr<Node> made(copy());
    made->enter(false);
    Node* result = made.release();
    copies[this] = result;
    return result;
}

void Node::destroy(const Core::DestroyFlags& flags)
{
    hooks.destroy.fetch_add(1, std::memory_order_relaxed);
    // Checked first so that with the journal off a destruction formats no line either.
    if (SessionJournal::isEnabled())
        SessionJournal::current().add("destroy " + std::to_string(getId()) + " " + flagsText(flags));
    if (failDestroy.load())
        throw ExceptionCore("destroy of entity %u refused", "", "", 0, getId());
    // With no flag set the node only loses its content: the object, its id and its registry entry
    // remain.
    if (!flags.recordUndo && !flags.unregister && !flags.release) {
        resetContent();
        return;
    }
    HalvoCore* core = HalvoCore::get();
    DataBase& dataBase = core->getDataBase();
    // The entry under the id may belong to another entity when this one was read over.
    const bool registered = getId() != 0 && dataBase.findEntity(getId()) == this;
    // Must come before the removal and the delete, while the entity is still registered and
    // intact.
    if (flags.recordUndo && registered && dataBase.isPublic(this))
        core->getUndoRedoManager().recordDeletedEntity(this);
    // Release alone also empties the entry, since the registry would otherwise keep a pointer to a
    // deleted object.
    if ((flags.unregister || flags.release) && registered)
        dataBase.removeEntity(getId());
    // Stays the last step, as no member may be touched afterwards. It requires a node made with
    // new; one on the stack must not be released.
    if (flags.release)
        delete this;
}

std::string Node::getTypeName() const
{
    return "Node";
}

// Looked up anew on each call, so no pointer to the target is kept; id 0 means no target.
Entity* Node::getTarget() const
{
    return target.id == 0 ? nullptr : Core::findEntityById(target.id);
}

// The id and the registry entry are left alone, and visible goes back to true, not false.
void Node::resetContent()
{
    name.set("");
    count.set(0);
    visible.set(true);
    created.set(Core::Date());
    target.id = 0;
    userProperties.replaceUserProperties({});
}

// The undo manager is told after the new values are set. A node that is not registered, or whose
// id now stands for another entity, changes without being recorded.
void Node::editContent(const std::string& newName, std::int32_t newCount)
{
    name.set(newName);
    count.set(newCount);
    HalvoCore* core = HalvoCore::get();
    if (getId() != 0 && core->getDataBase().findEntity(getId()) == this)
        core->getUndoRedoManager().recordModifiedEntity(this);
}

// The caller owns the result, which is not yet registered; clone does that.
Node* Node::copy() const
{
    return new Node(*this);
}

Group* Group::create(bool hidden)
{
    auto group = std::make_unique<Group>();
    group->enter(hidden);
    return group.release();
}

std::uint32_t Group::getType() const
{
    return kType;
}

// A group answers to its own type and to those a node accepts, so code looking for nodes finds
// groups too.
bool Group::isA(std::uint32_t type) const
{
    return type == kType || Node::isA(type);
}

std::string Group::getTypeName() const
{
    return "Group";
}

// Handed out as a Node pointer, but the object is a Group and reports that type.
Node* Group::copy() const
{
    return new Group(*this);
}

} // namespace Halvo::Testing
