// The web origins allowed to reach the controls through the browser.
#pragma once
#include <string>
#include <vector>

namespace kr460::host {

// True when `origin` (as the browser serialises a page's origin, e.g.
// "https://example.org" or "http://127.0.0.1:8080") is one of `allowed`.
// Scheme and host compare without regard to ASCII case, a trailing "/" on
// either side is ignored; "null" and empty origins are never allowed.
bool OriginAllowed(const std::vector<std::string> &allowed, const std::string &origin);

}  // namespace kr460::host
