#include "host/origin.h"

#include <cctype>

namespace kr460::host {
namespace {

std::string Normal(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  size_t start = s.find_first_not_of(" \t");
  s = start == std::string::npos ? std::string() : s.substr(start);
  if (!s.empty() && s.back() == '/') s.pop_back();
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

bool OriginAllowed(const std::vector<std::string> &allowed, const std::string &origin) {
  std::string want = Normal(origin);
  // Tested after normalising, so "NULL" or a lone "/" is refused even if listed.
  if (want.empty() || want == "null") return false;
  for (const std::string &a : allowed)
    if (Normal(a) == want) return true;
  return false;
}

}  // namespace kr460::host
