// Folders whose files other programs run: the browser host's folders and a
// machine-wide install folder. Each is made with a DACL of its own, cut off
// from what its parent would pass down, and a folder found there already
// is used only when nobody but its rightful owners could have put anything
// into it.
//
// Machine-wide: Administrators and SYSTEM full control, Users read and
// execute. Per user: the caller, SYSTEM and Administrators full control.
// Both are inherited by everything made inside.
#pragma once
#include <windows.h>

#include <string>

#include "platform/win/unique_handle.h"

namespace kr460::platform {

enum class FolderScope { kMachine, kUser };

using LocalDescriptor = UniqueLocal<void>;

// The security descriptor (protected DACL, no owner) a new folder of
// `scope` gets; null when it cannot be built.
LocalDescriptor FolderDescriptor(FolderScope scope);

// Why a folder with this owner and DACL is not to be trusted, or "" when it
// is. Trusted owners and writers (IsTrustedOwner): SYSTEM, Administrators,
// TrustedInstaller, the caller's account and its token's default owner. A
// writer is an allowing entry that applies to the folder itself with a
// right to add, change or delete anything in it or to change its DACL or
// owner; a null DACL lets everyone write.
std::string FolderSecurityProblem(PSID owner, const ACL *dacl);

// Makes `base`\`relative` one level after another (`base` must exist and is
// taken as it is): a missing level is created with FolderDescriptor(scope);
// an existing one must be a plain folder (no link or junction) that
// FolderSecurityProblem accepts. False with the reason in *why.
bool MakeTrustedFolders(const std::wstring &base, const std::wstring &relative, FolderScope scope,
                        std::string *why);

// Writes `bytes` to `path` whole: into a new file of a random name beside
// it (opened CREATE_NEW, so nothing already there is reused), flushed, then
// moved over `path`. False with the reason in *why; no temporary file stays.
bool ReplaceFileWhole(const std::wstring &path, const std::string &bytes, std::string *why);

// Gives the existing folder `path` (not a link or junction) the machine-wide
// security: owner Administrators, FolderDescriptor(kMachine)'s DACL, and
// everything already below it the same owner and DACL (links below are not
// followed). For an administrator. False with the reason in *why.
bool SecureMachineFolder(const std::wstring &path, std::string *why);

}  // namespace kr460::platform
