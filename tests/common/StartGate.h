#pragma once

#include <condition_variable>
#include <mutex>

namespace Halvo::Common::Testing {

// Holds threads until all of them have arrived, so that they start their work together.
class StartGate
{
public:
    explicit StartGate(int count) : waiting(count) {}

    void arriveAndWait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (--waiting == 0) {
            opened.notify_all();
            return;
        }
        opened.wait(lock, [this] { return waiting == 0; });
    }

private:
    std::mutex mutex;
    std::condition_variable opened;
    int waiting;
};

} // namespace Halvo::Common::Testing
