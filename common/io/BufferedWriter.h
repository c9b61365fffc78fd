#pragma once

#include <cstdint>
#include <vector>

#include "common/io/Stream.h"

namespace Halvo::Common {

// Gathers small writes into a block of fixed size and passes them on to the target in pieces of the
// block size; a write larger than the block goes straight through. Bytes reach the target in the
// order written. The target is not owned and must outlive the writer.
class BufferedWriter : public IWriter
{
public:
    BufferedWriter(IWriter& target, std::uint64_t blockSize);
    BufferedWriter(const BufferedWriter&) = delete;
    BufferedWriter& operator=(const BufferedWriter&) = delete;
    // Passes on the pending bytes; a failure is logged. Call flush first to see it.
    ~BufferedWriter() override;

    // Returns count. Raises ExceptionFile "unable to write (error=%d)" when the target takes fewer
    // bytes than given (errors of the target itself pass through).
    std::uint64_t write(const void* data, std::uint64_t count) override;
    // Passes the pending bytes on to the target; raises as write.
    void flush();

    std::uint64_t getPending() const { return pending; }

private:
    void writeToTarget(const void* data, std::uint64_t count);

    std::uint64_t pending = 0;
    std::vector<char> block;
    IWriter& target;
};

} // namespace Halvo::Common
