#include "tests/flow/sim_flow.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "tests/flow/fault_names.h"
#include "tests/support/exchange_wait.h"

namespace kr460::testing {

void SimFlow::CreateToken(const std::string &name, uint8_t serial_byte) {
  kr460sim::TokenSpec token = testsupport::SimWorld::Token(name, serial_byte);
  token.serial.fill(serial_byte);
  token.user_pin = kUserPin;
  token.dev_pin = kDevPin;
  world_.CreateToken(token);
}

void SimFlow::Offer(const std::vector<FlowPose> &poses) {
  if (!world_.serving()) Serve();
  // A token that an earlier case unplugged comes back here, so a case starts with every stored
  // token plugged.
  for (const std::string &t : kr460sim::ListTokens(world_.store()))
    if (!server().IsPlugged(t)) server().Plug(t);
  for (const FlowPose &p : poses) {
    server().Pose({p.name, p.vendor_id, p.product_id, p.feature, p.status});
    posed_.push_back(p.name);
  }
}

void SimFlow::Withdraw() {
  for (const std::string &p : posed_) server().RemovePose(p);
  for (const std::string &b : broken_) std::filesystem::remove(b);
  posed_.clear();
  broken_.clear();
}

// A "*.sock" that is no socket.
void SimFlow::PutBrokenInterface(const std::string &name) {
  broken_.push_back(sim_dir_ + "/" + name + ".sock");
  std::ofstream(broken_.back()) << "x";
}

void SimFlow::Setting(const char *variable, const std::string &value) {
  setenv(variable, value.c_str(), 1);
}

void SimFlow::Inject(const std::string &name, const std::string &kind, unsigned param) {
  const auto k = FaultKinds().find(kind);
  // A fatal assertion leaves this method, not the test that called it.
  ASSERT_NE(k, FaultKinds().end()) << kind;
  server().InjectFault(name, {k->second, param});
}

std::string SimFlow::SessionKeyHex(const std::string &name) {
  const auto key = server().SessionKey(name);
  return Hex(key.data(), key.size());
}

FlowRequest SimFlow::FirstRequest(const std::string &name) {
  const auto requests = server().Requests(name);
  // Before the first request there is no element 0 to read, so the caller gets an empty
  // FlowRequest.
  if (requests.empty()) return {};
  return {requests[0].ins, Hex(requests[0].message.data(), requests[0].message.size())};
}

void SimFlow::AwaitAnswered(const std::string &name) {
  ASSERT_TRUE(testsupport::AwaitAnswered(server(), name)) << name << " still owes an answer";
}

uint32_t SimFlow::FreshCustomerCode() {
  const auto cc = kr460sim::CustomerCodeForSeed({});
  // Lowest byte first: 01 02 03 04 gives 0x04030201. Widening before the shift keeps a top byte of
  // 0x80 or more out of an int's sign bit.
  return uint32_t{cc[0]} | uint32_t{cc[1]} << 8 | uint32_t{cc[2]} << 16 | uint32_t{cc[3]} << 24;
}

std::string SimFlow::DevicePath(const std::string &name) const {
  return "sim:" + sim_dir_ + "/" + name + ".sock";
}

}  // namespace kr460::testing
