/*
 * Builds the result records of three interface methods, each with a default constructor and one
 * that fills the members in order.
 */
#include "HalvoCore/interface/Results.h"

#include "HalvoCore/interface/RecordCopy.inc"

namespace Halvo::CoreI {

checkForUpdatesReturn::checkForUpdatesReturn() = default;
checkForUpdatesReturn::checkForUpdatesReturn(bool newVersionAvailable, String newVersion, String newVersionLink,
                                             String htmlInfo)
    : newVersionAvailable(newVersionAvailable), newVersion(newVersion), newVersionLink(newVersionLink),
      htmlInfo(htmlInfo)
{
}
// Only this record declares its own copy operations: its String members own buffers, while the two
// records below hold plain numbers and flags and keep the implicit ones.
HVO_DEFINE_RECORD_COPY(checkForUpdatesReturn);

availableMemoryReturn::availableMemoryReturn() = default;
// All four arguments have one type, so the compiler cannot catch a swap: virtual comes before
// physical, and available before total in each pair.
availableMemoryReturn::availableMemoryReturn(std::int64_t availVirt, std::int64_t totalVirt, std::int64_t availPhys,
                                             std::int64_t totalPhys)
    : availVirt(availVirt), totalVirt(totalVirt), availPhys(availPhys), totalPhys(totalPhys)
{
}

getInterfaceLoggerConfigurationReturn::getInterfaceLoggerConfigurationReturn() = default;
getInterfaceLoggerConfigurationReturn::getInterfaceLoggerConfigurationReturn(bool functionEnabled,
                                                                             bool parametersEnabled,
                                                                             bool executionTimeEnabled)
    : functionEnabled(functionEnabled), parametersEnabled(parametersEnabled),
      executionTimeEnabled(executionTimeEnabled)
{
}

} // namespace Halvo::CoreI
