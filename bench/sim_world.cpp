#include "bench/sim_world.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

#include "kr460/kr460.h"
#include "tests/support/issue_token.h"
#include "tests/support/sim_world.h"

namespace fs = std::filesystem;

namespace kr460::bench {
namespace {

// The private world, made first thing in main and gone at exit.
std::unique_ptr<testsupport::SimWorld> &World() {
  static std::unique_ptr<testsupport::SimWorld> world;
  return world;
}

void RemoveWorld() { World().reset(); }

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
  try {
    World() = std::make_unique<testsupport::SimWorld>(
        testsupport::WorldOptions{.name = "kr460-bench", .in_memory = true});
  } catch (const std::exception &e) {
    std::fprintf(stderr, "kr460_bench: %s\n", e.what());
    std::exit(1);
  }
  std::atexit(RemoveWorld);
}

fs::path PrivateRoot() { return World() ? World()->root() : fs::path(); }

SimWorld &SimWorld::Get() {
  static std::unique_ptr<SimWorld> world(new SimWorld());
  return *world;
}

SimWorld::SimWorld() {
  if (!World()) throw std::runtime_error("private settings not in place");
  testsupport::SimWorld &w = *World();
  sim_dir_ = w.sim_dir().string();
  relay_dir_ = (w.root() / "relay").string();
  fs::create_directories(relay_dir_);

  kr460sim::TokenSpec token = testsupport::SimWorld::Token(kTokenName, 0x01);
  token.serial = {0x4B, 0x52, 0x34, 0x36, 0x30, 0x00, 0x00, 0x01};
  token.pin_hash_rounds =
      100;  // the benchmarks measure host and transport, not the store's deliberate PIN hash cost
  w.CreateToken(token);
  server_ = &w.Serve();
  // The paced twin: the same token in a store and sim dir of its own.
  const fs::path paced_store = w.root() / "store-paced";
  paced_dir_ = (w.root() / "sim-paced").string();
  fs::create_directories(paced_store);
  kr460sim::CreateToken(paced_store, token);
  kr460sim::ServerOptions paced;
  paced.pace = kr460sim::Pace::kUsbFs;
  paced_server_ = std::make_unique<kr460sim::Server>(paced_store, paced_dir_, paced);
  relay_ =
      std::make_unique<ReportRelay>(sim_dir_, relay_dir_, std::vector<std::string>{kTokenName});
  RoutePaced();
  IssueToken(w.files());
  Route(false);
  IssueToken(w.files());
  issuer_ = LoadIssuer(w.files());
}

SimWorld::~SimWorld() {
  Route(false);
  hid_.reset();
  relay_.reset();
  paced_server_.reset();
}

void SimWorld::Route(bool through_relay) {
  setenv("KR460_BACKENDS", "sim", 1);
  setenv("KR460_SIM_DIR", (through_relay ? relay_dir_ : sim_dir_).c_str(), 1);
}

void SimWorld::RoutePaced() {
  setenv("KR460_BACKENDS", "sim", 1);
  setenv("KR460_SIM_DIR", paced_dir_.c_str(), 1);
}

bool SimWorld::RouteHid(std::string *why) {
  *why = testsupport::HidrawWorldUnavailable();
  if (!why->empty()) return false;
  if (!hid_) hid_ = std::make_unique<testsupport::HidrawWorld>(sim_dir_);
  setenv("KR460_BACKENDS", "hid", 1);
  return true;
}

}  // namespace kr460::bench
