#pragma once

// Earlier names of the shared test kit (tests/support), kept so that tests written against them still
// compile. New tests include the kit's headers and use its names.

#include <string>

#include "core/Entity.h"
#include "support/CoreMessageRecorder.h"
#include "support/FreshSession.h"
#include "support/KeptNode.h"
#include "support/RecordingModule.h"
#include "support/SceneEntities.h"
#include "support/TemporaryRoot.h"

namespace Halvo::Core::Testing {

using Halvo::Testing::runInFreshSession;
using Halvo::Testing::temporaryRoot;
using MessageRecorder = Halvo::Testing::CoreMessageRecorder;
using TestEntity = Halvo::Testing::KeptNode;
using TestModule = Halvo::Testing::RecordingModule;

// "(recordUndo,unregister,release)" as 0 and 1.
inline std::string text(const DestroyFlags& flags)
{
    return Halvo::Testing::flagsText(flags);
}

} // namespace Halvo::Core::Testing
