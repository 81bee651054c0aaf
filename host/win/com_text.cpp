#include "host/win/com_text.h"

#include <algorithm>

#include "crypto/wipe.h"
#include "host/hex_code.h"

namespace kr460::host::win {

BSTR ToBstr(const std::string &utf8) {
  if (utf8.empty()) return SysAllocStringLen(L"", 0);
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return nullptr;
  BSTR b = SysAllocStringLen(nullptr, static_cast<UINT>(n));
  if (b != nullptr)
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), b, n);
  return b;
}

void WipeBstr(BSTR b) {
  if (b != nullptr) SecureWipe(b, SysStringByteLen(b));
  SysFreeString(b);
}

std::string FromWide(const wchar_t *w, size_t len) {
  if (len == 0) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(std::max(n, 0)), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), out.data(), n, nullptr, nullptr);
  return out;
}

std::string FromBstr(BSTR b) { return b == nullptr ? std::string() : FromWide(b, SysStringLen(b)); }

std::string GuidText(const GUID &g) {
  wchar_t buf[64];
  const int n = StringFromGUID2(g, buf, 64);
  return n > 1 ? FromWide(buf, static_cast<size_t>(n - 1)) : std::string();
}

std::string HrText(HRESULT hr) { return HexCode(static_cast<uint32_t>(hr)); }

}  // namespace kr460::host::win
