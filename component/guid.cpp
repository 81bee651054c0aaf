/*
 * Compares GUIDs field by field and writes them in the braced, upper-case text form.
 */
#include "component/guid.h"

#include <cstdio>
#include <cstring>

namespace kr460::component {

bool GuidEqual(const GUID &a, const GUID &b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

std::string FormatGuid(const GUID &g) {
  // The text is 38 characters: 32 hex digits, 4 hyphens and 2 braces. With the terminating null it
  // needs 39 bytes.
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.Data1), static_cast<unsigned>(g.Data2),
                static_cast<unsigned>(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

}  // namespace kr460::component
