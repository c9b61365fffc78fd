// libFuzzer target of the module-description reader. The input is read as an included description
// in text mode, below a fixed top file, with "Core" registered; then the result is registered,
// walked the way bindings walk it, and removed again. Only the system's own exceptions may leave a
// read: anything else (a crash, a sanitizer report, a leak, an endless loop) is a finding.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/Exception.h"
#include "common/Xml.h"
#include "descriptions/BindingNames.h"
#include "descriptions/ModuleDescList.h"
#include "descriptions/ModuleDescReader.h"

namespace {

using namespace Halvo::Core;

const std::string kDataDirectory = std::string(HALVO_TEST_DATA_DIR) + "/descriptions/";

struct Setup
{
    Setup()
    {
        // Held for the whole run: starting the XML library for every input would be most of the work.
        Halvo::Common::acquireXmlPlatform();
        auto core = ModuleDesc::create("");
        loadModuleDescFile(*core, nullptr, kDataDirectory + "Core.xml", {}, true);
        registry.addModule(core, false);
    }

    ModuleDescList registry;
    const std::string rootPath = kDataDirectory + "fuzz/Root.xml";
};

Setup& setup()
{
    static Setup* const instance = new Setup();
    return *instance;
}

template <typename Work>
void tolerate(Work work)
{
    try {
        work();
    } catch (const Halvo::Exception&) {
    }
}

// What generated bindings ask of a description: every step may refuse, none may crash.
void walk(const ModuleDesc& module)
{
    for (const auto& entry : module.types) {
        const TypeDesc& type = *entry.second;
        tolerate([&] { type.isPlainValue(); });
        tolerate([&] { type.resolve(module); });
        tolerate([&] { type.getCppTypeName(module, true); });
        tolerate([&] { type.isAnalyticsEnabled(module); });
        tolerate([&] { type.getPythonValue(""); });
        tolerate([&] { type.getCppValue("", module, false); });
    }
    for (const auto& entry : module.constants) {
        const ConstantDesc& constant = *entry.second;
        tolerate([&] { getCppConstantOrValue(*constant.type, constant.value, module, false); });
    }
    for (const auto& entry : module.groups) {
        for (const auto& function : entry.second->getFunctions()) {
            for (const auto& parameter : function->parameters) {
                tolerate([&] { parameter->type->getPythonValue(parameter->defaultValue); });
                tolerate([&] { getCppConstantOrValue(*parameter->type, parameter->defaultValue, module, true); });
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Setup& fixed = setup();
    const std::string text(reinterpret_cast<const char*>(data), size);
    // "Other" leads to the same text again: nested reads and include cycles get exercised too.
    const std::map<std::string, std::string> includes = {{"Input", text}, {"Other", text}};
    std::shared_ptr<ModuleDesc> module = ModuleDesc::create("");
    try {
        loadModuleDescFile(*module, &fixed.registry, fixed.rootPath, includes, false);
    } catch (const Halvo::Exception&) {
        return 0;
    }
    for (const auto& entry : module->getIncludedModules()) {
        const std::shared_ptr<ModuleDesc> included = entry.second;
        if (entry.first == "Core")
            continue;
        walk(*included);
        tolerate([&] {
            fixed.registry.addModule(included, true);
            fixed.registry.removeModuleDesc(*included);
        });
    }
    return 0;
}
