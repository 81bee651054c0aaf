/*
 * Runs a fixed series of calls on two controls and prints each as a transcript line marked ok or
 * FAILED. Walk holds the series, Call invokes one method and judges its HRESULT and then its
 * result through a Check, and Note counts and prints the outcome. The order matters: the token is
 * issued before the session, the PINs are presented before data and keys are used, and results
 * such as ciphertext feed later calls. A failed session step skips the rest of the session but
 * still leads to the close and the reset.
 */
#include "host/demo_session.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace kr460::host {
namespace {

using Check = std::function<bool(const Value &, std::string *)>;

// Its fixed length keeps the transcript from showing how long a secret is.
constexpr const char *kMask = "********";

// Line breaks become spaces one for one, so a value stays on one line and its length is unchanged.
// Up to 40 characters are shown whole; a signature of 176 is cut to its first 32, followed by
// "(176 chars)".
std::string Short(const std::string &s) {
  std::string flat;
  for (char c : s) flat += (c == '\r') ? ' ' : (c == '\n') ? ' ' : c;
  std::string q = "\"";
  if (flat.size() <= 40) return q.append(flat).append("\"");
  q.append(flat, 0, 32).append("...\" (").append(std::to_string(s.size())).append(" chars)");
  return q;
}

std::string Show(const Value &v, bool secret) {
  if (secret) return kMask;
  switch (v.kind) {
    case Value::Kind::kInt:
      return std::to_string(v.number);
    case Value::Kind::kString:
      return Short(v.text);
    case Value::Kind::kNull:
      break;
  }
  return "null";
}

// Like the other factories below, returns a closure that holds its expected value by copy and
// writes why only on a mismatch.
Check Is(int64_t want) {
  return [want](const Value &v, std::string *why) {
    if (v.kind == Value::Kind::kInt && v.number == want) return true;
    *why = "expected " + std::to_string(want);
    return false;
  };
}

Check IsText(std::string want) {
  return [want](const Value &v, std::string *why) {
    if (v.kind == Value::Kind::kString && v.text == want) return true;
    *why = "expected " + Short(want);
    return false;
  };
}

Check TextOfLength(size_t n) {
  return [n](const Value &v, std::string *why) {
    if (v.kind == Value::Kind::kString && v.text.size() == n) return true;
    *why = "expected a text of " + std::to_string(n) + " characters";
    return false;
  };
}

// `want`, or where it is "" any text of `digits` upper-case hex digits.
Check IsTextOrHex(const std::string &want, size_t digits) {
  // An empty want stands for a value not known beforehand, for which only the form is checked;
  // lower-case digits fail.
  if (!want.empty()) return IsText(want);
  return [digits](const Value &v, std::string *why) {
    if (v.kind == Value::Kind::kString && v.text.size() == digits &&
        std::all_of(v.text.begin(), v.text.end(),
                    [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }))
      return true;
    *why = "expected " + std::to_string(digits) + " hex digits";
    return false;
  };
}

}  // namespace

DemoSession::DemoSession(ControlClass *issuer, ControlClass *app, const DemoToken &token,
                         DemoChecks checks, const volatile std::sig_atomic_t *stop)
    : issuer_(issuer), app_(app), token_(token), checks_(std::move(checks)), stop_(stop) {}

bool DemoSession::Note(bool ok, const std::string &what, const std::string &why) {
  // Failed steps count too.
  ++steps_;
  std::printf("  %-58s %s\n", what.c_str(), ok ? "ok" : ("FAILED: " + why).c_str());
  return ok;
}

bool DemoSession::Call(ControlClass *cls, Instance *obj, const char *label,
                       const std::string &method, std::vector<Value> args,
                       std::vector<size_t> secret, int32_t want_hr, const Check &check,
                       Value *out) {
  const KRMethodInfo *m = FindMethod(cls->methods(), method);
  // The line is put together before the call, because the arguments are wiped right after it.
  std::string line = std::string(label) + "." + method + "(";
  for (size_t i = 0; i < args.size(); ++i) {
    bool hide = std::find(secret.begin(), secret.end(), i) != secret.end();
    line += (i ? ", " : "") + Show(args[i], hide);
  }
  line += ")";
  // A requested stop ends the step before anything is invoked, and without Note, so it is neither
  // printed nor counted as a failure.
  if (stop_ != nullptr && *stop_) return false;
  if (!m) return Note(false, line, "no such method");
  Value ret;
  int32_t hr = obj->Invoke(*m, args, &ret);
  // args is this call's own copy, so wiping it leaves the caller's PINs intact for later steps.
  for (Value &a : args) WipeValue(&a);
  line += " -> " + std::to_string(hr) + ", " + Show(ret, false);
  std::string why;
  bool ok = hr == want_hr;
  if (!ok) why = "HRESULT " + std::to_string(hr) + ", expected " + std::to_string(want_hr);
  // The result is judged only when the HRESULT was the expected one; an empty check accepts any
  // result.
  if (ok && check) ok = check(ret, &why);
  if (out) *out = ret;
  return Note(ok, line, why);
}

bool DemoSession::Run() {
  // The progress sink captures this session, so the sinks are emptied again before Run returns;
  // otherwise the class could call into a session that is gone.
  issuer_->SetSinks([](const std::string &text) { std::printf("  message: %s\n", text.c_str()); },
                    [this](const std::string &id, uint32_t, uint32_t) { loads_.push_back(id); });
  std::string why;
  std::unique_ptr<Instance> issuer = issuer_->Create(&why);
  // Not attempted when the issuer failed, so why still holds the first reason.
  std::unique_ptr<Instance> app = issuer ? app_->Create(&why) : nullptr;
  const bool ok =
      issuer && app ? Walk(issuer.get(), app.get()) : Note(false, "create the controls", why);
  issuer_->SetSinks({}, {});
  return ok;
}

bool DemoSession::Walk(Instance *k, Instance *a) {
  const char *K = "KeyIssuer", *A = "KR460App";
  auto T = [](const std::string &s) { return Value::Text(s); };
  auto I = [](int64_t n) { return Value::Int(n); };
  const DemoToken &t = token_;

  std::printf("issuing:\n");
  // After the arguments come the indexes of those to mask, the expected HRESULT and the check:
  // here argument 0 is hidden and both HRESULT and result must be 0.
  if (!Call(issuer_, k, K, "InitKR460", {T(t.dev_pin)}, {0}, 0, Is(0))) return false;
  if (checks_.loads_reported) {
    std::string loaded;
    for (const std::string &id : loads_) loaded += " " + id;
    if (!Note(loads_.size() == 8, "  loaded" + loaded, "expected eight loads")) return false;
  }

  std::printf("session:\n");
  // The text has 25 characters. Write is given a length of 26, ReadData asks for 100 and must
  // return exactly the 25, and Sign is given 25.
  const std::string data = "Hello from the kr460 demo";
  Value pub, sig, enc;
  // The && chain stops at the first failing step. enc is used twice: TDESDecrypt takes the first
  // ciphertext before RSAEncrypt replaces it.
  bool ok = Call(app_, a, A, "Enum", {}, {}, 0, Is(1)) &&
            Call(app_, a, A, "Open", {}, {}, 0, Is(0)) &&
            Call(app_, a, A, "GetSN", {}, {}, 0, IsTextOrHex(t.serial, 16)) &&
            Call(app_, a, A, "GetCustomerName", {}, {}, 0, IsTextOrHex(t.customer_code, 8)) &&
            Call(app_, a, A, "VerifyPIN", {I(0), T(t.user_pin)}, {1}, 0, Is(0)) &&
            Call(app_, a, A, "VerifyPIN", {I(1), T(t.dev_pin)}, {1}, 0, Is(0)) &&
            Call(app_, a, A, "Write", {I(0), I(static_cast<int64_t>(data.size() + 1)), T(data)}, {},
                 0, Is(0)) &&
            Call(app_, a, A, "ReadData", {I(0), I(100)}, {}, 0, IsText(data)) &&
            Call(app_, a, A, "SetTDESKey", {T(t.tdes_key)}, {0}, 0, Is(0)) &&
            Call(app_, a, A, "TDESEncrypt", {T(data)}, {}, 0, TextOfLength(256), &enc) &&
            Call(app_, a, A, "TDESDecrypt", {enc}, {}, 0, IsText(data)) &&
            Call(app_, a, A, "GenRSAKey", {}, {}, 0, Is(0)) &&
            Call(app_, a, A, "ExportPubKey", {T(t.user_pin)}, {0}, 0, TextOfLength(176), &pub) &&
            Call(app_, a, A, "RSAEncrypt", {T("abc")}, {}, 0, TextOfLength(256), &enc) &&
            Call(app_, a, A, "RSADecrypt", {enc}, {}, 0, IsText("abc")) &&
            Call(app_, a, A, "Sign", {T(data), I(static_cast<int64_t>(data.size()))}, {}, 0,
                 TextOfLength(176), &sig);
  if (ok) {
    std::string err;
    // Note takes err by reference, so it sees what the signature check wrote there.
    ok = Note(checks_.signature(pub, data, sig, &err), checks_.signature_label, err);
  }
  // Close and reset whatever happened before, so that the token ends blank.
  bool closed = Call(app_, a, A, "Close", {}, {}, 0, Is(0));
  std::printf("reset:\n");
  // Kept in a variable of its own, so that a failed Close does not skip the reset. After a stop
  // request both calls return false without reaching the token.
  bool reset = Call(issuer_, k, K, "ResetPIN", {T(t.dev_pin)}, {0}, 0, Is(0));
  return ok && closed && reset;
}

}  // namespace kr460::host
