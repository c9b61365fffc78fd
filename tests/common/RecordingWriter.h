#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/io/Stream.h"

namespace Halvo::Testing {

// A writer that records every piece it receives; it can be told to take fewer bytes than given.
class RecordingWriter : public Common::IWriter
{
public:
    std::uint64_t write(const void* data, std::uint64_t count) override
    {
        pieces.emplace_back(static_cast<const char*>(data), count);
        return count > shortBy ? count - shortBy : 0;
    }

    std::string all() const
    {
        std::string result;
        for (const std::string& piece : pieces)
            result += piece;
        return result;
    }

    std::vector<std::uint64_t> sizes() const
    {
        std::vector<std::uint64_t> result;
        for (const std::string& piece : pieces)
            result.push_back(piece.size());
        return result;
    }

    std::vector<std::string> pieces;
    std::uint64_t shortBy = 0;
};

} // namespace Halvo::Testing
