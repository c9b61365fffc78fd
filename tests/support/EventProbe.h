#pragma once

#include <functional>
#include <utility>

namespace Halvo::Testing {

// A callback of an event kind without values (Core::AtExitCallback, ...) that runs a function.
template <typename Callback>
class EventProbe : public Callback
{
public:
    explicit EventProbe(std::function<void()> body) : body(std::move(body)) {}
    void invoke(void*) override { body(); }

private:
    std::function<void()> body;
};

} // namespace Halvo::Testing
