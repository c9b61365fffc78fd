#pragma once

#include <cstdint>

#include "HalvoCore/interface/Export.h"
#include "HalvoCore/interface/String.h"

// Results of single interface methods, named after the method. Plain data whose members follow the
// fields of the method's wire response, in order.

namespace Halvo::CoreI {

struct HVO_EXPORT checkForUpdatesReturn
{
    checkForUpdatesReturn();
    checkForUpdatesReturn(bool newVersionAvailable, String newVersion, String newVersionLink, String htmlInfo);
    checkForUpdatesReturn(const checkForUpdatesReturn& other);
    checkForUpdatesReturn& operator=(const checkForUpdatesReturn& other);
    ~checkForUpdatesReturn();

    bool newVersionAvailable = false;
    String newVersion;
    String newVersionLink;
    String htmlInfo;
};

// Byte counts of the available and total virtual memory and of the available and total physical memory.
struct HVO_EXPORT availableMemoryReturn
{
    availableMemoryReturn();
    availableMemoryReturn(std::int64_t availVirt, std::int64_t totalVirt, std::int64_t availPhys,
                          std::int64_t totalPhys);

    std::int64_t availVirt = 0;
    std::int64_t totalVirt = 0;
    std::int64_t availPhys = 0;
    std::int64_t totalPhys = 0;
};

struct HVO_EXPORT getInterfaceLoggerConfigurationReturn
{
    getInterfaceLoggerConfigurationReturn();
    getInterfaceLoggerConfigurationReturn(bool functionEnabled, bool parametersEnabled, bool executionTimeEnabled);

    bool functionEnabled = false;
    bool parametersEnabled = false;
    bool executionTimeEnabled = false;
};

} // namespace Halvo::CoreI
