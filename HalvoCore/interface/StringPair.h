#pragma once

#include "HalvoCore/interface/Export.h"
#include "HalvoCore/interface/List.h"
#include "HalvoCore/interface/String.h"

namespace Halvo::CoreI {

// A key and its value, such as an attribute of a parameter or a predefined value.
struct HVO_EXPORT StringPair
{
    StringPair();
    StringPair(String key, String value);
    StringPair(const StringPair& other);
    StringPair& operator=(const StringPair& other);
    ~StringPair();

    String key;
    String value;
};

extern template class List<StringPair>;

} // namespace Halvo::CoreI
