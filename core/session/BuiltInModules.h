#pragma once

#include <memory>
#include <vector>

namespace Halvo::Core {

class Module;

// Makes a built-in module's instance for one session's core; null joins nothing to that core.
using BuiltInModuleMaker = std::unique_ptr<Module> (*)();

// Entity types come from modules compiled into the same binary as the core. Such a binary adds the
// maker of each of its modules to this hidden, process-wide list during its static initialisation;
// every core made afterwards joins one instance of each. The list of libHalvoCore.so is empty.
// Returns true, so that a namespace-scope constant can hold the registration.
bool registerBuiltInModule(BuiltInModuleMaker maker);

// One new instance per registered maker, in registration order; makers that give null are left out.
std::vector<std::unique_ptr<Module>> makeBuiltInModules();

} // namespace Halvo::Core
