#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace Halvo::Testing {

// A FIFO whose both ends this holder keeps open: an open that would wait for the other end comes back
// at once, so that a fault shows as a failed expectation, not as a test that never ends; whatever is
// written into it stays readable here.
class HeldFifo
{
public:
    explicit HeldFifo(const std::string& path)
    {
        if (::mkfifo(path.c_str(), 0600) == 0)
            descriptor = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }
    HeldFifo(const HeldFifo&) = delete;
    HeldFifo& operator=(const HeldFifo&) = delete;
    ~HeldFifo()
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }
    bool isHeld() const { return descriptor >= 0; }
    // Whether anything was written into the FIFO.
    bool wasWritten() const
    {
        char byte;
        return ::read(descriptor, &byte, 1) > 0;
    }

private:
    int descriptor = -1;
};

} // namespace Halvo::Testing
