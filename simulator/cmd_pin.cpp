// PIN verification (0x20) and change (0x24). A wrong PIN costs one try and
// ends that PIN's verified state; a PIN with no tries left is locked.
#include "simulator/commands.h"

namespace kr460sim {

namespace {

struct PinSlot {
  PinRecord* rec;
  bool* verified;
  std::size_t len;
};

Reply Check(PinSlot s, const std::uint8_t* pin) {
  if (s.rec->remaining == 0) {
    *s.verified = false;
    return Status(sw::kPinLocked);
  }
  if (!PinMatches(*s.rec, pin, s.len)) {
    --s.rec->remaining;
    *s.verified = false;
    Reply r = Status(static_cast<std::uint16_t>(sw::kWrongPinBase | s.rec->remaining));
    r.changed = true;
    return r;
  }
  Reply r;
  r.changed = s.rec->remaining != s.rec->try_limit;
  s.rec->remaining = s.rec->try_limit;
  *s.verified = true;
  return r;
}

}  // namespace

Reply CmdVerifyPin(Ctx& c, const Request& r) {
  if (r.p2 != 0 || r.p1 > 1) return Status(sw::kBadP1P2);
  PinSlot s = r.p1 == 0 ? PinSlot{&c.state.user, &c.session.user_verified, 8}
                        : PinSlot{&c.state.dev, &c.session.dev_verified, 24};
  if (r.data.size() != s.len || r.length_field != s.len) return Status(sw::kBadLength);
  return Check(s, r.data.data());
}

// Data: len, old PIN, len, new PIN, try count (0xFF: the default limit).
Reply CmdChangePin(Ctx& c, const Request& r) {
  if (r.p2 != 0 || (r.p1 != 3 && r.p1 != 1)) return Status(sw::kBadP1P2);
  PinSlot s = r.p1 == 3 ? PinSlot{&c.state.user, &c.session.user_verified, 8}
                        : PinSlot{&c.state.dev, &c.session.dev_verified, 24};
  const std::size_t want = 2 * s.len + 3;
  if (r.data.size() != want || r.length_field != want) return Status(sw::kBadLength);
  const std::uint8_t* d = r.data.data();
  if (d[0] != s.len || d[1 + s.len] != s.len) return Status(sw::kBadData);
  std::uint8_t tries = d[want - 1];
  if (tries == 0xFF) tries = kDefaultTryLimit;
  if (tries == 0 || tries > kMaxTryLimit) return Status(sw::kBadData);
  Reply rep = Check(s, d + 1);
  if (rep.sw != sw::kOk) return rep;
  std::vector<std::uint8_t> pin(d + 2 + s.len, d + 2 + 2 * s.len);
  *s.rec = MakePinRecord(pin, tries, c.state.pin_hash_rounds);
  Wipe(pin.data(), pin.size());
  rep.changed = true;
  return rep;
}

}  // namespace kr460sim
