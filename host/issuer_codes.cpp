/*
 * Turns a result code into a clause for a message through one switch, which covers the control's
 * status constants and the host's own refusal code. It keeps no state and returns a text for any
 * value.
 */
#include "host/issuer_codes.h"

#include "host/issued_probe.h"
#include "kr460/keyissuer.h"

namespace kr460::host {

std::string IssuerCodeText(int64_t code) {
  switch (code) {
    case KEYISSUER_STATUS_SCAN_FAILED:
      return "the token scan failed";
    case KEYISSUER_STATUS_OPEN_FAILED:
      return "the token could not be opened, or its root directory not selected";
    case KEYISSUER_STATUS_PIN_MISSING:
      return "the developer PIN is missing or cannot be converted";
    case KEYISSUER_STATUS_PIN_REFUSED:
      return "the token refused the developer PIN";
    case KEYISSUER_STATUS_LOAD_WRITE:
      return "writing an issuing file onto the token failed";
    case KEYISSUER_STATUS_PIN_LENGTH:
      return "the developer PIN is not 24 bytes long";
    case KEYISSUER_STATUS_NOT_ONE_TOKEN:
      return "exactly one token must be plugged in";
    case KEYISSUER_STATUS_LOAD_OPEN:
      return "an issuing file is missing or empty";
    case KEYISSUER_STATUS_ERASE_FAILED:
      return "the token could not erase its file system";
    case KEYISSUER_STATUS_ROOT_FAILED:
      return "the token could not create its new root directory";
    case KEYISSUER_STATUS_FOLDER_UNUSABLE:
      return "the module's own folder cannot be used for the issuing files";
    // Set by the host, not by the control. Its value, -100, must differ from the constants above,
    // or the duplicate case label would not compile.
    case kRefusedIssued:
      return "the token is already issued: not issued again without --reissue";
    // Codes without a case of their own end here, so the caller never gets an empty text.
    default:
      return "the control failed";
  }
}

}  // namespace kr460::host
