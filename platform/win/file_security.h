// Who owns a file or folder and who else may change or read it, from its
// security descriptor (owner and DACL), read on an open handle so that the
// object checked is the object used.
//
// "Others" are every account but the caller, SYSTEM and the Administrators
// group (the counterparts of root). An allowing entry of
// the DACL that applies to the object itself (not only to its children) and
// names another account with a right to write (add files or folders, delete
// children or the object, change its DACL or owner, generic write or all) or
// to read the data counts; a missing (null) DACL lets everyone do anything.
#pragma once
#include <windows.h>

#include <string>

namespace kr460::platform {

struct SecurityFacts {
  bool owner_is_caller = false;  // the caller's account, SYSTEM or Administrators
  bool others_may_write = false;
  bool others_may_read = false;
};

// false when the security descriptor cannot be read.
bool ReadSecurityFacts(HANDLE object, SecurityFacts *facts);

// The caller's account as SDDL text ("S-1-5-21-..."); "" when it cannot be
// read.
std::wstring CallerSidText();

// SYSTEM, Administrators, TrustedInstaller, the caller's account and the
// owner the caller's new objects get (its token's default owner: the
// account itself, or Administrators for an elevated administrator).
bool IsTrustedOwner(PSID sid);

// The entry rules on one access mask, for the tests of the rules themselves.
bool MaskAllowsWriting(ACCESS_MASK mask);
bool MaskAllowsReading(ACCESS_MASK mask);

}  // namespace kr460::platform
