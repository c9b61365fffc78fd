// The example module "Scene" built into libHalvoCoreExample.so: every session's core joins an
// instance of it when the core is made, so that hosts can make its entities.

#include <memory>

#include "core/session/BuiltInModules.h"
#include "support/SceneModule.h"

namespace {

std::unique_ptr<Halvo::Core::Module> makeScene()
{
    return std::make_unique<Halvo::Testing::SceneModule>();
}

[[maybe_unused]] const bool registered = Halvo::Core::registerBuiltInModule(&makeScene);

} // namespace
