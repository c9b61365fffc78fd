#pragma once

#include <map>
#include <memory>
#include <string>

#include "common/Exception.h"
#include "descriptions/ModuleDesc.h"
#include "descriptions/ModuleDescReader.h"
#include "support/ErrorText.h"

namespace Halvo::Testing {

inline std::string descriptionDataPath(const std::string& name)
{
    return std::string(HALVO_TEST_DATA_DIR) + "/descriptions/" + name;
}

// No file of the system describes "Core" itself: the tests read this small one, with the base
// types String, Boolean, Bool, Int and Float.
inline std::shared_ptr<Core::ModuleDesc> loadCoreFixture()
{
    std::shared_ptr<Core::ModuleDesc> core = Core::ModuleDesc::create("");
    Core::loadModuleDescFile(*core, nullptr, descriptionDataPath("Core.xml"), {}, true);
    return core;
}

} // namespace Halvo::Testing
