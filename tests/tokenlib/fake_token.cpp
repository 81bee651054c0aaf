#define OPENSSL_SUPPRESS_DEPRECATED
#include "tests/tokenlib/fake_token.h"

#include "platform/device_lock.h"

#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace kr460::testing {

namespace {

using platform::DeviceHandle;
using platform::InterfaceInfo;
using platform::IoResult;
using platform::OpenResult;

void DesDecrypt(const uint8_t in[8], uint8_t out[8], const uint8_t key[8]) {
  DES_cblock k;
  std::memcpy(k, key, 8);
  DES_key_schedule schedule;
  DES_set_key_unchecked(&k, &schedule);
  DES_cblock i;
  DES_cblock o;
  std::memcpy(i, in, 8);
  DES_ecb_encrypt(&i, &o, &schedule, DES_DECRYPT);
  std::memcpy(out, o, 8);
}

// k_0 = K, k_{i+1} = wire block i XOR K, in both directions.
void ChainKey(uint8_t k[8], const uint8_t *wire_block, const uint8_t key[8]) {
  for (int j = 0; j < 8; ++j) k[j] = static_cast<uint8_t>(wire_block[j] ^ key[j]);
}

// in^d mod n with the simulation family's private key: the host's public
// operation turns it back into `in`.
Bytes FamilyPrivateOperation(const Bytes &in) {
  const std::string pem = std::string(KR460_SOURCE_DIR) + "/simulator/family_key.pem";
  FILE *f = std::fopen(pem.c_str(), "r");
  if (f == nullptr) throw std::runtime_error("cannot open " + pem);
  EVP_PKEY *pkey = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (pkey == nullptr) throw std::runtime_error("cannot read " + pem);
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  Bytes out(64);
  std::size_t out_len = out.size();
  const bool ok = ctx != nullptr && EVP_PKEY_decrypt_init(ctx) > 0 &&
                  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) > 0 &&
                  EVP_PKEY_decrypt(ctx, out.data(), &out_len, in.data(), in.size()) > 0;
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  if (!ok || out_len != 64) throw std::runtime_error("private key operation failed");
  return out;
}

Reply DefaultReply(FakeDevice *dev, const Command &cmd) {
  const uint8_t ins = cmd.message.size() > 1 ? cmd.message[1] : 0;
  if (ins == 0x47) {
    if (dev->out_of_range_key_block) return Ok(Bytes(64, 0xFF));
    Bytes value(64, 0x5A);
    std::memcpy(value.data(), dev->session_key.data(), 8);
    return Ok(dev->plain_key_block ? value : FamilyPrivateOperation(value));
  }
  if (ins == 0xCA) return Ok(Bytes(dev->info.begin(), dev->info.end()));
  if (ins == 0xCC) return Ok(Bytes(dev->cc.begin(), dev->cc.end()));
  return Ok();
}

void QueueReply(FakeDevice *dev, const Reply &reply, bool clear) {
  if (reply.silent) return;
  const std::vector<Report> plain =
      reply.reports.empty() ? ResponseReports(reply.response) : reply.reports;
  for (const Report &p : plain) {
    Report w = p;
    if (!clear) TokenEncipherResponse(p.data() + 1, w.data() + 1, dev->key_in_use.data());
    dev->pending.push_back(w);
  }
}

// A request report travels in clear only when it is the 0x47 request.
bool LooksClear(const uint8_t *r) {
  return r[1] == 0 && r[2] == 6 && r[3] == 0 && r[4] == 0 && r[6] == 6 && r[8] == 0x47;
}

FakeDevice *Dev(DeviceHandle *h) { return static_cast<FakeDevice *>(h->impl); }

bool OwnsPath(const char *path) { return std::strncmp(path, "fake:", 5) == 0; }

void List(const platform::Settings &, uint16_t, uint16_t, std::vector<InterfaceInfo> *out) {
  for (const auto &d : FakeDevices()) {
    if (!d->listed) continue;
    InterfaceInfo info;
    info.path = d->path;
    info.vendor_id = d->vendor_id;
    info.product_id = d->product_id;
    info.feature_report_length = d->feature_report_length;
    info.probe = d->probe;
    out->push_back(info);
  }
}

OpenResult Open(const platform::Settings &, const char *path, DeviceHandle *out) {
  for (const auto &d : FakeDevices()) {
    if (d->path != path) continue;
    if (!d->present) return OpenResult::kCannotOpen;
    ++d->opens;
    out->backend = &FakeBackend();
    out->impl = d.get();
    out->fd = 100;
    return OpenResult::kOk;
  }
  return OpenResult::kCannotOpen;
}

IoResult Write(DeviceHandle *h, const uint8_t report[platform::kReportLength],
               uint32_t timeout_ms) {
  FakeDevice *dev = Dev(h);
  dev->time_limits.push_back(timeout_ms);
  if (dev->write_fails) return IoResult::kError;
  Report wire;
  std::memcpy(wire.data(), report, wire.size());
  Report plain = wire;
  const bool clear = LooksClear(report);
  if (!clear) TokenDecipherRequest(wire.data() + 1, plain.data() + 1, dev->key_in_use.data());

  Command &cmd = dev->partial;
  const uint32_t total = (uint32_t{plain[1]} << 8) | plain[2];
  const uint32_t offset = (uint32_t{plain[3]} << 8) | plain[4];
  const uint32_t chunk = plain[6];
  if (cmd.message.size() < total) cmd.message.resize(total);
  if (offset + chunk <= cmd.message.size())
    std::memcpy(cmd.message.data() + offset, plain.data() + 7, chunk);
  cmd.send_length = total;
  cmd.clear = clear;
  cmd.plain.push_back(plain);
  cmd.wire.push_back(wire);
  dev->partial_received += chunk;
  if (dev->partial_received < total) return IoResult::kOk;

  Command done = std::move(dev->partial);
  dev->partial = Command{};
  dev->partial_received = 0;
  Reply reply;
  const uint8_t ins = done.message.size() > 1 ? done.message[1] : 0;
  if (!dev->script.empty()) {
    reply = dev->script.front();
    dev->script.pop_front();
  } else if (auto it = dev->by_instruction.find(ins); it != dev->by_instruction.end()) {
    reply = it->second;
  } else {
    reply = DefaultReply(dev, done);
  }
  QueueReply(dev, reply, done.clear);
  if (done.clear && !dev->out_of_range_key_block) dev->key_in_use = dev->session_key;
  dev->commands.push_back(std::move(done));
  return IoResult::kOk;
}

IoResult Read(DeviceHandle *h, uint8_t report[platform::kReportLength], uint32_t timeout_ms) {
  FakeDevice *dev = Dev(h);
  dev->time_limits.push_back(timeout_ms);
  if (dev->pending.empty()) return IoResult::kTimeout;
  std::memcpy(report, dev->pending.front().data(), platform::kReportLength);
  dev->pending.pop_front();
  return IoResult::kOk;
}

bool Flush(DeviceHandle *h) {
  FakeDevice *dev = Dev(h);
  if (dev->flush_fails) return false;
  dev->pending.clear();
  return true;
}

void Close(DeviceHandle *h) { ++Dev(h)->closes; }

// A lock of the fake's own: an anonymous file, since the fake lives in this
// process only.
bool OpenLock(const platform::Settings &, const char *, platform::DeviceLock *lock,
              std::string *why) {
  lock->fd = memfd_create("kr460-fake-lock", MFD_CLOEXEC);
  if (lock->fd < 0) *why = "memfd_create failed";
  return lock->fd >= 0;
}

const platform::Backend kFake = {"fake", OwnsPath, List, Open, Write, Read, Flush, Close, OpenLock};

}  // namespace

Reply Ok(Bytes data) { return Status(0x90, 0x00, std::move(data)); }

Reply Status(uint8_t sw1, uint8_t sw2, Bytes data) {
  Reply r;
  r.response = std::move(data);
  r.response.push_back(sw1);
  r.response.push_back(sw2);
  return r;
}

namespace {

// The token's side works with DES decryption in both directions; the chain
// takes the wire block: the input of a request, the output of a response.
void TokenCipher(const uint8_t in[64], uint8_t out[64], const uint8_t key[8], bool chain_output) {
  uint8_t k[8];
  std::memcpy(k, key, 8);
  for (int i = 0; i < 8; ++i) {
    DesDecrypt(in + 8 * i, out + 8 * i, k);
    ChainKey(k, (chain_output ? out : in) + 8 * i, key);
  }
}

}  // namespace

void TokenDecipherRequest(const uint8_t wire[64], uint8_t plain[64], const uint8_t key[8]) {
  TokenCipher(wire, plain, key, false);
}

void TokenEncipherResponse(const uint8_t plain[64], uint8_t wire[64], const uint8_t key[8]) {
  TokenCipher(plain, wire, key, true);
}

Report MakeReport(uint32_t total, uint32_t offset, uint32_t chunk, const uint8_t *bytes) {
  Report r{};
  r[1] = static_cast<uint8_t>(total >> 8);
  r[2] = static_cast<uint8_t>(total);
  r[3] = static_cast<uint8_t>(offset >> 8);
  r[4] = static_cast<uint8_t>(offset);
  r[6] = static_cast<uint8_t>(chunk);
  std::memcpy(r.data() + 7, bytes, std::min<uint32_t>(chunk, 58));
  return r;
}

std::vector<Report> ResponseReports(const Bytes &response) {
  std::vector<Report> out;
  const uint32_t total = static_cast<uint32_t>(response.size());
  uint32_t offset = 0;
  do {
    const uint32_t chunk = std::min<uint32_t>(58, total - offset);
    out.push_back(MakeReport(total, offset, chunk, response.data() + offset));
    offset += chunk;
  } while (offset < total);
  return out;
}

const platform::Backend &FakeBackend() { return kFake; }

std::vector<std::unique_ptr<FakeDevice>> &FakeDevices() {
  static std::vector<std::unique_ptr<FakeDevice>> devices;
  return devices;
}

FakeDevice &AddFakeDevice(std::string path) {
  auto &devices = FakeDevices();
  if (path.empty()) path = "fake:" + std::to_string(devices.size());
  devices.push_back(std::make_unique<FakeDevice>());
  devices.back()->path = std::move(path);
  return *devices.back();
}

}  // namespace kr460::testing
