#include "host/demo.h"

#include <openssl/rand.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "component/text.h"
#include "crypto/wipe.h"
#include "host/module_resolver.h"
#include "host/paths.h"
#include "host/signature_check.h"
#include "simulator/sim_harness.h"

namespace kr460::host {
namespace {

namespace fs = std::filesystem;

constexpr const char *kMask = "********";
constexpr const char *kTokenName = "demo";

// A random text of n letters and digits (PINs and the triple-DES key).
std::string RandomText(size_t n) {
  static const char kChars[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  std::vector<unsigned char> raw(n);
  if (RAND_bytes(raw.data(), static_cast<int>(n)) != 1) return {};
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = kChars[raw[i] % (sizeof kChars - 1)];
  SecureWipe(raw.data(), raw.size());
  return s;
}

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

// A private temporary tree, removed at the end.
struct Scratch {
  fs::path root;
  ~Scratch() {
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
};

using Check = std::function<bool(const Value &, std::string *)>;

class Demo {
 public:
  int Run();

 private:
  // Calls one method and checks its outcome; prints one transcript line.
  bool Call(ControlClass *cls, Instance *obj, const char *label, const std::string &method,
            std::vector<Value> args, std::vector<size_t> secret, int32_t want_hr, Check check,
            Value *out = nullptr);
  bool Setup(std::string *why);
  bool Session();
  bool Note(bool ok, const std::string &what, const std::string &why);

  Scratch scratch_;
  std::string user_pin_, dev_pin_, tdes_key_;
  std::array<uint8_t, 8> serial_{};
  std::unique_ptr<kr460sim::Server> server_;
  std::unique_ptr<ModuleResolver> resolver_;
  ControlClass *issuer_ = nullptr, *app_ = nullptr;
  std::vector<std::string> loads_;
  int steps_ = 0;
};

bool Demo::Note(bool ok, const std::string &what, const std::string &why) {
  ++steps_;
  std::printf("  %-58s %s\n", what.c_str(), ok ? "ok" : ("FAILED: " + why).c_str());
  return ok;
}

bool Demo::Call(ControlClass *cls, Instance *obj, const char *label, const std::string &method,
                std::vector<Value> args, std::vector<size_t> secret, int32_t want_hr, Check check,
                Value *out) {
  const KRMethodInfo *m = FindMethod(cls->methods(), method);
  std::string line = std::string(label) + "." + method + "(";
  for (size_t i = 0; i < args.size(); ++i) {
    bool hide = std::find(secret.begin(), secret.end(), i) != secret.end();
    line += (i ? ", " : "") + Show(args[i], hide);
  }
  line += ")";
  if (!m) return Note(false, line, "no such method");
  Value ret;
  int32_t hr = obj->Invoke(*m, args, &ret);
  for (Value &a : args) WipeValue(&a);
  line += " -> " + std::to_string(hr) + ", " + Show(ret, false);
  std::string why;
  bool ok = hr == want_hr;
  if (!ok) why = "HRESULT " + std::to_string(hr) + ", expected " + std::to_string(want_hr);
  if (ok && check) ok = check(ret, &why);
  if (out) *out = ret;
  return Note(ok, line, why);
}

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

bool Demo::Setup(std::string *why) {
  std::string base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  std::string templ = base + "/kr460-demo-XXXXXX";
  if (!mkdtemp(templ.data())) {
    *why = "cannot make a temporary folder in " + base;
    return false;
  }
  scratch_.root = templ;
  fs::path store = scratch_.root / "store", sim = scratch_.root / "sim",
           registry = scratch_.root / "registry", issuing = scratch_.root / "issuer",
           conf = scratch_.root / "kr460.conf";
  std::error_code ec;
  for (const fs::path &d : {store, registry, issuing}) fs::create_directories(d, ec);
  if (FILE *f = std::fopen(conf.c_str(), "w")) std::fclose(f);

  // This process sees only the simulated token: nothing the user has set
  // (a real token, a registry, a configuration file) takes part.
  setenv("KR460_BACKENDS", "sim", 1);
  setenv("KR460_SIM_DIR", sim.c_str(), 1);
  setenv("KR460_REGISTRY", registry.c_str(), 1);
  setenv("KR460_CONFIG", conf.c_str(), 1);
  setenv("KR460_CODEPAGE", "UTF-8", 1);
  unsetenv("KR460_DEV_PIN_FILE");
  unsetenv("KR460_FAMILY_KEY_MODULUS");
  unsetenv("KR460_FAMILY_KEY_EXPONENT");

  user_pin_ = RandomText(8);
  dev_pin_ = RandomText(24);
  tdes_key_ = RandomText(16);
  if (user_pin_.empty() || dev_pin_.empty() || tdes_key_.empty() ||
      RAND_bytes(serial_.data(), static_cast<int>(serial_.size())) != 1) {
    *why = "no random numbers";
    return false;
  }
  std::string issuer_module = FindModule("issuer", {"libkr460issuer.so.1", "libkr460issuer.so"});
  if (issuer_module.empty()) {
    *why = "the KeyIssuer module (libkr460issuer.so.1) is neither built beside kr460 nor installed";
    return false;
  }
  try {
    kr460sim::TokenSpec token;
    token.name = kTokenName;
    token.serial = serial_;
    token.user_pin.assign(user_pin_.begin(), user_pin_.end());
    token.dev_pin.assign(dev_pin_.begin(), dev_pin_.end());
    kr460sim::CreateToken(store, token);
    SecureWipe(token.user_pin.data(), token.user_pin.size());
    SecureWipe(token.dev_pin.data(), token.dev_pin.size());
    kr460sim::WriteIssuingFiles(issuing);
    server_ = std::make_unique<kr460sim::Server>(store, sim);
  } catch (const std::exception &e) {
    *why = std::string("the simulator: ") + e.what();
    return false;
  }
  // The control reads its issuing files from beside its own module: a copy
  // of the module goes next to the files.
  fs::path copy = issuing / fs::path(issuer_module).filename();
  fs::copy_file(issuer_module, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    *why = "cannot copy " + issuer_module + ": " + ec.message();
    return false;
  }
  resolver_ = std::make_unique<ModuleResolver>(std::vector<std::string>{registry.string()},
                                               DefaultBuiltins());
  issuer_ = resolver_->LoadModule(copy.string(), why);
  if (!issuer_) return false;
  app_ = resolver_->Resolve("KR460App.KR460", why);
  if (!app_) return false;
  issuer_->SetSinks([](const std::string &text) { std::printf("  message: %s\n", text.c_str()); },
                    [this](const std::string &id, uint32_t, uint32_t) { loads_.push_back(id); });
  std::string serial = component::HexForm(serial_.data(), serial_.size());
  std::printf("simulated token \"%s\", serial %s, in %s\n", kTokenName, serial.c_str(),
              scratch_.root.c_str());
  return true;
}

bool Demo::Session() {
  std::string why;
  std::unique_ptr<Instance> issuer = issuer_->Create(&why);
  std::unique_ptr<Instance> app = app_->Create(&why);
  if (!issuer || !app) return Note(false, "create the controls", why);
  Instance *k = issuer.get(), *a = app.get();
  const char *K = "KeyIssuer", *A = "KR460App";
  auto T = [](const std::string &s) { return Value::Text(s); };
  auto I = [](int64_t n) { return Value::Int(n); };

  std::printf("issuing:\n");
  if (!Call(issuer_, k, K, "InitKR460", {T(dev_pin_)}, {0}, 0, Is(0))) return false;
  std::string loaded;
  for (const std::string &id : loads_) loaded += " " + id;
  if (!Note(loads_.size() == 8, "  loaded" + loaded, "expected eight loads")) return false;

  std::printf("session:\n");
  std::array<uint8_t, 4> cc = kr460sim::CustomerCodeForSeed({});
  uint8_t shown[4] = {cc[3], cc[2], cc[1], cc[0]};  // most significant byte first
  const std::string data = "Hello from the kr460 demo";
  const std::string serial = component::HexForm(serial_.data(), serial_.size());
  Value pub, sig, enc;
  bool ok = Call(app_, a, A, "Enum", {}, {}, 0, Is(1)) &&
            Call(app_, a, A, "Open", {}, {}, 0, Is(0)) &&
            Call(app_, a, A, "GetSN", {}, {}, 0, IsText(serial)) &&
            Call(app_, a, A, "GetCustomerName", {}, {}, 0, IsText(component::HexForm(shown, 4))) &&
            Call(app_, a, A, "VerifyPIN", {I(0), T(user_pin_)}, {1}, 0, Is(0)) &&
            Call(app_, a, A, "VerifyPIN", {I(1), T(dev_pin_)}, {1}, 0, Is(0)) &&
            Call(app_, a, A, "Write", {I(0), I(static_cast<int64_t>(data.size() + 1)), T(data)}, {},
                 0, Is(0)) &&
            Call(app_, a, A, "ReadData", {I(0), I(100)}, {}, 0, IsText(data)) &&
            Call(app_, a, A, "SetTDESKey", {T(tdes_key_)}, {0}, 0, Is(0)) &&
            Call(app_, a, A, "TDESEncrypt", {T(data)}, {}, 0, TextOfLength(256), &enc) &&
            Call(app_, a, A, "TDESDecrypt", {enc}, {}, 0, IsText(data)) &&
            Call(app_, a, A, "GenRSAKey", {}, {}, 0, Is(0)) &&
            Call(app_, a, A, "ExportPubKey", {T(user_pin_)}, {0}, 0, TextOfLength(176), &pub) &&
            Call(app_, a, A, "RSAEncrypt", {T("abc")}, {}, 0, TextOfLength(256), &enc) &&
            Call(app_, a, A, "RSADecrypt", {enc}, {}, 0, IsText("abc")) &&
            Call(app_, a, A, "Sign", {T(data), I(static_cast<int64_t>(data.size()))}, {}, 0,
                 TextOfLength(176), &sig);
  if (ok) {
    std::string err;
    ok = Note(VerifyTokenSignature(pub.text, data, sig.text, &err),
              "OpenSSL: the signature verifies under the exported key", err);
  }
  // Close and reset whatever happened before, so that the token ends blank.
  bool closed = Call(app_, a, A, "Close", {}, {}, 0, Is(0));
  std::printf("reset:\n");
  bool reset = Call(issuer_, k, K, "ResetPIN", {T(dev_pin_)}, {0}, 0, Is(0));
  return ok && closed && reset;
}

int Demo::Run() {
  std::string why;
  if (!Setup(&why)) {
    std::fprintf(stderr, "kr460: demo: %s\n", why.c_str());
    return 1;
  }
  bool ok = Session();
  SecureWipe(user_pin_.data(), user_pin_.size());
  SecureWipe(dev_pin_.data(), dev_pin_.size());
  SecureWipe(tdes_key_.data(), tdes_key_.size());
  server_.reset();
  if (ok) {
    std::printf("demo: all %d steps gave what they should\n", steps_);
    return 0;
  }
  std::fprintf(stderr, "kr460: demo: a step did not give what it should (see above)\n");
  return 1;
}

}  // namespace

int RunDemo() {
  Demo demo;
  return demo.Run();
}

}  // namespace kr460::host
