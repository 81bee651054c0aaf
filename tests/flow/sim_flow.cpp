#include "tests/flow/sim_flow.h"

namespace kr460::testing {

void SimFlow::CreateToken(const std::string &name, uint8_t serial_byte) {
  kr460sim::TokenSpec token = testsupport::SimWorld::Token(name, serial_byte);
  token.serial.fill(serial_byte);
  token.user_pin = kUserPin;
  token.dev_pin = kDevPin;
  world_.CreateToken(token);
}

std::string SimFlow::DevicePath(const std::string &name) const {
  return "sim:" + sim_dir_ + "/" + name + ".sock";
}

uint32_t SimFlow::Scan(std::vector<KRContext> *contexts) {
  uint32_t count = 0;
  const uint32_t first = KREnumTokens(nullptr, &count);
  contexts->assign(count, KRContext{});
  if (first != KR_ERR_BUFFER_TOO_SMALL) return first;
  return KREnumTokens(contexts->data(), &count);
}

KRContext SimFlow::OpenFirst() {
  std::vector<KRContext> found;
  EXPECT_EQ(Scan(&found), KR_OK);
  if (found.empty()) {
    ADD_FAILURE() << "no token found";
    return KRContext{};
  }
  EXPECT_EQ(KROpenToken(&found[0]), KR_OK);
  return found[0];
}

}  // namespace kr460::testing
