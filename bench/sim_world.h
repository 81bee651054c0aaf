// The private simulated world of the end-to-end benchmarks: the settings
// point at a private sim dir only, one issued token is served by the
// simulator on its own thread in this process (and a twin of it by a second
// simulator paced like a full-speed USB device), and a copy of the issuing
// control sits in a folder beside the simulator's issuing files.
#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "bench/report_relay.h"
#include "kr460/keyissuer.h"
#include "simulator/sim_harness.h"
#include "tests/support/hidraw_world.h"
#include "tests/support/sim_world.h"

namespace kr460::bench {

inline constexpr char kTokenName[] = "t0";
using testsupport::kDevPin;
using testsupport::kUserPin;

// Points every setting at a private simulated world (tests/support: empty
// configuration, backend `sim` only, a sim dir of its own), so that nothing
// this process runs can reach a real token. Call first thing in main; the
// folder goes at exit.
void UsePrivateSimSettings();

// The private folder those settings point into.
std::filesystem::path PrivateRoot();

// The issuing control's plain interface, loaded from the copy beside the
// issuing files (its issuing folder is the folder of the module itself).
struct IssuerModule {
  decltype(&KeyIssuer_Create) create = nullptr;
  decltype(&KeyIssuer_Release) release = nullptr;
  decltype(&KeyIssuer_InitKR460) init = nullptr;
  decltype(&KeyIssuer_ResetPIN) reset = nullptr;
};

class SimWorld {
 public:
  // Made on first use; throws std::runtime_error when it cannot be.
  static SimWorld &Get();
  ~SimWorld();

  kr460sim::Server &server() { return *server_; }
  kr460sim::Server &paced_server() { return *paced_server_; }

  // Sends the library (and the controls, at their next scan) to the
  // simulator through the counting relay, or straight to it.
  void Route(bool through_relay);
  // Sends them to the paced simulator's twin of the token.
  void RoutePaced();
  // Sends them to the unpaced simulator's token as a hidraw node of the
  // hidraw world (backend `hid` only); false, with why, where this process
  // is not in that world.
  bool RouteHid(std::string *why);
  ReportRelay &relay() { return *relay_; }

  // Null members when the issuing control was not built or cannot be loaded.
  const IssuerModule &issuer() const { return issuer_; }

 private:
  SimWorld();

  std::string sim_dir_, relay_dir_, paced_dir_;
  kr460sim::Server *server_ = nullptr;  // the private world's
  std::unique_ptr<kr460sim::Server> paced_server_;
  std::unique_ptr<ReportRelay> relay_;
  std::unique_ptr<testsupport::HidrawWorld> hid_;
  IssuerModule issuer_;
};

}  // namespace kr460::bench
