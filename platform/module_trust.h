// Whether a control module may be loaded: loading runs its code in the
// caller's process, so nobody but the caller and root may have put it there.
#pragma once
#include <string>

namespace kr460::platform {

// `path` (with its links resolved) and its folder must each be owned by the
// caller's effective user or by root and not writable by group or others,
// and `path` must be a regular file. False with a message naming the file
// (or folder) and the rule it breaks.
bool CheckModuleTrust(const std::string &path, std::string *why);

}  // namespace kr460::platform
