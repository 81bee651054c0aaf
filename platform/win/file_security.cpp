#include "platform/win/file_security.h"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "platform/win/unique_handle.h"

namespace kr460::platform {
namespace {

constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD |
                                     DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
constexpr ACCESS_MASK kReadRights = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;

// The caller's account SID, in `buffer`.
PSID CallerSid(std::vector<BYTE> *buffer) {
  UniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return nullptr;
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  PSID sid = nullptr;
  if (size > 0) {
    buffer->assign(size, 0);
    if (GetTokenInformation(token.get(), TokenUser, buffer->data(), size, &size))
      sid = reinterpret_cast<TOKEN_USER *>(buffer->data())->User.Sid;
  }
  return sid;
}

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) { return IsWellKnownSid(sid, type) != FALSE; }

// The caller and the counterparts of root.
bool IsTrustedSid(PSID sid, PSID caller) {
  return (caller != nullptr && EqualSid(sid, caller)) || IsWellKnown(sid, WinLocalSystemSid) ||
         IsWellKnown(sid, WinBuiltinAdministratorsSid);
}

}  // namespace

std::wstring CallerSidText() {
  std::vector<BYTE> buffer;
  const PSID sid = CallerSid(&buffer);
  UniqueLocal<wchar_t> text;
  if (sid == nullptr || !ConvertSidToStringSidW(sid, text.put())) return {};
  return text.get();
}

bool IsTrustedOwner(PSID sid) {
  if (IsWellKnown(sid, WinLocalSystemSid) || IsWellKnown(sid, WinBuiltinAdministratorsSid))
    return true;
  UniqueLocal<void> installer;  // TrustedInstaller
  if (ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",
                             installer.put()) &&
      EqualSid(sid, installer.get()))
    return true;
  UniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return false;
  bool trusted = false;
  for (TOKEN_INFORMATION_CLASS what : {TokenOwner, TokenUser}) {
    DWORD size = 0;
    GetTokenInformation(token.get(), what, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !GetTokenInformation(token.get(), what, buffer.data(), size, &size)) continue;
    PSID mine = what == TokenOwner ? reinterpret_cast<TOKEN_OWNER *>(buffer.data())->Owner
                                   : reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid;
    trusted = trusted || EqualSid(sid, mine);
  }
  return trusted;
}

bool MaskAllowsWriting(ACCESS_MASK mask) { return (mask & kWriteRights) != 0; }
bool MaskAllowsReading(ACCESS_MASK mask) { return (mask & kReadRights) != 0; }

bool ReadSecurityFacts(HANDLE object, SecurityFacts *facts) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  UniqueLocal<void> sd;
  if (GetSecurityInfo(object, SE_FILE_OBJECT,
                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                      &dacl, nullptr, sd.put()) != ERROR_SUCCESS)
    return false;
  std::vector<BYTE> caller_buffer;
  const PSID caller = CallerSid(&caller_buffer);
  SecurityFacts f;
  f.owner_is_caller = owner != nullptr && IsTrustedSid(owner, caller);
  if (dacl == nullptr) {
    f.others_may_write = f.others_may_read = true;
  } else {
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      void *ace = nullptr;
      if (!GetAce(dacl, i, &ace)) continue;
      const auto *header = static_cast<const ACE_HEADER *>(ace);
      if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
        continue;
      const auto *allowed = static_cast<const ACCESS_ALLOWED_ACE *>(ace);
      PSID sid = const_cast<DWORD *>(&allowed->SidStart);
      // CREATOR OWNER grants nothing on the object itself.
      if (IsTrustedSid(sid, caller) || IsWellKnown(sid, WinCreatorOwnerSid)) continue;
      f.others_may_write = f.others_may_write || MaskAllowsWriting(allowed->Mask);
      f.others_may_read = f.others_may_read || MaskAllowsReading(allowed->Mask);
    }
  }
  *facts = f;
  return true;
}

}  // namespace kr460::platform
