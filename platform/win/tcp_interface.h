// Simulated HID interfaces offered over loopback TCP: the "<name>.tcp" files
// of the sim directory, one line "127.0.0.1 PORT SECRET" each (PORT decimal,
// SECRET 32 lower-case hex digits: the 16 bytes that a connection proves it
// knows, tcp_proof.h).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kr460::platform {

struct TcpInterface {
  uint16_t port = 0;
  uint8_t secret[16] = {};
};

// The line of a ".tcp" file, with or without one line end ("\n" or "\r\n").
// false for anything else, including an address other than 127.0.0.1.
bool ParseTcpInterface(std::string_view text, TcpInterface *out);

// Reads and parses a ".tcp" file (UTF-8 path). The file must be a regular
// file that the caller owns and no other user may write or read (whoever
// reads the secret can pass for the peer); otherwise false with *refused
// set.
bool ReadTcpInterface(const std::string &path, TcpInterface *out, bool *refused);

enum class SimDirState {
  kMissing,  // no such folder: no simulated interface, no error
  kRefused,  // not a plain folder of the caller's that no other user may write
  kUsable,
};

// The sim directory as an absolute path without a trailing separator.
std::string AbsoluteSimDir(const std::string &dir);

// Checks the folder (on an open handle: a real directory, no reparse point,
// owned by the caller, SYSTEM or Administrators, its DACL letting no other
// user write) and lists its "*.tcp" entries in byte-wise ascending order of
// their UTF-8 names. *why says why a folder was refused.
SimDirState ListTcpInterfaces(const std::string &abs_dir, std::vector<std::string> *names,
                              std::string *why);

}  // namespace kr460::platform
