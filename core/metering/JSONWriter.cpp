/*
 * Streams JSON text piece by piece to a byte writer, keeping no document in memory. Member and
 * object starts pass through key, which relies on one shared flag to know whether a comma is due,
 * so calls must follow document order.
 */
#include "core/metering/JSONWriter.h"

#include "common/Text.h"

namespace Halvo::Core {

std::string jsonQuote(const std::string& text)
{
    // Backslashes are doubled first; the other order would also double those just added before the
    // quotes.
    return "\"" + Common::replaceAll(Common::escapeBackslashes(text), "\"", "\\\"") + "\"";
}

JSONWriter::JSONWriter(Common::IWriter& out, bool pretty) : pretty(pretty), out(out) {}

void JSONWriter::key(const std::string& name)
{
    if (!first)
        write(pretty ? ",\n" : ",");
    first = false;
    if (pretty && depth > 0)
        write(std::string(static_cast<std::size_t>(depth), ' '));
    if (name.empty())
        return;
    // The name is outside text: an argument, never the format.
    if (pretty)
        out.printf("\"%s\" : ", name.c_str());
    else
        out.printf("\"%s\":", name.c_str());
}

void JSONWriter::beginObject(const std::string& name)
{
    key(name);
    write(pretty ? "{\n" : "{");
    ++depth;
    first = true;
}

void JSONWriter::endObject()
{
    write("}");
    --depth;
    // The closed object is itself a member of its parent, so the parent's next key needs a comma.
    first = false;
}

void JSONWriter::write(const std::string& text)
{
    out.write(text.data(), text.size());
}

void JSONWriter::writeValue(const std::string& name, const char* value)
{
    key(name);
    write(value ? Common::quote(value) : std::string("<nullptr>"));
}

void JSONWriter::writeValue(const std::string& name, const std::string& value)
{
    key(name);
    write(jsonQuote(value));
}

} // namespace Halvo::Core
