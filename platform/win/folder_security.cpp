#include "platform/win/folder_security.h"

#include <aclapi.h>
#include <ntsecapi.h>
#include <sddl.h>

#include <vector>

#include "platform/win/file_security.h"
#include "platform/win/wide_text.h"

namespace kr460::platform {
namespace {

// FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, for folders and the files in them.
constexpr const wchar_t *kReadExecute = L"0x1200a9";

std::string SidText(PSID sid) {
  UniqueLocal<wchar_t> text;
  if (!ConvertSidToStringSidW(sid, text.put())) return "an unknown account";
  return Narrow(text.get());
}

std::string ErrorText() { return SystemErrorText(GetLastError()); }

bool EnablePrivilege(const wchar_t *name) {
  UniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.put()))
    return false;
  TOKEN_PRIVILEGES p{};
  p.PrivilegeCount = 1;
  p.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  bool ok = LookupPrivilegeValueW(nullptr, name, &p.Privileges[0].Luid) &&
            AdjustTokenPrivileges(token.get(), FALSE, &p, 0, nullptr, nullptr) &&
            GetLastError() == ERROR_SUCCESS;
  return ok;
}

// A handle on the folder itself, never on what a link in its place names.
UniqueHandle OpenFolder(const std::wstring &path, DWORD access) {
  return UniqueHandle(CreateFileW(
      path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// "" for a plain folder, else what it is.
std::string NotAPlainFolder(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return "cannot be examined: " + ErrorText();
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return "is a link or junction";
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return "is not a folder";
  return "";
}

// Checks the existing folder `path`.
bool CheckExistingFolder(const std::wstring &path, std::string *why) {
  const std::string name = Narrow(path);
  const UniqueHandle h = OpenFolder(path, READ_CONTROL | FILE_READ_ATTRIBUTES);
  if (!h) {
    *why = "cannot open " + name + ": " + ErrorText();
    return false;
  }
  std::string problem = NotAPlainFolder(h.get());
  if (problem.empty()) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    UniqueLocal<void> sd;
    const DWORD rc = GetSecurityInfo(h.get(), SE_FILE_OBJECT,
                                     OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                     nullptr, &dacl, nullptr, sd.put());
    if (rc != ERROR_SUCCESS)
      problem = "has a security descriptor that cannot be read: " + SystemErrorText(rc);
    else
      problem = FolderSecurityProblem(owner, dacl);
  }
  if (problem.empty()) return true;
  *why = name + " " + problem + "; refused (remove it, then run this again)";
  return false;
}

bool SetFolderTreeSecurity(const std::wstring &path, PSID owner, PACL dacl, std::string *why);

// The owner and DACL on one object, opened without following a link; a
// folder's contents follow once it is the caller's (nobody can exchange
// the entries in it any more). `root`: the folder itself, which must be
// a plain folder.
bool SetEntrySecurity(const std::wstring &path, bool root, PSID owner, PACL dacl,
                      std::string *why) {
  UniqueHandle h = OpenFolder(path, READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES);
  if (!h) {
    *why = "cannot open " + Narrow(path) + ": " + ErrorText();
    return false;
  }
  if (root) {
    const std::string problem = NotAPlainFolder(h.get());
    if (!problem.empty()) {
      *why = Narrow(path) + " " + problem + "; refused";
      return false;
    }
  }
  const DWORD rc = SetSecurityInfo(
      h.get(), SE_FILE_OBJECT,
      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      owner, nullptr, dacl, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(h.get(), &info) != FALSE;
  h.reset();
  if (rc != ERROR_SUCCESS) {
    *why = "cannot set the security of " + Narrow(path) + ": " + SystemErrorText(rc);
    return false;
  }
  const bool folder = known && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                      !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  return !folder || SetFolderTreeSecurity(path, owner, dacl, why);
}

bool SetFolderTreeSecurity(const std::wstring &path, PSID owner, PACL dacl, std::string *why) {
  WIN32_FIND_DATAW entry;
  const UniqueFind find(FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &entry,
                                         FindExSearchNameMatch, nullptr, 0));
  if (!find) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return true;
    *why = "cannot list " + Narrow(path) + ": " + ErrorText();
    return false;
  }
  bool ok = true;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    ok = SetEntrySecurity(path + L"\\" + name, false, owner, dacl, why);
  } while (ok && FindNextFileW(find.get(), &entry));
  return ok;
}

}  // namespace

LocalDescriptor FolderDescriptor(FolderScope scope) {
  std::wstring sddl = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  if (scope == FolderScope::kMachine) {
    sddl += L"(A;OICI;" + std::wstring(kReadExecute) + L";;;BU)";
  } else {
    const std::wstring user = CallerSidText();
    if (user.empty()) return LocalDescriptor();
    sddl += L"(A;OICI;FA;;;" + user + L")";
  }
  LocalDescriptor sd;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, sd.put(),
                                                            nullptr))
    return LocalDescriptor();
  return sd;
}

std::string FolderSecurityProblem(PSID owner, const ACL *dacl) {
  if (owner == nullptr) return "has no owner";
  if (!IsTrustedOwner(owner)) return "belongs to " + SidText(owner);
  if (dacl == nullptr) return "has no DACL (everyone may change it)";
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void *ace = nullptr;
    if (!GetAce(const_cast<ACL *>(dacl), i, &ace)) return "has a DACL that cannot be read";
    const auto *header = static_cast<const ACE_HEADER *>(ace);
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
      return "has a DACL entry of a kind this check does not know";
    const auto *allowed = static_cast<const ACCESS_ALLOWED_ACE *>(ace);
    PSID sid = const_cast<DWORD *>(&allowed->SidStart);
    // CREATOR OWNER grants nothing on the folder itself.
    if (IsTrustedOwner(sid) || IsWellKnownSid(sid, WinCreatorOwnerSid)) continue;
    if (MaskAllowsWriting(allowed->Mask)) return "may be written by " + SidText(sid);
  }
  return "";
}

bool MakeTrustedFolders(const std::wstring &base, const std::wstring &relative, FolderScope scope,
                        std::string *why) {
  LocalDescriptor sd = FolderDescriptor(scope);
  if (!sd) {
    *why = "cannot build a folder's security descriptor: " + ErrorText();
    return false;
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, sd.get(), FALSE};
  std::wstring path = base;
  size_t start = 0;
  while (start < relative.size()) {
    size_t end = relative.find(L'\\', start);
    if (end == std::wstring::npos) end = relative.size();
    path += L"\\" + relative.substr(start, end - start);
    start = end + 1;
    if (CreateDirectoryW(path.c_str(), &sa)) continue;
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      *why = "cannot create " + Narrow(path) + ": " + ErrorText();
      return false;
    }
    if (!CheckExistingFolder(path, why)) return false;
  }
  return true;
}

bool ReplaceFileWhole(const std::wstring &path, const std::string &bytes, std::string *why) {
  unsigned char random[8];
  if (!RtlGenRandom(random, sizeof random)) {
    *why = "cannot draw a random name: " + ErrorText();
    return false;
  }
  std::wstring temp = path + L".";
  for (unsigned char b : random) {
    static constexpr wchar_t kHex[] = L"0123456789abcdef";
    temp += kHex[b >> 4];
    temp += kHex[b & 15];
  }
  temp += L".tmp";
  UniqueHandle h(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) {
    *why = "cannot create " + Narrow(temp) + ": " + ErrorText();
    return false;
  }
  DWORD written = 0;
  bool ok = WriteFile(h.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
            written == bytes.size() && FlushFileBuffers(h.get());
  DWORD error = ok ? 0 : GetLastError();
  // Closed before the move (a file open without sharing cannot be moved);
  // a failed close is a failed write.
  if (!CloseHandle(h.release()) && ok) ok = false, error = GetLastError();
  if (ok &&
      !MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    ok = false, error = GetLastError();
  if (!ok) {
    *why = "cannot write " + Narrow(path) + ": " + SystemErrorText(error);
    DeleteFileW(temp.c_str());
  }
  return ok;
}

bool SecureMachineFolder(const std::wstring &path, std::string *why) {
  // An administrator may take whatever lies below, whoever owns it.
  EnablePrivilege(L"SeTakeOwnershipPrivilege");
  EnablePrivilege(L"SeRestorePrivilege");
  LocalDescriptor sd = FolderDescriptor(FolderScope::kMachine);
  BYTE admins_buffer[SECURITY_MAX_SID_SIZE];
  DWORD admins_size = sizeof admins_buffer;
  PACL dacl = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  if (!sd || !GetSecurityDescriptorDacl(sd.get(), &present, &dacl, &defaulted) || !present ||
      !CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins_buffer, &admins_size)) {
    *why = "cannot build the folder's security descriptor: " + ErrorText();
    return false;
  }
  return SetEntrySecurity(path, true, admins_buffer, dacl, why);
}

}  // namespace kr460::platform
