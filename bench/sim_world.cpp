#include "bench/sim_world.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "kr460/kr460.h"
#include "tests/support/issue_token.h"

namespace fs = std::filesystem;

namespace kr460::bench {
namespace {

std::string &Root() {
  static std::string root;
  return root;
}

void RemoveRoot() {
  std::error_code ec;
  if (!Root().empty()) fs::remove_all(Root(), ec);
}

std::vector<uint8_t> Bytes(const char *s) { return {s, s + std::char_traits<char>::length(s)}; }

// Issues the one token as an issuing station would.
void IssueToken(const fs::path &files) {
  if (testsupport::IssueToken(0, files, kDevPin).rc != KR_OK)
    throw std::runtime_error("cannot issue the simulated token");
}

IssuerModule LoadIssuer([[maybe_unused]] const fs::path &folder) {
  IssuerModule m;
#ifdef KR460_ISSUER_MODULE
  const fs::path copy = folder / "libkr460issuer.so.1";
  std::error_code ec;
  fs::copy_file(KR460_ISSUER_MODULE, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) return m;
  void *h = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);  // kept for the process's life
  if (h == nullptr) return m;
  m.create = reinterpret_cast<decltype(m.create)>(dlsym(h, "KeyIssuer_Create"));
  m.release = reinterpret_cast<decltype(m.release)>(dlsym(h, "KeyIssuer_Release"));
  m.init = reinterpret_cast<decltype(m.init)>(dlsym(h, "KeyIssuer_InitKR460"));
  m.reset = reinterpret_cast<decltype(m.reset)>(dlsym(h, "KeyIssuer_ResetPIN"));
  if (!m.create || !m.release || !m.init || !m.reset) m = IssuerModule{};
#endif
  return m;
}

}  // namespace

void UsePrivateSimSettings() {
  // In memory where the system offers it: the simulator makes each change of
  // a token's state durable (fsync of the file and of its folder), and the
  // disk is neither the host's cost nor the wire's.
  std::error_code ec;
  const bool shm = fs::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK | X_OK) == 0;
  std::string name = shm ? "/dev/shm/kr460-bench-XXXXXX" : "/tmp/kr460-bench-XXXXXX";
  char *tmpl = name.data();
  if (mkdtemp(tmpl) == nullptr) {
    std::perror("kr460_bench: mkdtemp");
    std::exit(1);
  }
  Root() = tmpl;
  std::atexit(RemoveRoot);
  std::ofstream(Root() + "/kr460.conf").close();
  setenv("KR460_CONFIG", (Root() + "/kr460.conf").c_str(), 1);
  setenv("KR460_BACKENDS", "sim", 1);
  setenv("KR460_SIM_DIR", (Root() + "/sim").c_str(), 1);
  setenv("KR460_REGISTRY", (Root() + "/registry").c_str(), 1);
  setenv("KR460_TIMEOUT_MS", "5000", 1);
  setenv("KR460_CODEPAGE", "UTF-8", 1);
  // The simulator's family key is the default; a key meant for real tokens
  // would not fit it.
  unsetenv("KR460_FAMILY_KEY_MODULUS");
  unsetenv("KR460_FAMILY_KEY_EXPONENT");
  unsetenv("KR460_DEV_PIN_FILE");
}

const std::string &PrivateRoot() { return Root(); }

SimWorld &SimWorld::Get() {
  static std::unique_ptr<SimWorld> world(new SimWorld());
  return *world;
}

SimWorld::SimWorld() {
  const std::string root = Root();
  if (root.empty()) throw std::runtime_error("private settings not in place");
  sim_dir_ = root + "/sim";
  relay_dir_ = root + "/relay";
  fs::create_directories(root + "/store");
  fs::create_directories(relay_dir_);
  fs::create_directories(root + "/issuing");

  paced_dir_ = root + "/sim-paced";
  fs::create_directories(root + "/store-paced");

  kr460sim::TokenSpec token;
  token.name = kTokenName;
  token.serial = {0x4B, 0x52, 0x34, 0x36, 0x30, 0x00, 0x00, 0x01};
  token.user_pin = Bytes(kUserPin);
  token.dev_pin = Bytes(kDevPin);
  token.pin_hash_rounds = 100;  // the benchmarks measure host and transport, not the store's deliberate PIN hash cost
  kr460sim::CreateToken(root + "/store", token);
  kr460sim::CreateToken(root + "/store-paced", token);
  kr460sim::WriteIssuingFiles(root + "/issuing");
  server_ = std::make_unique<kr460sim::Server>(root + "/store", sim_dir_);
  kr460sim::ServerOptions paced;
  paced.pace = kr460sim::Pace::kUsbFs;
  paced_server_ = std::make_unique<kr460sim::Server>(root + "/store-paced", paced_dir_, paced);
  relay_ = std::make_unique<ReportRelay>(sim_dir_, relay_dir_, std::vector<std::string>{kTokenName});
  RoutePaced();
  IssueToken(root + "/issuing");
  Route(false);
  IssueToken(root + "/issuing");
  issuer_ = LoadIssuer(root + "/issuing");
}

SimWorld::~SimWorld() {
  Route(false);
  relay_.reset();
  server_.reset();
  paced_server_.reset();
}

void SimWorld::Route(bool through_relay) {
  setenv("KR460_SIM_DIR", (through_relay ? relay_dir_ : sim_dir_).c_str(), 1);
}

void SimWorld::RoutePaced() { setenv("KR460_SIM_DIR", paced_dir_.c_str(), 1); }

}  // namespace kr460::bench
