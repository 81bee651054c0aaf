// A recording fake token behind a device backend. It speaks the token's side
// of the report channel with OpenSSL's DES (decryption, with the chain rule),
// never with the host's own cipher code, answers the session-key request with
// a block made with the simulation family's private key, and answers every
// other command from a script or from its defaults.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kr460/kr460.h"
#include "platform/device_backend.h"

namespace kr460::testing {

using Report = std::array<uint8_t, platform::kReportLength>;
using Bytes = std::vector<uint8_t>;

// One command as the token received it.
struct Command {
  Bytes message;              // the reassembled message (header and data)
  uint32_t send_length = 0;   // the total length of its reports
  std::vector<Report> plain;  // its reports as deciphered
  std::vector<Report> wire;   // its reports as they travelled
  bool clear = false;         // sent without enciphering
};

// How the token answers one command: a response (data and status word), cut
// into well-formed reports; or reports given whole (plain, before the token
// enciphers them); or nothing at all.
struct Reply {
  Bytes response;
  std::vector<Report> reports;
  bool silent = false;
};

Reply Ok(Bytes data = {});
Reply Status(uint8_t sw1, uint8_t sw2, Bytes data = {});

struct FakeDevice {
  std::string path;
  uint16_t vendor_id = 0x096E;
  uint16_t product_id = 0x0304;
  uint16_t feature_report_length = 65;
  platform::OpenResult probe = platform::OpenResult::kOk;
  bool present = true;  // false: opening fails (unplugged)
  bool listed = true;   // false: listings leave it out

  // Token state.
  std::array<uint8_t, 8> session_key{0x3A, 0x91, 0x5C, 0x07, 0xE2, 0x4F, 0x68, 0xB3};
  std::array<uint8_t, 8> key_in_use{};  // the key of the last session-key answer
  std::array<uint8_t, 38> info{};
  std::array<uint8_t, 4> cc{0x11, 0x22, 0x33, 0x44};
  bool out_of_range_key_block = false;      // answer the key request with n or above
  bool plain_key_block = false;             // answer it with the value itself (for a
                                            // configured key of exponent 1)
  std::deque<Reply> script;                 // answers taken first, in order
  std::map<uint8_t, Reply> by_instruction;  // then answers per instruction byte

  // Faults.
  bool flush_fails = false;
  bool write_fails = false;

  // What happened.
  std::vector<Command> commands;
  std::vector<uint32_t> time_limits;  // of every report write and read, in order
  std::deque<Report> pending;         // input reports waiting to be read
  int opens = 0;
  int closes = 0;

  // Partial message being received.
  Command partial;
  uint32_t partial_received = 0;
};

// Token-side cipher: wire -> plain for requests, plain -> wire for responses.
void TokenDecipherRequest(const uint8_t wire[64], uint8_t plain[64], const uint8_t key[8]);
void TokenEncipherResponse(const uint8_t plain[64], uint8_t wire[64], const uint8_t key[8]);

// A plain report: total length, chunk offset, chunk length and up to 58
// chunk bytes.
Report MakeReport(uint32_t total, uint32_t offset, uint32_t chunk, const uint8_t *bytes);
// Cuts a response into well-formed plain reports.
std::vector<Report> ResponseReports(const Bytes &response);

// The backend ("fake:" paths) and its devices, in listing order.
const platform::Backend &FakeBackend();
std::vector<std::unique_ptr<FakeDevice>> &FakeDevices();
FakeDevice &AddFakeDevice(std::string path = {});

}  // namespace kr460::testing
