// Issuing (or resetting) every attached token at once: one scan, then one
// worker thread per token, each running the initialization control's steps
// (issuer/token_steps.h) on a record of its own through the library. The
// tokens share nothing but the device table, whose entries each worker only
// touches for its own token; a token that fails does not stop the others.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "issuer/issuing_folder.h"
#include "issuer/token_steps.h"
#include "kr460/kr460.h"
#include "platform/checked_folder.h"
#include "platform/device_backend.h"

namespace kr460::host {

enum class BatchJob { kIssue, kReset };

// What became of one token.
struct TokenOutcome {
  std::string path;                   // the interface's device path
  std::string serial;                 // 16 hex digits; empty when the token was not opened
  int32_t code = 0;                   // the method's status (issuer/codes.h): 0 done
  double seconds = 0;                 // the worker's time from the open to the close
  uint32_t files = 0;                 // loads done
  uint64_t bytes = 0;                 // bytes loaded
  std::vector<std::string> messages;  // the messages the steps showed, in order
  std::string problem;  // why the token could not be opened, when that is known; else ""
};

// Hears of each token's progress, `token` being its position in the scan.
// Calls for one token come one at a time from its worker; calls for
// different tokens come at the same time from different threads.
class BatchObserver {
 public:
  virtual ~BatchObserver() = default;
  // The token is open: its serial number.
  virtual void Opened(std::size_t token, const std::string &serial) = 0;
  // Before each step (TokenSinks::step).
  virtual void Step(std::size_t token, issuer::TokenStep step, const char *file_id, uint32_t index,
                    uint32_t total) = 0;
  // After each load (TokenSinks::progress).
  virtual void Loaded(std::size_t token, const char *file_id, uint32_t bytes, uint32_t index,
                      uint32_t total) = 0;
  // The token's steps are over.
  virtual void Finished(std::size_t token, const TokenOutcome &outcome) = 0;
};

// The tokens of one scan: every interface with the token's IDs that the scan
// saw, in listing order, with its device path; a record, zeroed and indexed,
// for each one the scan could open, and for each other one why not. A token
// the scan could not open is never left out: it fails in the batch.
struct BatchTokens {
  std::vector<KRContext> records;     // the tokens in the device table, in its order
  std::vector<std::string> paths;     // every token interface
  std::vector<std::string> unopened;  // per path: why it could not be opened; "" for a record
};

// Scans the attached tokens. False, with a reason, when the scan fails or
// finds no token interface at all.
bool ScanTokens(BatchTokens *tokens, std::string *error);

// Why a token interface could not be opened, in words: "held by another
// program", "access denied: ...".
std::string UnopenedText(platform::OpenResult probe, const std::string &refused);

// Runs the job on every scanned token, one thread each, and waits for all
// of them; a token the scan could not open fails at once with the open's
// code (-3) and its reason. `dev_pin` (UTF-8) is only read; `folder` is
// where the issuing files lie (unused for a reset). The outcomes are in the
// order of the paths. Unless `reissue` is set, a token that is already
// issued is not issued again: it fails with kRefusedIssued and the reason
// (host/issued_probe.h) before any PIN is sent to it.
std::vector<TokenOutcome> RunBatch(BatchJob job, BatchTokens *tokens, const char *dev_pin,
                                   const platform::CheckedFolder *folder, BatchObserver *observer,
                                   bool reissue = false);

}  // namespace kr460::host
