// Whether a token is already issued, told without a PIN and without
// changing anything on it: `kr460 issue` refuses such a token unless given
// --reissue, since issuing it again overwrites the customer's data file and
// triple-DES key with the issuing set's.
//
// The probe opens the token, makes its root directory current (as the
// issuing itself does first) and asks the token for the description of each
// of the eight files the issuing puts there (KRGetFileInfo: the token's
// read-only file-information command, which needs no PIN), then closes it.
// Nothing is written, created, run or verified.
#pragma once
#include <cstdint>
#include <string>

#include "kr460/kr460.h"

namespace kr460::host {

// The status with which the host refuses an issued token: outside the
// range of the control's own codes (issuer/codes.h).
inline constexpr int32_t kRefusedIssued = -100;

enum class IssuedState {
  kBlank,       // none of the eight files is on the token
  kIssued,      // at least one of them is (a complete or a broken issue)
  kOpenFailed,  // the token could not be opened, or its root not selected
  kUnknown,     // the token answered the question with something else
};

// `token` is a record a scan filled; it is closed again on return (except
// when the open fails). `detail` gets the identifiers found (kIssued) or
// what went wrong (kOpenFailed, kUnknown).
IssuedState ProbeIssued(KRContext *token, std::string *detail);

// The sentence of a refusal: why the token was not issued.
std::string RefusalText(IssuedState state, const std::string &detail);

}  // namespace kr460::host
