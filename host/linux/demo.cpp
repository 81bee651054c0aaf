#include "host/linux/demo.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "component/text.h"
#include "crypto/wipe.h"
#include "host/demo_session.h"
#include "host/linux/demo_simulator.h"
#include "host/linux/module_resolver.h"
#include "host/linux/paths.h"
#include "kr460/kr460app.h"

namespace kr460::host {
namespace {

namespace fs = std::filesystem;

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

// A private temporary tree, removed at the end.
struct Scratch {
  fs::path root;
  ~Scratch() {
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
};

class Demo {
 public:
  // No signal may reach the simulator once it is being stopped.
  ~Demo() { g_simulator = -1; }
  int Run();

 private:
  bool Setup(std::string *why);
  // The simulator's OpenSSL check of the token's signature.
  bool SignatureVerifies(const Value &pub, const std::string &data, const Value &sig,
                         std::string *why);

  Scratch scratch_;
  std::string sim_program_;
  DemoToken token_;
  std::array<uint8_t, 8> serial_{};
  SimServer server_;
  std::unique_ptr<ModuleResolver> resolver_;
  ControlClass *issuer_ = nullptr, *app_ = nullptr;
};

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
  token_.user_pin = RandomText(8);
  token_.dev_pin = RandomText(24);
  token_.tdes_key = RandomText(16);
  if (token_.user_pin.empty() || token_.dev_pin.empty() || token_.tdes_key.empty() ||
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
  token_.serial = serial;
  const uint8_t *cc = kFreshCustomerCode;
  const uint8_t shown[4] = {cc[3], cc[2], cc[1], cc[0]};  // most significant byte first
  token_.customer_code = component::HexForm(shown, 4);
  std::string said;
  if (!RunSimCommand(sim_program_,
                     {"create", "--store", store.string(), kTokenName, "--serial", serial,
                      "--user-pin-file", "/dev/fd/3", "--dev-pin-file", "/dev/fd/4"},
                     {&token_.user_pin, &token_.dev_pin}, &said) ||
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
  app_ = resolver_->Resolve(KR460APP_VERSION_INDEPENDENT_PROGID, why);
  if (!app_) return false;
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

int Demo::Run() {
  std::string why;
  if (!Setup(&why)) {
    if (!g_stop_signal) std::fprintf(stderr, "kr460: demo: %s\n", why.c_str());
    return 1;
  }
  DemoSession session(issuer_, app_, token_,
                      {"OpenSSL: the signature verifies under the exported key",
                       [this](const Value &pub, const std::string &data, const Value &sig,
                              std::string *why) { return SignatureVerifies(pub, data, sig, why); }},
                      &g_stop_signal);
  bool ok = session.Run();
  for (std::string *secret : {&token_.user_pin, &token_.dev_pin, &token_.tdes_key})
    SecureWipe(secret->data(), secret->size());
  g_simulator = -1;
  server_.Stop();
  if (ok) {
    std::printf("demo: all %d steps gave what they should\n", session.steps());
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
