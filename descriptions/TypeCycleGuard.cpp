#include "descriptions/TypeCycleGuard.h"

#include <vector>

#include "common/Exception.h"
#include "descriptions/TypeDesc.h"

namespace Halvo::Core {

namespace {

struct Frame
{
    TypeWalk walk;
    const TypeDesc* type;
    std::string_view argument;
    bool isList;
};

// Per thread: concurrent readers of the same descriptions walk independently.
thread_local std::vector<Frame> frames;

} // namespace

TypeCycleGuard::TypeCycleGuard(TypeWalk walk, const TypeDesc& type, std::string_view argument,
                               bool isList)
{
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Frame& frame = frames[i];
        if (frame.walk != walk || frame.type != &type || frame.argument != argument)
            continue;
        for (std::size_t k = i; k < frames.size(); ++k) {
            if (frames[k].walk == walk && frames[k].isList)
                return;
        }
        throw ExceptionCore("Cyclic definition of type \"%s\" !", "", "", 0, type.name.c_str());
    }
    frames.push_back(Frame{walk, &type, argument, isList});
    pushed = true;
}

TypeCycleGuard::~TypeCycleGuard()
{
    if (pushed)
        frames.pop_back();
}

} // namespace Halvo::Core
