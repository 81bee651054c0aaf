/*
 * Turns the initialization control's numeric results into fixed English phrases through a single
 * switch that keeps no state.
 */
#include "host/issuer_codes.h"

namespace kr460::host {

// Codes without a case of their own, such as -2 or even 0, get the default phrase, so a caller
// should ask only once it knows the call failed.
std::string IssuerCodeText(int64_t code) {
  switch (code) {
    case -1:
      return "the token scan failed";
    case -3:
      return "the token could not be opened, or its root directory not selected";
    case -4:
      return "the developer PIN is missing or cannot be converted";
    case -5:
      return "the token refused the developer PIN";
    case -6:
      return "writing an issuing file onto the token failed";
    case -11:
      return "the developer PIN is not 24 bytes long";
    case -12:
      return "exactly one token must be plugged in";
    case -13:
      return "an issuing file is missing or empty";
    case -15:
      return "the token could not erase its file system";
    case -16:
      return "the token could not create its new root directory";
    case -17:
      return "the module's own folder cannot be used for the issuing files";
    default:
      return "the control failed";
  }
}

}  // namespace kr460::host
