#pragma once

// What the tests of calls that come back into a session share: the refusals they expect, a file in
// the session's folder, undo switched on, and host functions run from callbacks.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "HalvoCore/interface/CoreInterface.h"
#include "support/InterfaceText.h"

namespace Halvo::Testing {

inline constexpr const char* kChangeRefused = "the session cannot be changed while it is being saved, loaded or undone";

inline std::string refusedInsideChange(const std::string& what)
{
    return what + " is refused inside a callback or job of a call that changes entities";
}

inline std::string sessionFile(CoreI::CoreInterface& core, const std::string& name)
{
    return text(core.getTempDirectory()) + "/" + name;
}

inline void undoOn(CoreI::CoreInterface& core)
{
    core.toggleUndoRedo();
    ASSERT_EQ(text(core.getModuleProperty("Core", "EnableUndoRedo")), "True");
}

// A host function run from a callback: the callbacks are plain functions with user data.
struct Action
{
    std::function<void()> body;
    static void run(void* data) { (*static_cast<Action*>(data)).body(); }
};

} // namespace Halvo::Testing
