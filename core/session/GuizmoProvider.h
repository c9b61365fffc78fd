#pragma once

#include <cstdint>

namespace Halvo::Core {

class TypeDesc;

// Provides manipulators ("guizmos") for objects of described types.
class IGuizmoProvider
{
public:
    IGuizmoProvider() = default;
    IGuizmoProvider(const IGuizmoProvider&) = delete;
    IGuizmoProvider& operator=(const IGuizmoProvider&) = delete;
    virtual ~IGuizmoProvider() = default;

    // The guizmo for the type, following its alias chain (each alias resolved in its own module)
    // until a type has one; null when none has, when the chain ends in an unresolved name or when it
    // comes back to a type it has passed.
    virtual void* getGuizmo(const TypeDesc* type);
    // Further services of a provider; nothing in the core calls them.
    virtual std::int32_t getGuizmoCount() = 0;
    virtual void releaseGuizmos() = 0;
    // The provider's answer for exactly this type, null when it has none.
    virtual void* getGuizmoOfType(const TypeDesc* type) = 0;
};

// The core's provider: it has no guizmo for any type.
class NullGuizmoProvider : public IGuizmoProvider
{
public:
    void* getGuizmo(const TypeDesc* type) override;
    std::int32_t getGuizmoCount() override;
    void releaseGuizmos() override;
    void* getGuizmoOfType(const TypeDesc* type) override;
};

} // namespace Halvo::Core
