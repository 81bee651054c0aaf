/*
 * Plays the token's end of an exchange from memory. The constructor enciphers the answer into
 * ready wire reports; the handle then leads the host's calls to Write, Read and Flush. After
 * Learn, the writes of the next exchange are recorded and deciphered until the first Read, and
 * later writes are only compared with that recording. Flush rewinds both cursors, so an exchange
 * has to begin with it.
 */
#include "bench/loopback_peer.h"

#include <openssl/des.h>

#include <cstring>

namespace kr460::bench {
namespace {

using platform::DeviceHandle;
using platform::IoResult;
using platform::kReportLength;

constexpr size_t kChunkMax = 58;

// The token's direction of one 8-byte block: DES decryption under `key`.
void TokenBlock(const uint8_t in[8], uint8_t out[8], const uint8_t key[8]) {
  DES_cblock k, i, o;
  std::memcpy(k, key, 8);
  std::memcpy(i, in, 8);
  DES_key_schedule ks;
  // Chain keys are XOR results of arbitrary parity, which a checking key setup could reject.
  DES_set_key_unchecked(&k, &ks);
  DES_ecb_encrypt(&i, &o, &ks, DES_DECRYPT);
  std::memcpy(out, o, 8);
}

// Report body (bytes 1..64) in the token's direction; the chain key of block
// i + 1 is wire block i XOR the session key, in both directions.
void TokenBody(const uint8_t *in, uint8_t *out, const uint8_t key[8], bool out_is_wire) {
  uint8_t chain[8];
  std::memcpy(chain, key, 8);
  for (int b = 0; b < 8; ++b) {
    TokenBlock(in + 8 * b, out + 8 * b, chain);
    const uint8_t *wire = (out_is_wire ? out : in) + 8 * b;
    for (int j = 0; j < 8; ++j) chain[j] = static_cast<uint8_t>(wire[j] ^ key[j]);
  }
}

}  // namespace

LoopbackPeer::LoopbackPeer(const uint8_t session_key[8], const uint8_t *answer,
                           size_t answer_length) {
  std::memcpy(key_, session_key, 8);
  static const platform::Backend backend = {
      "loopback",           nullptr, nullptr, nullptr, &LoopbackPeer::Write, &LoopbackPeer::Read,
      &LoopbackPeer::Flush, nullptr, nullptr};
  // The callbacks find the peer through this pointer, so the object has to stay where it was
  // built.
  handle_ = DeviceHandle{&backend, -1, this};
  // An answer of 130 bytes becomes chunks of 58, 58 and 14 at offsets 0, 58 and 116; a full chunk
  // fills bytes 7 to 64.
  for (size_t offset = 0; offset < answer_length; offset += kChunkMax) {
    const size_t chunk = answer_length - offset < kChunkMax ? answer_length - offset : kChunkMax;
    uint8_t plain[kReportLength] = {};
    plain[1] = static_cast<uint8_t>(answer_length >> 8);
    plain[2] = static_cast<uint8_t>(answer_length);
    plain[3] = static_cast<uint8_t>(offset >> 8);
    plain[4] = static_cast<uint8_t>(offset);
    plain[6] = static_cast<uint8_t>(chunk);
    std::memcpy(plain + 7, answer + offset, chunk);
    Report wire = {};
    TokenBody(plain + 1, wire.bytes + 1, key_, true);
    in_.push_back(wire);
  }
}

void LoopbackPeer::Learn(const uint8_t *command, size_t command_length) {
  learning_ = true;
  out_.clear();
  expected_.assign(command, command + command_length);
  heard_.assign(command_length, 0);
}

bool LoopbackPeer::Learned() const {
  // The division rounds up: a command of 130 bytes needs (130 + 57) / 58 = 3 reports.
  return in_step_ && !out_.empty() && heard_ == expected_ &&
         out_.size() == (expected_.size() + kChunkMax - 1) / kChunkMax;
}

IoResult LoopbackPeer::Write(DeviceHandle *h, const uint8_t *report, uint32_t) {
  auto *peer = static_cast<LoopbackPeer *>(h->impl);
  if (peer->learning_) {
    Report wire;
    std::memcpy(wire.bytes, report, kReportLength);
    peer->out_.push_back(wire);
    uint8_t plain[kReportLength] = {};
    TokenBody(report + 1, plain + 1, peer->key_, false);
    const size_t total = size_t{plain[1]} << 8 | plain[2];
    const size_t offset = size_t{plain[3]} << 8 | plain[4];
    const size_t chunk = plain[6];
    // These bounds guard the copy below: heard_ holds exactly the expected length, and plain has
    // room for 58 data bytes.
    if (total != peer->expected_.size() || offset + chunk > total || chunk > kChunkMax)
      peer->in_step_ = false;
    else
      std::memcpy(peer->heard_.data() + offset, plain + 7, chunk);
    return IoResult::kOk;
  }
  // A mismatch still returns kOk and shows only in in_step_, which nothing sets back to true.
  if (peer->next_out_ >= peer->out_.size() ||
      std::memcmp(peer->out_[peer->next_out_].bytes, report, kReportLength) != 0)
    peer->in_step_ = false;
  ++peer->next_out_;
  return IoResult::kOk;
}

IoResult LoopbackPeer::Read(DeviceHandle *h, uint8_t *report, uint32_t) {
  auto *peer = static_cast<LoopbackPeer *>(h->impl);
  peer->learning_ = false;  // the command is complete once the answer is asked for
  if (peer->next_in_ >= peer->in_.size()) {
    peer->in_step_ = false;
    return IoResult::kTimeout;
  }
  std::memcpy(report, peer->in_[peer->next_in_++].bytes, kReportLength);
  return IoResult::kOk;
}

bool LoopbackPeer::Flush(DeviceHandle *h) {
  auto *peer = static_cast<LoopbackPeer *>(h->impl);
  peer->next_out_ = 0;
  peer->next_in_ = 0;
  return true;
}

void LoopbackPeer::RunPeerOnly() {
  Flush(&handle_);
  // The learning exchange must have reached its Read by now: while learning_ is set, Write appends
  // to out_, the vector this loop walks.
  for (const Report &r : out_) Write(&handle_, r.bytes, 0);
  for (size_t i = 0; i < in_.size(); ++i) Read(&handle_, scratch_, 0);
}

}  // namespace kr460::bench
