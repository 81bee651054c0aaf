// The directory of simulated HID interfaces, and who may put sockets in it.
//
// The token protocol does not authenticate the token: whoever listens at a
// socket the host connects to receives every PIN and key the host sends. So
// a sim directory is used only when it is a real directory (not a symbolic
// link) owned by the caller's effective user or by root and not writable by
// group or others, and a socket in it only when it belongs to the
// directory's owner. Everything after the check goes through the open
// directory descriptor, never through the directory's name again.
#pragma once
#include <sys/types.h>

#include <string>

#include "platform/linux/unique_fd.h"

namespace kr460::platform {

struct SimDir {
  UniqueFd fd;
  uid_t owner = 0;
  std::string path;  // absolute, without a trailing '/'
};

enum class SimDirResult { kOpened, kMissing, kRefused };

// Opens `path` (a relative one is taken from the working directory). kMissing
// when there is no such directory; kRefused with the reason, naming the
// directory, in *why.
SimDirResult OpenSimDir(const std::string &path, SimDir *dir, std::string *why);

enum class SimSocketResult { kSocket, kMissing, kNotSocket, kRefused };

// Looks at the entry `name` of the directory without following it: a socket
// of the directory's owner, anything else, or a socket of someone else
// (kRefused, with the reason in *why).
SimSocketResult CheckSimSocket(const SimDir &dir, const std::string &name, std::string *why);

// A path that reaches `name` through the open directory descriptor, for
// connect(): /proc/self/fd/N/name (the directory's own path only where
// /proc is not mounted).
std::string PathThroughSimDir(const SimDir &dir, const std::string &name);

}  // namespace kr460::platform
