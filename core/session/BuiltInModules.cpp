/*
 * Collects maker functions while the program starts and later calls each one to build a fresh set
 * of modules.
 */
#include "core/session/BuiltInModules.h"

#include <mutex>

#include "core/session/Module.h"

namespace Halvo::Core {

namespace {

struct MakerList
{
    std::mutex mutex;
    std::vector<BuiltInModuleMaker> makers;
};

// Built on first use: registrations run during the static initialisation of other files.
MakerList& makerList()
{
    // Never deleted, so the list stays usable while other static objects are being destroyed.
    static MakerList* list = new MakerList();
    return *list;
}

} // namespace

bool registerBuiltInModule(BuiltInModuleMaker maker)
{
    MakerList& list = makerList();
    std::lock_guard<std::mutex> lock(list.mutex);
    list.makers.push_back(maker);
    return true;
}

std::vector<std::unique_ptr<Module>> makeBuiltInModules()
{
    // The makers run on a copy, outside the mutex, so one that registers another maker does not
    // deadlock.
    std::vector<BuiltInModuleMaker> makers;
    {
        MakerList& list = makerList();
        std::lock_guard<std::mutex> lock(list.mutex);
        makers = list.makers;
    }
    std::vector<std::unique_ptr<Module>> modules;
    for (BuiltInModuleMaker maker : makers) {
        if (std::unique_ptr<Module> module = maker())
            modules.push_back(std::move(module));
    }
    return modules;
}

} // namespace Halvo::Core
