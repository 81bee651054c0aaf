// The token's command handlers, one file per command group. Each takes the
// deciphered request and answers data and a status word; a handler that
// changes persistent state sets `changed`, and the engine saves the state
// before the answer leaves.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "simulator/sim_crypto.h"
#include "simulator/token_state.h"

namespace kr460sim {

namespace sw {
inline constexpr std::uint16_t kOk = 0x9000;
inline constexpr std::uint16_t kDevPinNotVerified = 0x6D80;
inline constexpr std::uint16_t kUserPinNotVerified = 0x6D81;
inline constexpr std::uint16_t kDirExists = 0x6D82;
inline constexpr std::uint16_t kParameter = 0x6D83;  // malformed request framing
inline constexpr std::uint16_t kUnknownIns = 0x6D84;
inline constexpr std::uint16_t kRsaFileFormat = 0x6D86;
inline constexpr std::uint16_t kBadData = 0x6A80;
inline constexpr std::uint16_t kNoFileSystem = 0x6A81;
inline constexpr std::uint16_t kFileNotFound = 0x6A82;
inline constexpr std::uint16_t kNoSpace = 0x6A84;
inline constexpr std::uint16_t kBadP1P2 = 0x6A86;
inline constexpr std::uint16_t kBadLength = 0x6A87;
inline constexpr std::uint16_t kFileExists = 0x6A89;
inline constexpr std::uint16_t kVmAddress = 0x6581;
inline constexpr std::uint16_t kFileSystem = 0x65E1;  // the state could not be saved
inline constexpr std::uint16_t kOffsetBeyondSize = 0x6700;
inline constexpr std::uint16_t kFileType = 0x6981;
inline constexpr std::uint16_t kPinLocked = 0x6983;
inline constexpr std::uint16_t kWrongPinBase = 0x63C0;  // | tries left
inline constexpr std::uint16_t kClassNotSupported = 0x6E00;
}  // namespace sw

struct Request {
  std::uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
  std::uint16_t length_field = 0;  // bytes 4 and 5, little-endian
  std::span<const std::uint8_t> data;
  std::uint16_t Id() const { return static_cast<std::uint16_t>(p1 | p2 << 8); }
};

struct Reply {
  std::vector<std::uint8_t> data;
  std::uint16_t sw = sw::kOk;
  bool changed = false;
};

inline Reply Status(std::uint16_t s) { return Reply{{}, s, false}; }

// What lasts for one plug-in.
struct Session {
  Block8 key{};
  bool user_verified = false;
  bool dev_verified = false;
  Node* cwd = nullptr;
};

struct Ctx {
  TokenState& state;
  Session& session;
};

Reply CmdVerifyPin(Ctx& c, const Request& r);      // 0x20
Reply CmdChangePin(Ctx& c, const Request& r);      // 0x24
Reply CmdSelect(Ctx& c, const Request& r);         // 0xA4
Reply CmdCreateDir(Ctx& c, const Request& r);      // 0xE0
Reply CmdCreateFile(Ctx& c, const Request& r);     // 0xE1
Reply CmdErase(Ctx& c, const Request& r);          // 0xE4
Reply CmdUpdateFile(Ctx& c, const Request& r);     // 0xD6
Reply CmdFileInfo(Ctx& c, const Request& r);       // 0xCE
Reply CmdRunProgram(Ctx& c, const Request& r);     // 0xCF
Reply CmdGenerateKeys(Ctx& c, const Request& r);   // 0x46
Reply CmdTokenInfo(Ctx& c, const Request& r);      // 0xCA
Reply CmdQueryCC(Ctx& c, const Request& r);        // 0xCC
Reply CmdQueryCD(Ctx& c, const Request& r);        // 0xCD
Reply CmdQueryC5(Ctx& c, const Request& r);        // 0xC5
Reply CmdCustomerSeed(Ctx& c, const Request& r);   // 0xCB
Reply CmdMode(Ctx& c, const Request& r);           // 0x50
Reply CmdShortData(Ctx& c, const Request& r);      // 0x25
Reply CmdResetSettings(Ctx& c, const Request& r);  // 0xE3
Reply CmdSetE7(Ctx& c, const Request& r);          // 0xE7
Reply CmdSet30(Ctx& c, const Request& r);          // 0x30

// The session-key request: the one that travels in the clear, answered by
// the engine itself.
inline constexpr std::uint8_t kSessionKeyIns = 0x47;

// The handler of an enciphered request's instruction byte (the table of
// engine.cpp); nullptr for one the token does not know.
using Handler = Reply (*)(Ctx&, const Request&);
Handler FindHandler(std::uint8_t ins);

// Shared checks: the file system exists / the current directory, and the
// file of that identifier in it.
bool HasFileSystem(const Ctx& c);
Node* FindInCwd(const Ctx& c, std::uint16_t id);

}  // namespace kr460sim
