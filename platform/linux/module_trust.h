// Whether a file may be trusted with the caller's process: a control module
// that is about to be loaded (its code runs in the caller), the kr460 that a
// system-wide browser host manifest names (it runs for every user).
//
// Nobody but the caller and root may have been able to put the file there
// or change what its path leads to. The path is walked from "/" one entry at
// a time by descriptors, as OpenSSH's StrictModes checks a key file: every
// folder on the way (those a symbolic link leads through too), every link
// and the file itself must be owned by the caller's effective user or by
// root; no folder may be writable by group or others unless it has the
// sticky bit (as /tmp: others may add entries there, but not move or
// replace the caller's or root's); the file must be a regular file not
// writable by group or others. The file is then used through the checked
// folder's descriptor, never through its path again, so swapping folders
// after the check changes nothing.
#pragma once
#include <sys/stat.h>

#include <string>

#include "platform/linux/unique_fd.h"

namespace kr460::platform {

struct TrustedFile {
  UniqueFd folder;   // the checked folder that holds the file
  std::string name;  // the file's name in that folder
  std::string path;  // its absolute path with every link resolved, for messages
};

// Walks `path` (a relative one from the working directory). False with a
// message naming the file, folder or link and the rule it breaks; `what`
// names the file in messages ("the module").
bool OpenTrustedFile(const std::string &path, const char *what, TrustedFile *out, std::string *why);

// The name that reaches the checked file through its folder's descriptor,
// for dlopen: /proc/self/fd/N/NAME. A module loaded by it finds its own
// folder through that descriptor, so the descriptor stays open as long as
// the module stays loaded (and no other file is loaded by the same name
// while it does).
std::string PathThroughFolder(const TrustedFile &file);

// The rule for one file, which a configuration file is held to as well: ""
// when `st` is owned by the caller's effective user or root and not writable
// by group or others, else why not (" belongs to uid N, not to you or root;
// refused", " is writable by group or others; refused").
std::string UntrustedBecause(const struct stat &st);

// The same walk for a module, without keeping what it opened.
bool CheckModuleTrust(const std::string &path, std::string *why);

}  // namespace kr460::platform
