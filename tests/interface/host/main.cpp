// A host of libHalvoCore.so: round-trips every interface value type through the installed library
// (deep copy, assignment, self-assignment, lists of it), and uses the exceptions, the allocator, the
// property type names and the callback adapters. Exits with 1 and names each failed check.

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "HalvoCore/interface/Callbacks.h"
#include "HalvoCore/interface/Exception.h"
#include "HalvoCore/interface/List.h"
#include "HalvoCore/interface/Memory.h"
#include "HalvoCore/interface/ModuleDesc.h"
#include "HalvoCore/interface/PropertyInfo.h"
#include "HalvoCore/interface/PropertyType.h"
#include "HalvoCore/interface/Results.h"
#include "HalvoCore/interface/String.h"
#include "HalvoCore/interface/StringPair.h"
#include "HalvoCore/interface/TypeDesc.h"
#include "HalvoCore/interface/Verbose.h"
#include "interface/Samples.h"

using namespace Halvo::CoreI;
using samples::render;
using samples::sample;

namespace {

int failures = 0;

void check(bool condition, const std::string& what)
{
    if (!condition) {
        std::printf("FAILED: %s\n", what.c_str());
        ++failures;
    }
}

template <typename T>
void roundTrip(const char* name)
{
    // Both source and listCopy live on the heap so they can be destroyed before the checks: a copy
    // that shared their buffers would then read freed memory instead of rendering the expected
    // text.
    auto source = std::make_unique<T>(sample<T>(1));
    const std::string expected = render(*source);

    const T copy(*source);
    // Starts from a different sample, so the assignment has to replace content that is already
    // there.
    T assigned = sample<T>(2);
    assigned = *source;
    // Assigning through a reference gives a self-assignment that compilers do not warn about; the
    // value must survive it.
    T& alias = assigned;
    assigned = alias;

    // Element 1 is filled and element 0 is left as the List constructor made it; the last check
    // expects element 0 to render like a default T.
    List<T> list(2);
    list.data[1] = *source;
    auto listCopy = std::make_unique<List<T>>(list);
    List<T> listAssigned;
    listAssigned = *listCopy;
    source.reset();
    listCopy.reset();

    check(render(copy) == expected, std::string(name) + " copy");
    check(render(assigned) == expected, std::string(name) + " assignment");
    check(render(listAssigned.data[1]) == expected, std::string(name) + " list element");
    check(render(listAssigned.data[0]) == render(T()), std::string(name) + " new list element");
}

struct Seen
{
    int calls = 0;
    int progress = 0;
};

void onProgress(void* userData, const int& progress)
{
    Seen* seen = static_cast<Seen*>(userData);
    ++seen->calls;
    seen->progress = progress;
}

} // namespace

int main()
{
    roundTrip<int>("int");
    roundTrip<unsigned>("unsigned");
    roundTrip<PropertyType>("PropertyType");
    roundTrip<String>("String");
    roundTrip<StringPair>("StringPair");
    roundTrip<SelType>("SelType");
    roundTrip<Field>("Field");
    roundTrip<TypeDescDef>("TypeDescDef");
    roundTrip<TypeDesc>("TypeDesc");
    roundTrip<ParameterDesc>("ParameterDesc");
    roundTrip<FunctionDesc>("FunctionDesc");
    roundTrip<EventDesc>("EventDesc");
    roundTrip<GroupDesc>("GroupDesc");
    roundTrip<ConstantDesc>("ConstantDesc");
    roundTrip<ModuleDesc>("ModuleDesc");
    roundTrip<PropertyInfo>("PropertyInfo");
    roundTrip<EnumPropertyInfo>("EnumPropertyInfo");
    roundTrip<checkForUpdatesReturn>("checkForUpdatesReturn");
    // For a list type, roundTrip builds a list of lists, so copies must be deep at both levels.
    roundTrip<List<int>>("List<int>");
    roundTrip<List<PropertyInfo>>("List<PropertyInfo>");

    // Four different values, so a swap of the first and last fields would be seen.
    const availableMemoryReturn memory(1, 2, 3, 4);
    const availableMemoryReturn memoryCopy(memory);
    check(memoryCopy.availVirt == 1 && memoryCopy.totalPhys == 4, "availableMemoryReturn copy");
    const getInterfaceLoggerConfigurationReturn logger(true, false, true);
    check(logger.functionEnabled && !logger.parametersEnabled && logger.executionTimeEnabled,
          "getInterfaceLoggerConfigurationReturn");

    check(PropertyInfo().type == PropertyType::UNKNOWN && PropertyInfo().editable, "PropertyInfo defaults");
    check(ModuleDesc().stability == Stability::STABLE, "ModuleDesc default stability");
    check(std::strcmp(PropertyType(21).name(), "21") == 0, "unnamed property type prints as its number");
    check(std::strcmp(PropertyType(PropertyType::SOCKET_PROTOCOL).name(), "SOCKET_PROTOCOL") == 0,
          "property type name");
    // Callers of name() must expect null: 21 has no name yet prints as its number, while 41 lies
    // outside the values and gives none.
    check(PropertyType(41).name() == nullptr, "no name outside the values");
    // The remote schema numbers this level 3, so the two enums need a mapping, not a cast.
    check(Verbose(Verbose::SCRIPT) == 5, "Verbose SCRIPT");

    try {
        throw InterruptException(String("stopped"));
    } catch (const Exception& error) {
        check(std::strcmp(error.message.c_str(), "stopped") == 0, "exception message");
    }

    String text;
    // A buffer the String already holds is released before data is overwritten, or it would be
    // lost.
    hvoFreeDll(text.data);
    text.data = static_cast<char*>(hvoAllocDll(3));
    std::memcpy(text.data, "ok", 3);
    // The size counts the terminator: two letters and the zero byte make 3.
    text.size = 3;
    check(std::strcmp(String(text).c_str(), "ok") == 0, "buffer from hvoAllocDll");

    int kinds = 0;
// Expands once per entry of Events.def, so including that file turns into one increment per event
// kind.
#define HVO_EVENT(Kind, count, arguments) ++kinds;
#include "HalvoCore/interface/Events.def"
    check(kinds == 19, "19 event kinds");

    Seen seen;
    std::unique_ptr<Halvo::Core::ProgressChangedCallback> callback(new CPPProgressChangedCallback(&onProgress));
    // invoke takes the value first and the user data second; the adapter hands them to onProgress
    // the other way round.
    callback->invoke(42, &seen);
    check(seen.calls == 1 && seen.progress == 42, "ProgressChanged adapter");

    if (failures != 0)
        return 1;
    std::printf("host: every value type round-trips through the installed library\n");
    return 0;
}
