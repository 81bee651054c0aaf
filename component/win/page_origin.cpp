/*
 * Reduces a URL to its origin and compares origins as whole strings. OriginAllowed passes the
 * page's URL and each list entry through OriginOf, so differences in case, path or a written
 * default port don't matter. An empty result means no origin and never matches.
 */
#include "component/win/page_origin.h"

#include <cctype>
#include <cstdint>

namespace kr460::component::win {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// True for an empty text too, which lets a port colon without digits through.
bool IsDigits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::string OriginOf(std::string_view url) {
  while (!url.empty() && (url.front() == ' ' || url.front() == '\t')) url.remove_prefix(1);
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos) return {};
  const std::string scheme = Lower(url.substr(0, colon));
  uint32_t default_port = 0;
  if (scheme == "http") default_port = 80;
  if (scheme == "https") default_port = 443;
  if (default_port == 0 || url.substr(colon + 1, 2) != "//") return {};
  std::string_view authority = url.substr(colon + 3);
  // A backslash ends the authority as a slash does, which is how browsers read http and https
  // URLs.
  authority = authority.substr(0, authority.find_first_of("/\\?#"));
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  // The host ends at the port's colon, which for an IPv6 address comes
  // after its closing bracket.
  size_t host_end = authority.size();
  if (!authority.empty() && authority.front() == '[') {
    const size_t bracket = authority.find(']');
    if (bracket == std::string_view::npos) return {};
    host_end = bracket + 1;
    if (host_end < authority.size() && authority[host_end] != ':') return {};
  } else {
    host_end = authority.find(':');
    if (host_end == std::string_view::npos) host_end = authority.size();
  }
  const std::string_view host = authority.substr(0, host_end);
  if (host.empty()) return {};
  uint32_t port = default_port;
  if (host_end < authority.size()) {
    const std::string_view digits = authority.substr(host_end + 1);
    // Five digits at most keep the sum below within 99999, far from overflowing; the range check
    // then refuses 65536 and up.
    if (!IsDigits(digits) || digits.size() > 5) return {};
    if (!digits.empty()) {
      port = 0;
      for (char c : digits) port = port * 10 + static_cast<uint32_t>(c - '0');
      if (port > 65535) return {};
    }
  }
  std::string origin = scheme;
  origin.append("://");
  origin.append(Lower(host));
  if (port != default_port) origin.append(":").append(std::to_string(port));
  return origin;
}

bool OriginAllowed(const std::vector<std::string> &allowed, std::string_view url) {
  const std::string origin = OriginOf(url);
  // Without this, an entry that has no origin would equal a URL that has none.
  if (origin.empty()) return false;
  for (const std::string &a : allowed)
    if (OriginOf(a) == origin) return true;
  return false;
}

}  // namespace kr460::component::win
