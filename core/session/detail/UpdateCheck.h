#pragma once

#include <cstdint>
#include <string>

// The parts of the update check that need no server.
namespace Halvo::Core::detail {

// The address the update check asks: the site followed by "/version.php?product=" and the product
// name URL-escaped, so that no product name can add parameters or change the path.
std::string updateRequestURL(const std::string& siteURL, const std::string& productName);

// The key of a version "a.b.c.d", ((a * 100 + b) * 100 + c) * 100 + d in 64 bits, so that large
// first numbers still compare as newer; empty pieces are dropped and a piece that is no number counts
// as 0. False when the version does not give four pieces.
bool versionKey(const std::string& version, std::int64_t& key);

} // namespace Halvo::Core::detail
