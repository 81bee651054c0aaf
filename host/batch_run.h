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

// The tokens of one scan: a record for each, zeroed and indexed, and its
// device path.
struct BatchTokens {
  std::vector<KRContext> records;
  std::vector<std::string> paths;
};

// Scans the attached tokens. False, with a reason, when the scan fails or
// finds none.
bool ScanTokens(BatchTokens *tokens, std::string *error);

// Runs the job on every scanned token, one thread each, and waits for all
// of them. `dev_pin` (UTF-8) is only read; `folder` is where the issuing
// files lie (unused for a reset). The outcomes are in scan order.
std::vector<TokenOutcome> RunBatch(BatchJob job, BatchTokens *tokens, const char *dev_pin,
                                   const issuer::IssuingFolder *folder, BatchObserver *observer);

}  // namespace kr460::host
