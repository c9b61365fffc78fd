#pragma once

#include <string_view>

namespace Halvo::Core {

class TypeDesc;

// The recursive walks over types that could loop on a badly made description.
enum class TypeWalk
{
    Attribute,
    PlainValue,
    Named,
    Resolve,
    CppTypeName,
    AnalyticsEnabled,
    CppValue,
};

// Marks a type as visited by one walk on the calling thread while the guard lives. A walk that
// comes back to a type it is still visiting, with the same argument, would never end: the guard
// throws ExceptionCore "Cyclic definition of type \"%s\" !" then. The one exception is a return
// through a list, which holds its elements by reference (a tree node listing its children): the
// guard then reports reentered() and the walk answers from what it has already seen.
class TypeCycleGuard
{
public:
    TypeCycleGuard(TypeWalk walk, const TypeDesc& type, std::string_view argument = {},
                   bool isList = false);
    TypeCycleGuard(const TypeCycleGuard&) = delete;
    TypeCycleGuard& operator=(const TypeCycleGuard&) = delete;
    ~TypeCycleGuard();

    bool reentered() const { return !pushed; }

private:
    bool pushed = false;
};

} // namespace Halvo::Core
