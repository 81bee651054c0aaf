// Device information and queries (0xCA, 0xCC, 0xCD, 0xC5), the customer seed
// (0xCB) and the setting commands (0x50, 0x25, 0xE3, 0xE7, 0x30).
#include "simulator/commands.h"

#include <algorithm>
#include <cstring>

#include "simulator/sim_harness.h"

namespace kr460sim {

namespace {

constexpr std::uint8_t kInfoWord[2] = {0x01, 0x20};
constexpr char kDefaultLabel[] = "KR460 SIMULATOR";
constexpr char kHardware[] = "SIM001";

bool NoData(const Request& r) { return r.data.empty() && r.length_field == 0; }

void PutBe32(std::vector<std::uint8_t>& v, std::size_t at, std::size_t x) {
  for (int i = 0; i < 4; ++i)
    v[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(x >> (24 - 8 * i));
}

Reply Changed() {
  Reply r;
  r.changed = true;
  return r;
}

}  // namespace

// Bytes: 0 mode, 1 mode parameter, 2-3 info word, 4-19 label, 20-25 hardware
// text, 26-33 serial number, 34-37 free bytes (BE32).
Reply CmdTokenInfo(Ctx& c, const Request& r) {
  if (!NoData(r)) return Status(sw::kBadLength);
  const Settings& s = c.state.settings;
  Reply rep;
  auto& v = rep.data;
  v.assign(38, 0);
  v[0] = s.mode;
  v[1] = s.mode_param;
  v[2] = kInfoWord[0];
  v[3] = kInfoWord[1];
  if (std::all_of(s.label.begin(), s.label.end(), [](std::uint8_t b) { return b == 0; }))
    std::memcpy(&v[4], kDefaultLabel, sizeof kDefaultLabel - 1);
  else
    std::copy(s.label.begin(), s.label.end(), v.begin() + 4);
  std::memcpy(&v[20], kHardware, 6);
  std::copy(c.state.serial.begin(), c.state.serial.end(), v.begin() + 26);
  PutBe32(v, 34, kCapacity - c.state.UsedBytes());
  return rep;
}

Reply CmdQueryCC(Ctx& c, const Request& r) {
  if (!NoData(r)) return Status(sw::kBadLength);
  auto cc = CustomerCodeForSeed(c.state.customer_seed);
  return Reply{{cc.begin(), cc.end()}, sw::kOk, false};
}

// Bytes: 0-3 capacity (BE32), 4-11 the block of command 0x30.
Reply CmdQueryCD(Ctx& c, const Request& r) {
  if (!NoData(r)) return Status(sw::kBadLength);
  Reply rep;
  rep.data.assign(12, 0);
  PutBe32(rep.data, 0, kCapacity);
  std::copy(c.state.settings.block30.begin(), c.state.settings.block30.end(), rep.data.begin() + 4);
  return rep;
}

// Bytes: 0-7 serial, 8-11 customer code, 12-15 user tries left and limit,
// developer tries left and limit, 16 the 0xE7 value, 17 1 when a root exists.
Reply CmdQueryC5(Ctx& c, const Request& r) {
  if (!NoData(r)) return Status(sw::kBadLength);
  Reply rep;
  auto& v = rep.data;
  v.assign(36, 0);
  std::copy(c.state.serial.begin(), c.state.serial.end(), v.begin());
  auto cc = CustomerCodeForSeed(c.state.customer_seed);
  std::copy(cc.begin(), cc.end(), v.begin() + 8);
  v[12] = c.state.user.remaining;
  v[13] = c.state.user.try_limit;
  v[14] = c.state.dev.remaining;
  v[15] = c.state.dev.try_limit;
  v[16] = c.state.settings.e7;
  v[17] = c.state.root ? 1 : 0;
  return rep;
}

// The length field is big-endian here: bytes 4 and 5 = n high, n low.
Reply CmdCustomerSeed(Ctx& c, const Request& r) {
  const std::size_t n =
      static_cast<std::size_t>((r.length_field & 0xFF) << 8 | r.length_field >> 8);
  if (r.p1 != 0 || r.p2 != 0) return Status(sw::kBadP1P2);
  if (n == 0 || n > 256 || r.data.size() != n) return Status(sw::kBadLength);
  if (!c.session.dev_verified) return Status(sw::kDevPinNotVerified);
  c.state.customer_seed.assign(r.data.begin(), r.data.end());
  return Changed();
}

Reply CmdMode(Ctx& c, const Request& r) {
  if (!NoData(r)) return Status(sw::kBadLength);
  if (r.p1 < 1 || r.p1 > 3 || (r.p1 != 3 && r.p2 != 0)) return Status(sw::kBadP1P2);
  c.state.settings.mode = r.p1;
  c.state.settings.mode_param = r.p2;
  return Changed();
}

// The label shown in device information bytes 4-19.
Reply CmdShortData(Ctx& c, const Request& r) {
  if (r.p1 != 0 || r.p2 != 0) return Status(sw::kBadP1P2);
  if (r.data.empty() || r.data.size() > 16 || r.length_field != r.data.size())
    return Status(sw::kBadLength);
  if (!c.session.dev_verified) return Status(sw::kDevPinNotVerified);
  c.state.settings.label.fill(0);
  std::copy(r.data.begin(), r.data.end(), c.state.settings.label.begin());
  return Changed();
}

// Back to a fresh token's settings.
Reply CmdResetSettings(Ctx& c, const Request& r) {
  if (r.p1 != 0 || r.p2 != 0) return Status(sw::kBadP1P2);
  if (!NoData(r)) return Status(sw::kBadLength);
  c.state.settings = Settings{};
  return Changed();
}

Reply CmdSetE7(Ctx& c, const Request& r) {
  if (r.p2 != 0) return Status(sw::kBadP1P2);
  if (!NoData(r)) return Status(sw::kBadLength);
  c.state.settings.e7 = r.p1;
  return Changed();
}

// Eight data bytes although the length field reads 00 00.
Reply CmdSet30(Ctx& c, const Request& r) {
  if (r.p1 != 0 || r.p2 != 0) return Status(sw::kBadP1P2);
  if (r.data.size() != 8) return Status(sw::kBadLength);
  std::copy(r.data.begin(), r.data.end(), c.state.settings.block30.begin());
  return Changed();
}

}  // namespace kr460sim
