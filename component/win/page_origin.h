// The origin of the page a control is sited in, read from the page's URL as
// a browser serialises an origin: scheme "://" host [":" port], scheme and
// host in lower case, the scheme's default port left out. Only http and
// https pages have an origin here; file:, about:, javascript:, res: and the
// rest have none, so no list can let them in.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace kr460::component::win {

// "" when the URL has no origin (another scheme, no host, a bad port).
std::string OriginOf(std::string_view url);

// True when url's origin is one of `allowed` (web_origins entries, each
// read the same way, so that "https://Example.org:443/" matches
// "https://example.org").
bool OriginAllowed(const std::vector<std::string> &allowed, std::string_view url);

}  // namespace kr460::component::win
