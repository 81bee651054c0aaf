/*
 * Tells an issued token from a blank one by asking it about each issuing file in turn, then words
 * the refusal. RefusalText reads the detail by state: identifiers for kIssued, an error text
 * otherwise.
 */
#include "host/issued_probe.h"

#include <cstdlib>

#include "component/scope_exit.h"
#include "host/hex_code.h"
#include "issuer/token_steps.h"

namespace kr460::host {

IssuedState ProbeIssued(KRContext *token, std::string *detail) {
  detail->clear();
  if (KROpenToken(token) != KR_OK) {
    *detail = KRGetLastOpenError();
    return IssuedState::kOpenFailed;
  }
  // Set up only once the open has succeeded, so each later return closes the token and a failed
  // open does not.
  component::ScopeExit close([&] { KRCloseToken(token); });
  // This failure leaves the detail empty, which is why RefusalText checks for that before adding a
  // colon.
  if (KRSelectPath(token, "\\") != KR_OK) return IssuedState::kOpenFailed;
  bool found = false;
  for (uint32_t i = 0; i < issuer::kIssuingLoads; ++i) {
    const char *id = issuer::IssuingFileId(i);
    // Base 16 without a prefix: an identifier "0015" would become 21, not 15.
    const uint16_t number = static_cast<uint16_t>(std::strtoul(id, nullptr, 16));
    uint8_t description[3] = {};
    const uint32_t rc = KRGetFileInfo(token, number, description);
    if (rc == KR_ERR_FILE_NOT_FOUND) continue;
    if (rc != KR_OK) {
      // Neither there nor missing: never taken for a blank token.
      *detail = "asking for file " + std::string(id) + " gave " + HexCode(rc);
      return IssuedState::kUnknown;
    }
    if (found) detail->push_back(' ');
    detail->append(id);
    found = true;
  }
  return found ? IssuedState::kIssued : IssuedState::kBlank;
}

std::string RefusalText(IssuedState state, const std::string &detail) {
  switch (state) {
    case IssuedState::kIssued:
      return "already issued (it holds " + detail +
             "): not issued again without --reissue, which would overwrite its data file and "
             "triple-DES key";
    case IssuedState::kUnknown:
      return "whether it is already issued could not be told (" + detail +
             "): not issued without --reissue";
    default:
      return "the token could not be opened to tell whether it is already issued" +
             (detail.empty() ? std::string() : ": " + detail);
  }
}

}  // namespace kr460::host
