#pragma once

#include <cstdint>
#include <string>

#include "common/io/Stream.h"

namespace Halvo::Core {

// The text as a JSON string: backslashes doubled, double quotes preceded by a backslash, the whole in
// double quotes. Nothing else is escaped: control characters pass unchanged.
std::string jsonQuote(const std::string& text);

// A small streaming JSON writer over a byte writer that it does not own. The caller keeps the
// structure well formed; the writer only places keys, commas and, in pretty form, line breaks and
// indentation.
class JSONWriter
{
public:
    JSONWriter(Common::IWriter& out, bool pretty);
    JSONWriter(const JSONWriter&) = delete;
    JSONWriter& operator=(const JSONWriter&) = delete;
    virtual ~JSONWriter() = default;

    // A comma unless first at this level, then the name as a key; an empty name writes no key (the
    // outermost object). The name is written as it is, not escaped.
    void key(const std::string& name);
    void beginObject(const std::string& name);
    void endObject();
    // The text unchanged (a bare literal after a key, for instance).
    void write(const std::string& text);
    // The value quoted, or the bare text <nullptr> for a null value.
    void writeValue(const std::string& name, const char* value);
    void writeValue(const std::string& name, const std::string& value);

private:
    bool pretty;
    Common::IWriter& out;
    std::int32_t depth = 0;
    bool first = true;
};

} // namespace Halvo::Core
