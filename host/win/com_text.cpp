/*
 * Conversions work with explicit lengths, so a BSTR's text may contain null characters.
 */
#include "host/win/com_text.h"

#include <string_view>

#include "crypto/wipe.h"
#include "host/hex_code.h"
#include "platform/win/wide_text.h"

namespace kr460::host::win {

BSTR ToBstr(const std::string &utf8) {
  // The first call only measures; the second fills the buffer.
  const int n = platform::ToUtf16(utf8, nullptr, 0, platform::Utf::kLossy);
  if (n < 0) return nullptr;
  BSTR b = SysAllocStringLen(nullptr, static_cast<UINT>(n));
  if (b != nullptr) platform::ToUtf16(utf8, b, n, platform::Utf::kLossy);
  return b;
}

void WipeBstr(BSTR b) {
  // The length is in bytes: a four-character PIN wipes 8.
  if (b != nullptr) SecureWipe(b, SysStringByteLen(b));
  SysFreeString(b);
}

std::string FromWide(const wchar_t *w, size_t len) {
  return platform::Narrow(std::wstring_view(w, len));
}

std::string FromBstr(BSTR b) { return b == nullptr ? std::string() : FromWide(b, SysStringLen(b)); }

std::string GuidText(const GUID &g) {
  wchar_t buf[64];
  const int n = StringFromGUID2(g, buf, 64);
  // The count includes the terminator: 39 for a GUID, so 38 characters are kept.
  return n > 1 ? FromWide(buf, static_cast<size_t>(n - 1)) : std::string();
}

std::string HrText(HRESULT hr) { return HexCode(static_cast<uint32_t>(hr)); }

}  // namespace kr460::host::win
