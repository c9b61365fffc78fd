#pragma once

#include <cstdint>
#include <vector>

namespace Halvo::Core {

class ProgressManager;

// The progress deliveries the calling thread works for: those whose turn it holds and those handed to
// the work it runs. A job carries its submitter's, so that what it reports is delivered inside them.
struct ProgressDelivery
{
    const ProgressManager* manager = nullptr;
    std::uint64_t turn = 0;
};
using ProgressDeliveries = std::vector<ProgressDelivery>;
ProgressDeliveries progressDeliveriesToHandOn();

// Installs the deliveries handed to the work the calling thread runs, for the scope.
class HandedProgressDeliveriesScope
{
public:
    explicit HandedProgressDeliveriesScope(ProgressDeliveries handed);
    HandedProgressDeliveriesScope(const HandedProgressDeliveriesScope&) = delete;
    HandedProgressDeliveriesScope& operator=(const HandedProgressDeliveriesScope&) = delete;
    ~HandedProgressDeliveriesScope();

private:
    ProgressDeliveries former;
};

} // namespace Halvo::Core
