#include "descriptions/TypeCycleGuard.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/Exception.h"
#include "descriptions/TypeDesc.h"

namespace Halvo::Core {

namespace {

constexpr std::size_t kWalkCount = static_cast<std::size_t>(TypeWalk::CppValue) + 1;
constexpr std::size_t kNoFrame = std::numeric_limits<std::size_t>::max();

std::size_t indexOf(TypeWalk walk)
{
    return static_cast<std::size_t>(walk);
}

struct Key
{
    TypeWalk walk;
    const TypeDesc* type;
    std::string_view argument;
    std::size_t argumentHash;

    bool operator==(const Key& other) const
    {
        return walk == other.walk && type == other.type && argumentHash == other.argumentHash &&
               argument == other.argument;
    }
};

struct KeyHash
{
    std::size_t operator()(const Key& key) const
    {
        std::size_t hash = std::hash<const TypeDesc*>()(key.type);
        hash ^= key.argumentHash + 0x9e3779b97f4a7c15u + (hash << 6) + (hash >> 2);
        return hash ^ indexOf(key.walk);
    }
};

struct Frame
{
    Key key;
    bool isList;
    // The outermost frame that the walk came back to through a list while inside this one: an
    // answer that leaned on a frame further out holds only for the way that led here.
    std::size_t lowestReentry;
};

struct WalkState
{
    // Positions of the list frames of the walk, innermost last.
    std::vector<std::size_t> lists;
    std::size_t open = 0;
    // Types answered true since the walk's outermost frame opened.
    std::unordered_set<const TypeDesc*> answered;
};

// Per thread: concurrent readers of the same descriptions walk independently. The frames form one
// stack; positions finds a frame from its key in constant time.
struct ThreadState
{
    std::vector<Frame> frames;
    std::unordered_map<Key, std::size_t, KeyHash> positions;
    std::array<WalkState, kWalkCount> walks;
    int depth = 0;
};

thread_local ThreadState state;

[[noreturn]] void throwCycle(const TypeDesc& type)
{
    throw ExceptionCore("Cyclic definition of type \"%s\" !", "", "", 0, type.name.c_str());
}

// Pushes a frame for key and gives true, or gives false for a return through a list, or throws.
bool mark(const Key& key, const TypeDesc& type, bool isList)
{
    ThreadState& thread = state;
    WalkState& walk = thread.walks[indexOf(key.walk)];
    const auto found = thread.positions.find(key);
    if (found != thread.positions.end()) {
        const std::size_t position = found->second;
        if (walk.lists.empty() || walk.lists.back() < position)
            throwCycle(type);
        Frame& current = thread.frames.back();
        current.lowestReentry = std::min(current.lowestReentry, position);
        return false;
    }
    const std::size_t position = thread.frames.size();
    thread.frames.push_back(Frame{key, isList, kNoFrame});
    try {
        thread.positions.emplace(key, position);
        if (isList)
            walk.lists.push_back(position);
    } catch (...) {
        thread.positions.erase(key);
        thread.frames.pop_back();
        throw;
    }
    ++walk.open;
    return true;
}

void unmark()
{
    ThreadState& thread = state;
    const Frame frame = thread.frames.back();
    thread.frames.pop_back();
    thread.positions.erase(frame.key);
    WalkState& walk = thread.walks[indexOf(frame.key.walk)];
    if (frame.isList)
        walk.lists.pop_back();
    if (--walk.open == 0)
        walk.answered.clear();
    if (!thread.frames.empty() && frame.lowestReentry < thread.frames.size()) {
        Frame& outer = thread.frames.back();
        outer.lowestReentry = std::min(outer.lowestReentry, frame.lowestReentry);
    }
}

} // namespace

TypeDepthGuard::TypeDepthGuard(const TypeDesc& type)
{
    if (state.depth >= kMaxTypeNesting) {
        throw ExceptionCore("Type \"%s\" is nested deeper than %d levels !", "", "", 0, type.name.c_str(),
                            kMaxTypeNesting);
    }
    ++state.depth;
}

TypeDepthGuard::~TypeDepthGuard()
{
    --state.depth;
}

TypeCycleGuard::TypeCycleGuard(TypeWalk walk, const TypeDesc& type, bool isList)
    : depth(type), walk(walk), type(type)
{
    if (state.walks[indexOf(walk)].answered.count(&type))
        return;
    marked = mark(Key{walk, &type, {}, 0}, type, isList);
}

TypeCycleGuard::~TypeCycleGuard()
{
    if (marked)
        unmark();
}

void TypeCycleGuard::answered()
{
    if (!marked)
        return;
    const Frame& frame = state.frames.back();
    if (frame.lowestReentry >= state.frames.size() - 1)
        state.walks[indexOf(walk)].answered.insert(&type);
}

TypeChainGuard::TypeChainGuard(TypeWalk walk, std::string_view argument)
    : walk(walk), argument(argument), argumentHash(std::hash<std::string_view>()(argument))
{
}

TypeChainGuard::~TypeChainGuard()
{
    for (; marked > 0; --marked)
        unmark();
}

bool TypeChainGuard::enter(const TypeDesc& type)
{
    if (!mark(Key{walk, &type, argument, argumentHash}, type, false))
        return false;
    ++marked;
    return true;
}

} // namespace Halvo::Core
