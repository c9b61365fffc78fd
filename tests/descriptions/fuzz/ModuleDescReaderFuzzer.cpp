// libFuzzer target of the module-description reader. The input is a description, optionally
// followed by value texts, each after a byte 0x01 (which no XML document may hold). The description is read as an included
// description in text mode, below a fixed top file, with "Core" registered; then the result is
// registered, walked the way bindings walk it (with the value texts of the input as well as those of
// the description), and removed again. Only the system's own exceptions may leave a read or a walk:
// anything else (a crash, a sanitizer report, a leak, an endless loop) is a finding.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/Exception.h"
#include "common/Xml.h"
#include "descriptions/BindingNames.h"
#include "descriptions/ModuleDescList.h"
#include "descriptions/ModuleDescReader.h"
#include "descriptions/StructTypeDesc.h"

namespace {

using namespace Halvo::Core;

const std::string kDataDirectory = std::string(HALVO_TEST_DATA_DIR) + "/descriptions/";

// Each walked type, constant and parameter costs the length of its alias chain per question: a
// bounded number of them keeps an input with a long chain as cheap as the chain is long.
constexpr std::size_t kWalkedEntries = 8;
constexpr std::size_t kValueTexts = 4;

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

constexpr char kSeparator = '\x01';

// The description, then up to kValueTexts value texts.
struct Input
{
    std::string description;
    std::vector<std::string> values;
};

Input split(const std::string& text)
{
    Input input;
    std::size_t end = text.find(kSeparator);
    input.description = text.substr(0, end);
    while (end != std::string::npos && input.values.size() < kValueTexts) {
        const std::size_t start = end + 1;
        end = text.find(kSeparator, start);
        input.values.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    }
    return input;
}

// Every question that takes a value text, asked of one type.
void askWithValue(const ModuleDesc& module, const TypeDesc& type, const std::string& value)
{
    tolerate([&] { type.getAttribute(value); });
    tolerate([&] { type.isNamed(value); });
    tolerate([&] { type.getPythonValue(value); });
    tolerate([&] { getCppConstantOrValue(type, value, module, false); });
    tolerate([&] { getCppConstantOrValue(type, value, module, true); });
    if (type.kind() == TypeDesc::kStruct) {
        std::vector<std::string> items;
        tolerate([&] { static_cast<const StructTypeDesc&>(type).parsePythonValue(value, items); });
    }
}

// What generated bindings ask of a description: every step may refuse, none may crash.
void walk(const ModuleDesc& module, const std::vector<std::string>& values)
{
    std::size_t walked = 0;
    for (auto entry = module.types.begin(); entry != module.types.end() && walked < kWalkedEntries;
         ++entry, ++walked) {
        const TypeDesc& type = *entry->second;
        tolerate([&] { type.isPlainValue(); });
        tolerate([&] { type.resolve(module); });
        tolerate([&] { type.getCppTypeName(module, true); });
        tolerate([&] { type.isAnalyticsEnabled(module); });
        tolerate([&] { type.getPythonValue(""); });
        tolerate([&] { type.getCppValue("", module, false); });
        for (const std::string& value : values)
            askWithValue(module, type, value);
    }
    walked = 0;
    for (auto entry = module.constants.begin(); entry != module.constants.end() && walked < kWalkedEntries;
         ++entry, ++walked) {
        const ConstantDesc& constant = *entry->second;
        tolerate([&] { getCppConstantOrValue(*constant.type, constant.value, module, false); });
    }
    walked = 0;
    for (const auto& entry : module.groups) {
        for (const auto& function : entry.second->getFunctions()) {
            for (const auto& parameter : function->parameters) {
                if (walked++ >= kWalkedEntries)
                    return;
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
    const Input input = split(std::string(reinterpret_cast<const char*>(data), size));
    // "Other" leads to the same text again: nested reads and include cycles get exercised too.
    const std::map<std::string, std::string> includes = {{"Input", input.description},
                                                         {"Other", input.description}};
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
        walk(*included, input.values);
        tolerate([&] {
            fixed.registry.addModule(included, true);
            fixed.registry.removeModuleDesc(*included);
        });
    }
    return 0;
}
