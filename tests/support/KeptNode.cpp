/*
 * Counts, journals and unregisters destructions of a node whose storage belongs to the test. Each
 * destroy call first stores its evidence (counter, flags, journal line) and only then reaches the
 * steps that can throw. The counter is atomic and the flags have a mutex, so another thread can
 * read them meanwhile.
 */
#include "support/KeptNode.h"

#include "common/Exception.h"
#include "core/entity/DataBase.h"
#include "core/session/HalvoCore.h"
#include "support/SessionJournal.h"

namespace Halvo::Testing {

KeptNode::KeptNode(std::uint32_t type) : type(type) {}

KeptNode& KeptNode::enter(bool hidden)
{
    Node::enter(hidden);
    return *this;
}

std::uint32_t KeptNode::getType() const
{
    if (onLook)
        onLook();
    return type;
}

bool KeptNode::isA(std::uint32_t other) const
{
    if (onLook)
        onLook();
    return other == type || Node::isA(other);
}

std::string KeptNode::getTypeName() const
{
    return type == kGroup ? "Group" : "Node";
}

void KeptNode::destroy(const Core::DestroyFlags& flags)
{
    hooks.destroy.fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(flagsMutex);
        lastFlags = flags;
    }
    // Checked first so that with the journal off a destruction formats no line either.
    if (SessionJournal::isEnabled())
        SessionJournal::current().add("destroy " + std::to_string(getId()) + " " + flagsText(flags));
    // A refused destroy is still counted and journaled, but onDestroy does not run and the
    // registry entry stays.
    if (failDestroy.load())
        throw ExceptionCore("destroy of entity %u refused", "", "", 0, getId());
    if (onDestroy)
        onDestroy(*this);
    if (!flags.unregister || getId() == 0)
        return;
    Core::DataBase& dataBase = Core::HalvoCore::get()->getDataBase();
    // The id may by now stand for another entity, whose entry must not be removed.
    if (dataBase.findEntity(getId()) == this)
        dataBase.removeEntity(getId());
}

int KeptNode::destroyed() const
{
    return hooks.destroy.load(std::memory_order_relaxed);
}

Core::DestroyFlags KeptNode::flags() const
{
    std::lock_guard<std::mutex> lock(flagsMutex);
    return lastFlags;
}

} // namespace Halvo::Testing
