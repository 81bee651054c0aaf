// The device backends this layer ships.
#pragma once
#include "platform/device_backend.h"

namespace kr460::platform {

// Real tokens through hidapi (hidraw). Paths as hidapi gives them.
extern const Backend kHidBackend;
// Simulated HID interfaces: SOCK_SEQPACKET sockets in the sim_dir setting
// (on Windows the ".tcp" files of loopback TCP interfaces). Paths are "sim:"
// followed by the socket's (or file's) absolute path.
extern const Backend kSimBackend;

}  // namespace kr460::platform
