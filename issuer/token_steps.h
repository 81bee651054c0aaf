// What InitKR460 and ResetPIN do to one token once a scan has put it into a
// record: open it, select its root, have it accept the developer PIN, then
// the method's own steps (the eight loads, or the erase and the new root),
// and close it on every path after a successful open.
//
// The control runs these on its one record after making sure that exactly
// one token is present; `kr460 issue --each` runs them on every attached
// token at once, one thread per token, each on a record of its own. Nothing
// here touches state shared between tokens.
#pragma once
#include <cstdint>

#include "issuer/issuing_folder.h"
#include "platform/checked_folder.h"
#include "kr460/automation.h"
#include "kr460/kr460.h"

namespace kr460::issuer {

enum class TokenStep : uint8_t {
  kOpen,    // the open and the root selection
  kVerify,  // the developer PIN: the token is open, the record's serial filled
  kLoad,    // one of the eight loads
  kErase,   // the erase of the file system
  kRoot,    // the new root directory
};

// Who hears of one token's steps. Every call comes on the thread that runs
// the steps, before it goes on.
struct TokenSinks {
  void *user = nullptr;
  // The two messages (UTF-8); the steps go on when it returns. Null: they
  // are written to standard error.
  KRMessageCallback message = nullptr;
  // Before each step; file_id, index (1-based) and total name the load for
  // kLoad and are null and 0 otherwise. May be null.
  void (*step)(void *user, TokenStep step, const char *file_id, uint32_t index,
               uint32_t total) = nullptr;
  // After each load: identifier, bytes loaded, index (1-based), total. May be
  // null.
  KRProgressCallback progress = nullptr;
};

// The status codes are the methods' (issuer/codes.h): -3 the open or the
// root, -4 DevPIN null or not convertible, -11 not 24 bytes (after the
// message), -5 refused, then -17, -13, -6 for the loads, or -15, -16 for the
// reset. `folder` is the open issuing folder the files are read from (each
// checked as it is opened: a file that is missing, empty or refused fails
// its load with -13); null is the folder of the module that holds this code,
// opened and checked after the PIN check (-17 when it cannot be had or is
// refused). The converted PIN is wiped before the method's own steps run.
int32_t IssueOnToken(KRContext *token, const char *dev_pin, const platform::CheckedFolder *folder,
                     const TokenSinks &sinks);
int32_t ResetOnToken(KRContext *token, const char *dev_pin, const TokenSinks &sinks);

// The load list: on-token identifier and disk file name of each of the eight
// loads, in order.
inline constexpr uint32_t kIssuingLoads = 8;
const char *IssuingFileId(uint32_t i);
const char *IssuingFileName(uint32_t i);

}  // namespace kr460::issuer
