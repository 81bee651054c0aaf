#include "simulator/engine.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "simulator/pace.h"

namespace kr460sim {

namespace {

struct Command {
  std::uint8_t ins;
  Handler fn;
};

constexpr Command kCommands[] = {
    {0x20, CmdVerifyPin},  {0x24, CmdChangePin},     {0xA4, CmdSelect},       {0xE0, CmdCreateDir},
    {0xE1, CmdCreateFile}, {0xE4, CmdErase},         {0xD6, CmdUpdateFile},   {0xCE, CmdFileInfo},
    {0xCF, CmdRunProgram}, {0x46, CmdGenerateKeys},  {0xCA, CmdTokenInfo},    {0xCC, CmdQueryCC},
    {0xCD, CmdQueryCD},    {0xC5, CmdQueryC5},       {0xCB, CmdCustomerSeed}, {0x50, CmdMode},
    {0x25, CmdShortData},  {0xE3, CmdResetSettings}, {0xE7, CmdSetE7},        {0x30, CmdSet30},
};

std::size_t Be16(const std::uint8_t* p) { return static_cast<std::size_t>(p[0] << 8 | p[1]); }

// A report whose plain bytes open a clear session-key request: offset 0,
// class 0, instruction 0x47. Every other request travels enciphered.
bool LooksClear(const std::uint8_t* rep) {
  return rep[3] == 0 && rep[4] == 0 && rep[7] == 0 && rep[8] == kSessionKeyIns;
}

}  // namespace

Handler FindHandler(std::uint8_t ins) {
  const Command* cmd = std::find_if(std::begin(kCommands), std::end(kCommands),
                                    [&](const Command& c) { return c.ins == ins; });
  return cmd == std::end(kCommands) ? nullptr : cmd->fn;
}

Block8 NewSessionKey() {
  // Below the top eight bytes of the family modulus, so that key || any 56
  // bytes is below the modulus; never zero.
  auto mod = Modulus(FamilyKey());
  Block8 k{};
  for (;;) {
    RandomBytes(k);
    bool zero = std::all_of(k.begin(), k.end(), [](std::uint8_t b) { return b == 0; });
    if (!zero && std::lexicographical_compare(k.begin(), k.end(), mod.begin(), mod.begin() + 8))
      return k;
  }
}

Engine::Engine(TokenState state, std::function<void(const TokenState&)> save,
               std::function<TokenState()> reload)
    : state_(std::move(state)), save_(std::move(save)), reload_(std::move(reload)) {
  session_.key = NewSessionKey();
  session_.cwd = state_.root.get();
}

Engine::~Engine() {
  ClearRequests();
  Wipe(msg_.data(), msg_.size());
  Wipe(session_.key.data(), session_.key.size());
}

void Engine::ClearRequests() {
  for (auto& r : log_) Wipe(r.message.data(), r.message.size());
  log_.clear();
}

bool Engine::TakeFault(FaultKind k, std::uint32_t* param) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->kind != k) continue;
    if (param) *param = it->param;
    if (--it->count == 0) faults_.erase(it);
    return true;
  }
  return false;
}

EngineOutput Engine::Feed(const std::uint8_t report[65]) {
  std::uint8_t plain[65];
  plain[0] = report[0];
  // A report at the expected position continues the current request; any
  // other report may open a new one (the host gave up on the previous).
  bool continues = false;
  if (received_ > 0) {
    if (clear_)
      std::memcpy(plain + 1, report + 1, 64);
    else
      TokenDecipherBody(report + 1, plain + 1, session_.key);
    continues = Be16(plain + 3) == received_ && Be16(plain + 1) == total_;
  }
  if (!continues) {
    ResetRequest();
    clear_ = LooksClear(report);
    if (clear_)
      std::memcpy(plain + 1, report + 1, 64);
    else
      TokenDecipherBody(report + 1, plain + 1, session_.key);
  }
  const std::size_t total = Be16(plain + 1);
  const std::size_t offset = Be16(plain + 3);
  const std::size_t len = plain[6];
  const bool clear = clear_;
  if (total < 6 || total > kMaxMessage || len == 0 || len > kMaxChunk || offset != received_ ||
      len > total - offset || (received_ > 0 && total != total_)) {
    ResetRequest();
    Wipe(plain, sizeof plain);
    EngineOutput out = Frame(Status(sw::kParameter), clear);
    out.complete = true;
    return out;
  }
  total_ = total;
  std::memcpy(msg_.data() + offset, plain + 7, len);
  received_ += len;
  Wipe(plain, sizeof plain);
  if (received_ < total_) return {};

  Request r;
  r.cla = msg_[0];
  r.ins = msg_[1];
  r.p1 = msg_[2];
  r.p2 = msg_[3];
  r.length_field = static_cast<std::uint16_t>(msg_[4] | msg_[5] << 8);
  r.data = std::span<const std::uint8_t>(msg_.data() + 6, total_ - 6);
  if (log_.size() == kLogLimit) {
    Wipe(log_.front().message.data(), log_.front().message.size());
    log_.pop_front();
  }
  log_.push_back({r.ins, std::vector<std::uint8_t>(
                             msg_.begin(), msg_.begin() + static_cast<std::ptrdiff_t>(total_))});
  ResetRequest();
  Reply rep = Execute(r);
  EngineOutput out = Frame(rep, clear);
  out.complete = true;
  out.ins = r.ins;
  out.work = TokenWorkTime(r.ins, r.data, rep.sw);
  Wipe(rep.data.data(), rep.data.size());
  return out;
}

Reply Engine::SessionKeyAnswer(const Request& r) {
  if (r.p1 != 'G' || r.p2 != 'K') return Status(sw::kBadP1P2);
  if (!r.data.empty() || r.length_field != 0) return Status(sw::kBadLength);
  Reply rep;
  if (TakeFault(FaultKind::kSessionBlockNotBelowModulus)) {
    rep.data.assign(64, 0xFF);
    return rep;
  }
  std::vector<std::uint8_t> block(64);
  std::copy(session_.key.begin(), session_.key.end(), block.begin());
  RandomBytes(std::span<std::uint8_t>(block).subspan(8));
  bool ok = RsaRawPrivate(FamilyKey(), block, rep.data);
  Wipe(block.data(), block.size());
  return ok ? rep : Status(sw::kFileSystem);
}

Reply Engine::Execute(const Request& r) {
  if (r.cla != 0) return Status(sw::kClassNotSupported);
  if (r.ins == kSessionKeyIns) return SessionKeyAnswer(r);
  const Handler fn = FindHandler(r.ins);
  if (fn == nullptr) return Status(sw::kUnknownIns);
  Ctx ctx{state_, session_};
  Reply rep = fn(ctx, r);
  if (rep.data.size() > kMaxResponseData) {
    Wipe(rep.data.data(), rep.data.size());
    return Status(sw::kBadLength);
  }
  if (rep.changed) {
    try {
      save_(state_);
    } catch (const std::exception&) {
      // Keep the token consistent with what is on disk.
      state_ = reload_();
      session_.cwd = state_.root.get();
      Wipe(rep.data.data(), rep.data.size());
      return Status(sw::kFileSystem);
    }
  }
  return rep;
}

EngineOutput Engine::Frame(const Reply& rep, bool clear) {
  EngineOutput out;
  if (TakeFault(FaultKind::kDropResponse)) return out;
  std::uint32_t p = 0;
  if (TakeFault(FaultKind::kDelayResponse, &p)) out.delay_ms = p;
  if (TakeFault(FaultKind::kUnplugMidExchange, &p)) {
    out.unplug = true;
    out.unplug_after = p;
  }
  const bool bad_offset = TakeFault(FaultKind::kChunkOffset1024);
  const bool bad_length = TakeFault(FaultKind::kChunkLengthOver58);
  const bool short_last = TakeFault(FaultKind::kShortLastChunk);

  std::array<std::uint8_t, kMaxResponseData + 2> msg{};
  const std::size_t total = rep.data.size() + 2;
  std::copy(rep.data.begin(), rep.data.end(), msg.begin());
  msg[total - 2] = static_cast<std::uint8_t>(rep.sw >> 8);
  msg[total - 1] = static_cast<std::uint8_t>(rep.sw);

  std::vector<std::pair<std::size_t, std::size_t>> chunks;
  for (std::size_t off = 0; off < total; off += kMaxChunk)
    chunks.emplace_back(off, std::min(kMaxChunk, total - off));
  if (short_last && chunks.back().second >= 2) {
    auto& last = chunks.back();
    --last.second;
    chunks.emplace_back(last.first + last.second, 1);
  }
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    auto [off, len] = chunks[i];
    std::uint8_t plain[65] = {};
    plain[1] = static_cast<std::uint8_t>(total >> 8);
    plain[2] = static_cast<std::uint8_t>(total);
    plain[3] = static_cast<std::uint8_t>(off >> 8);
    plain[4] = static_cast<std::uint8_t>(off);
    plain[6] = static_cast<std::uint8_t>(len);
    std::memcpy(plain + 7, msg.data() + off, len);
    if (i == 0 && bad_offset) {
      plain[3] = 0x04;
      plain[4] = 0x00;
    }
    if (i == 0 && bad_length) plain[6] = kMaxChunk + 1;
    Report wire{};
    if (clear)
      std::memcpy(wire.data() + 1, plain + 1, 64);
    else
      TokenEncipherBody(plain + 1, wire.data() + 1, session_.key);
    out.reports.push_back(wire);
    Wipe(plain, sizeof plain);
  }
  Wipe(msg.data(), msg.size());
  return out;
}

}  // namespace kr460sim
