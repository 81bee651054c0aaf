// The demo's walk, the same on every system: the initialization control
// issues the token, a script's typical session runs through the
// application control, then the token is reset, so that it ends as blank as
// it began. Every call is one transcript line on standard output, its
// secrets masked.
#pragma once
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "host/control.h"

namespace kr460::host {

// The token the demo walks and what it should answer.
struct DemoToken {
  std::string user_pin, dev_pin;  // the token's own
  std::string tdes_key;           // 16 characters, the session's triple-DES key
  std::string serial;             // GetSN's answer; "" takes any 16 hex digits
  std::string customer_code;      // GetCustomerName's answer; "" takes any 8 hex digits
};

// Checks `signature` (Sign's answer) over `data` under the key ExportPubKey
// gave: true, or false with a reason.
using SignatureCheck = std::function<bool(const Value &public_key, const std::string &data,
                                          const Value &signature, std::string *why)>;

// What the system's host can check besides the calls' answers.
struct DemoChecks {
  std::string signature_label;  // the signature check's transcript line
  SignatureCheck signature;
  bool loads_reported = true;  // the issuer reports each load (COM has no channel for it)
};

class DemoSession {
 public:
  // A non-zero `*stop` (a signal) ends the walk before the next call.
  DemoSession(ControlClass *issuer, ControlClass *app, const DemoToken &token, DemoChecks checks,
              const volatile std::sig_atomic_t *stop = nullptr);

  // True when every step gave what it should. The issuer's messages are
  // printed.
  bool Run();
  int steps() const { return steps_; }

 private:
  bool Call(ControlClass *cls, Instance *obj, const char *label, const std::string &method,
            std::vector<Value> args, std::vector<size_t> secret, int32_t want_hr,
            const std::function<bool(const Value &, std::string *)> &check, Value *out = nullptr);
  bool Note(bool ok, const std::string &what, const std::string &why);
  bool Walk(Instance *issuer, Instance *app);

  ControlClass *issuer_, *app_;
  const DemoToken &token_;
  DemoChecks checks_;
  const volatile std::sig_atomic_t *stop_;
  std::vector<std::string> loads_;
  int steps_ = 0;
};

}  // namespace kr460::host
