#pragma once

#include <cstddef>
#include <string_view>

namespace Halvo::Core {

class TypeDesc;

// The walks over types that could loop on a badly made description.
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

// How many types a walk may go through inside one another, alias links not counted: a structure
// of a structure, a list of lists, a value nested in a value. Far beyond any sound description and
// far within the stack of any thread.
constexpr int kMaxTypeNesting = 256;

// Counts one level of nesting on the calling thread while it lives. Throws ExceptionCore "Type
// \"%s\" is nested deeper than %d levels !" past kMaxTypeNesting, so a description cannot make a
// walk recurse until the stack runs out.
class TypeDepthGuard
{
public:
    explicit TypeDepthGuard(const TypeDesc& type);
    TypeDepthGuard(const TypeDepthGuard&) = delete;
    TypeDepthGuard& operator=(const TypeDepthGuard&) = delete;
    ~TypeDepthGuard();
};

// Marks a type made of other types (a structure, a choice, a list, an array) as visited by one walk
// on the calling thread while the guard lives; it also counts as one level of nesting. A walk that
// comes back to a type it is still visiting would never end: the guard throws ExceptionCore
// "Cyclic definition of type \"%s\" !" then. The one exception is a return through a list, which
// holds its elements by reference (a tree node listing its children): the guard is then settled()
// and the walk answers true from what it has already seen.
//
// A walk whose answer is true for every type it finishes remembers the types it has finished with
// answered(), until its outermost type is done: a type reached again along another way is settled()
// at once, so a type graph that shares its parts costs each part once instead of once per way.
// The check for an earlier visit takes constant time, however deep the walk.
class TypeCycleGuard
{
public:
    TypeCycleGuard(TypeWalk walk, const TypeDesc& type, bool isList = false);
    TypeCycleGuard(const TypeCycleGuard&) = delete;
    TypeCycleGuard& operator=(const TypeCycleGuard&) = delete;
    ~TypeCycleGuard();

    // The walk already knows the answer for the type: true.
    bool settled() const { return !marked; }
    // The walk found the answer true for the type; remembered unless the answer leaned on a type
    // still being visited further out, which another way to the type might not pass through.
    void answered();

private:
    TypeDepthGuard depth;
    TypeWalk walk;
    const TypeDesc& type;
    bool marked = false;
};

// Marks the links of an alias chain one after another, for walks that follow the chain in a loop
// rather than by recursion; all of them stay marked until the guard is destroyed. Coming back to a
// link still marked throws as TypeCycleGuard does, and a return through a list makes enter() false.
class TypeChainGuard
{
public:
    // argument is what the walk asks of every link (an attribute key, a name, a value text); it
    // must outlive the guard. The same type asked something else is no cycle.
    explicit TypeChainGuard(TypeWalk walk, std::string_view argument = {});
    TypeChainGuard(const TypeChainGuard&) = delete;
    TypeChainGuard& operator=(const TypeChainGuard&) = delete;
    ~TypeChainGuard();

    // Marks type; false when the walk came back to it through a list (nothing is marked then).
    bool enter(const TypeDesc& type);

private:
    TypeWalk walk;
    std::string_view argument;
    std::size_t argumentHash;
    std::size_t marked = 0;
};

} // namespace Halvo::Core
