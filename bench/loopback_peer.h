// An in-memory token for KRExchange that answers at once. Its side of the
// report cipher is the token's (DES decryption under the chain keys, with
// OpenSSL), done ahead of time wherever the reports are known: the answer's
// reports are enciphered when the peer is made, and the command's reports
// are deciphered and checked once, then only compared byte for byte.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/device_backend.h"

namespace kr460::bench {

class LoopbackPeer {
 public:
  // `answer` is the whole response: data and the two status bytes.
  LoopbackPeer(const uint8_t session_key[8], const uint8_t *answer, size_t answer_length);

  // The handle to give KRExchange.
  platform::DeviceHandle *handle() { return &handle_; }

  // Learns the command's wire reports from the next exchange, deciphering
  // them as the token does; Learned() then says whether they came out as
  // `command`. Later exchanges must send the same reports.
  void Learn(const uint8_t *command, size_t command_length);
  bool Learned() const;

  // False once any report differed from the learnt ones or any read found
  // no report left.
  bool in_step() const { return in_step_; }

  size_t out_reports() const { return out_.size(); }
  size_t in_reports() const { return in_.size(); }

  // The peer's own share of one exchange: the flush, the writes of the
  // learnt reports and the reads of the answer, without KRExchange.
  void RunPeerOnly();

 private:
  struct Report {
    uint8_t bytes[platform::kReportLength];
  };
  static platform::IoResult Write(platform::DeviceHandle *h, const uint8_t *report, uint32_t);
  static platform::IoResult Read(platform::DeviceHandle *h, uint8_t *report, uint32_t);
  static bool Flush(platform::DeviceHandle *h);

  uint8_t key_[8];
  std::vector<Report> in_;   // the answer's wire reports
  std::vector<Report> out_;  // the command's wire reports, once learnt
  std::vector<uint8_t> expected_, heard_;
  bool learning_ = false;
  bool in_step_ = true;
  size_t next_out_ = 0;
  size_t next_in_ = 0;
  uint8_t scratch_[platform::kReportLength] = {};
  platform::DeviceHandle handle_;
};

}  // namespace kr460::bench
