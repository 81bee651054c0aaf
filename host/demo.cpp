#include "host/demo.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "component/text.h"
#include "crypto/wipe.h"
#include "host/demo_simulator.h"
#include "host/module_resolver.h"
#include "host/paths.h"

namespace kr460::host {
namespace {

namespace fs = std::filesystem;

constexpr const char *kMask = "********";
constexpr const char *kTokenName = "demo";
// What a token made without a customer seed answers to 0xCC: the first four
// bytes of SHA-256 of nothing.
constexpr uint8_t kFreshCustomerCode[4] = {0xE3, 0xB0, 0xC4, 0x42};

// A signal that asked the demo to stop, and the simulator it stops at once
// so that the call in progress ends.
volatile sig_atomic_t g_stop_signal = 0;
std::atomic<pid_t> g_simulator{-1};

void OnStopSignal(int sig) {
  g_stop_signal = sig;
  const pid_t sim = g_simulator.load();
  if (sim > 0) kill(sim, SIGTERM);
}

bool RandomBytes(uint8_t *out, size_t n) {
  while (n > 0) {
    const ssize_t got = getrandom(out, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// A random text of n letters and digits (PINs and the triple-DES key).
std::string RandomText(size_t n) {
  static const char kChars[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  std::vector<uint8_t> raw(n);
  if (!RandomBytes(raw.data(), n)) return {};
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = kChars[raw[i] % (sizeof kChars - 1)];
  SecureWipe(raw.data(), raw.size());
  return s;
}

bool WriteFile(const fs::path &path, const std::string &data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  return static_cast<bool>(out.flush());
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
  // No signal may reach the simulator once it is being stopped.
  ~Demo() { g_simulator = -1; }
  int Run();

 private:
  // Calls one method and checks its outcome; prints one transcript line.
  bool Call(ControlClass *cls, Instance *obj, const char *label, const std::string &method,
            std::vector<Value> args, std::vector<size_t> secret, int32_t want_hr, Check check,
            Value *out = nullptr);
  bool Setup(std::string *why);
  bool Session();
  bool Note(bool ok, const std::string &what, const std::string &why);
  // The simulator's OpenSSL check of the token's signature.
  bool SignatureVerifies(const Value &pub, const std::string &data, const Value &sig,
                         std::string *why);

  Scratch scratch_;
  std::string sim_program_;
  std::string user_pin_, dev_pin_, tdes_key_;
  std::array<uint8_t, 8> serial_{};
  SimServer server_;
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
  if (g_stop_signal) return false;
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
  for (const fs::path &d : {store, registry}) fs::create_directories(d, ec);
  // The sim directory is used only as a real directory of its own user,
  // closed to others.
  if (mkdir(sim.c_str(), 0700) != 0) {
    *why = "cannot make " + sim.string() + ": " + std::strerror(errno);
    return false;
  }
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

  sim_program_ = FindSimProgram(why);
  if (sim_program_.empty()) return false;
  user_pin_ = RandomText(8);
  dev_pin_ = RandomText(24);
  tdes_key_ = RandomText(16);
  if (user_pin_.empty() || dev_pin_.empty() || tdes_key_.empty() ||
      !RandomBytes(serial_.data(), serial_.size())) {
    *why = "no random numbers";
    return false;
  }
  std::string issuer_module = FindModule("issuer", {"libkr460issuer.so.1", "libkr460issuer.so"});
  if (issuer_module.empty()) {
    *why = "the KeyIssuer module (libkr460issuer.so.1) is neither built beside kr460 nor installed";
    return false;
  }
  // The token, its issuing files and the server, each by the simulator's
  // own command; the PINs reach it through pipes.
  const std::string serial = component::HexForm(serial_.data(), serial_.size());
  std::string said;
  if (!RunSimCommand(sim_program_,
                     {"create", "--store", store.string(), kTokenName, "--serial", serial,
                      "--user-pin-file", "/dev/fd/3", "--dev-pin-file", "/dev/fd/4"},
                     {&user_pin_, &dev_pin_}, &said) ||
      !RunSimCommand(sim_program_, {"issuing-files", issuing.string()}, {}, &said)) {
    *why = "the simulator (" + sim_program_ + "): " + said;
    return false;
  }
  if (!server_.Start(sim_program_, store.string(), sim.string(),
                     (sim / (std::string(kTokenName) + ".sock")).string(),
                     (scratch_.root / "kr460-sim.log").string(), &g_stop_signal, why))
    return false;
  g_simulator = server_.pid();
  if (g_stop_signal) return false;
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
  std::printf("simulated token \"%s\", serial %s, in %s\n", kTokenName, serial.c_str(),
              scratch_.root.c_str());
  return true;
}

bool Demo::SignatureVerifies(const Value &pub, const std::string &data, const Value &sig,
                             std::string *why) {
  const fs::path modulus = scratch_.root / "modulus.b64",
                 signature = scratch_.root / "signature.b64",
                 signed_data = scratch_.root / "signed.txt";
  if (!WriteFile(modulus, pub.text) || !WriteFile(signature, sig.text) ||
      !WriteFile(signed_data, data)) {
    *why = "cannot write the key, signature and data into " + scratch_.root.string();
    return false;
  }
  const bool ok = RunSimCommand(sim_program_,
                                {"verify-signature", "--modulus", modulus.string(), "--signature",
                                 signature.string(), "--data", signed_data.string()},
                                {}, why);
  const std::string prefix = "kr460-sim: ";
  if (why->rfind(prefix, 0) == 0) why->erase(0, prefix.size());
  return ok;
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
  const uint8_t *cc = kFreshCustomerCode;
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
    ok = Note(SignatureVerifies(pub, data, sig, &err),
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
    if (!g_stop_signal) std::fprintf(stderr, "kr460: demo: %s\n", why.c_str());
    return 1;
  }
  bool ok = Session();
  SecureWipe(user_pin_.data(), user_pin_.size());
  SecureWipe(dev_pin_.data(), dev_pin_.size());
  SecureWipe(tdes_key_.data(), tdes_key_.size());
  g_simulator = -1;
  server_.Stop();
  if (ok) {
    std::printf("demo: all %d steps gave what they should\n", steps_);
    return 0;
  }
  if (!g_stop_signal)
    std::fprintf(stderr, "kr460: demo: a step did not give what it should (see above)\n");
  return 1;
}

}  // namespace

int RunDemo() {
  // A stop asked for by a signal ends the session, then the simulator and
  // the temporary folder go as after any other ending.
  struct sigaction on_stop {};
  on_stop.sa_handler = OnStopSignal;
  sigemptyset(&on_stop.sa_mask);
  on_stop.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &on_stop, nullptr);
  int rc;
  {
    Demo demo;
    rc = demo.Run();
  }
  if (const int sig = g_stop_signal) {
    std::fflush(stdout);
    std::fprintf(stderr, "kr460: demo: stopped (%s)\n", strsignal(sig));
    signal(sig, SIG_DFL);
    raise(sig);
  }
  return rc;
}

}  // namespace kr460::host
