/*
 * Defines a pair of texts whose defaulted copy operations duplicate both buffers through String's
 * own deep copy.
 */
#include "HalvoCore/interface/StringPair.h"

namespace Halvo::CoreI {

StringPair::StringPair() = default;
StringPair::StringPair(String key, String value) : key(key), value(value) {}
StringPair::StringPair(const StringPair& other) = default;
StringPair& StringPair::operator=(const StringPair& other) = default;
StringPair::~StringPair() = default;

} // namespace Halvo::CoreI
