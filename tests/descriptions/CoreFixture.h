#pragma once

#include <map>
#include <memory>
#include <string>

#include "common/Exception.h"
#include "descriptions/ModuleDesc.h"
#include "descriptions/ModuleDescReader.h"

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

// "Class: message" of what call throws, or "no exception".
template <typename Call>
std::string failureOf(Call&& call)
{
    try {
        call();
    } catch (const Exception& exception) {
        return exception.getClassName() + ": " + exception.getMessage();
    }
    return "no exception";
}

} // namespace Halvo::Testing
