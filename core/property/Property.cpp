/*
 * Turns the values of four families, bool, 32-bit integer, string and date, into text and stored
 * form and back. The functions hold no state: the typed virtual properties and the property tools
 * call toText and fromText, and the virtual properties also call write and read. Range checks and
 * owner notifications are left to those callers, which apply accepts after a successful parse.
 */
#include "core/property/Property.h"

#include "common/Text.h"
#include "core/entity/Serializer.h"
#include "core/property/PropertyContainer.h"

namespace Halvo::Core {

Property::~Property() = default;

bool VirtualProperty::reservedQuery9() const
{
    return false;
}

bool VirtualProperty::reservedQuery10() const
{
    return true;
}

void VirtualProperty::reservedHook11() {}

std::string BooleanFamily::toText(bool value)
{
    return value ? "True" : "False";
}

// The caller's variable goes straight to the parser. The callers in the templates pass a copy of
// the current value, and move it into the property only after the parse and accepts succeed.
bool BooleanFamily::fromText(const std::string& text, bool& value)
{
    return Common::stringToBool(text, value);
}

void BooleanFamily::write(Serializer& serializer, bool value)
{
    serializer.writeBool(value);
}

void BooleanFamily::read(Serializer& serializer, bool& value)
{
    serializer.readBool(value);
}

std::string IntegerFamily::toText(std::int32_t value)
{
    return Common::intToString(value);
}

bool IntegerFamily::fromText(const std::string& text, std::int32_t& value)
{
    // Parsing into a local means a refused text leaves value as it was: a 5 stays 5.
    int parsed = 0;
    if (!Common::stringToInt(text, parsed))
        return false;
    value = parsed;
    return true;
}

void IntegerFamily::write(Serializer& serializer, std::int32_t value)
{
    serializer.writeInt32(value);
}

void IntegerFamily::read(Serializer& serializer, std::int32_t& value)
{
    serializer.readInt32(value);
}

std::string StringFamily::toText(const std::string& value)
{
    return Common::quote(value);
}

bool StringFamily::fromText(const std::string& text, std::string& value)
{
    return Common::unquote(text, value);
}

void StringFamily::write(Serializer& serializer, const std::string& value)
{
    serializer.writeString(value);
}

void StringFamily::read(Serializer& serializer, std::string& value)
{
    serializer.readString(value);
}

std::string DateFamily::toText(const Date& value)
{
    return formatDate(value);
}

bool DateFamily::fromText(const std::string& text, Date& value)
{
    return parseDate(value, text);
}

void DateFamily::write(Serializer& serializer, const Date& value)
{
    value.write(serializer);
}

void DateFamily::read(Serializer& serializer, Date& value)
{
    value.read(serializer);
}

} // namespace Halvo::Core
