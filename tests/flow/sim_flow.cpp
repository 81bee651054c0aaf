#include "tests/flow/sim_flow.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>


namespace kr460::testing {

void SimFlow::SetUp() {
  store_ = dir_ / "store";
  sim_dir_ = dir_ / "sim";
  std::filesystem::create_directories(store_);
  const std::string conf = dir_ / "empty.conf";
  std::ofstream{conf};
  for (const char *v : {"KR460_FAMILY_KEY_MODULUS", "KR460_FAMILY_KEY_EXPONENT",
                        "KR460_DEV_PIN_FILE", "KR460_CODEPAGE", "KR460_REGISTRY"})
    unsetenv(v);
  setenv("KR460_CONFIG", conf.c_str(), 1);
  setenv("KR460_BACKENDS", "sim", 1);
  setenv("KR460_SIM_DIR", sim_dir_.c_str(), 1);
  setenv("KR460_TIMEOUT_MS", "5000", 1);
}

void SimFlow::TearDown() { server_.reset(); }

void SimFlow::CreateToken(const std::string &name, uint8_t serial_byte) {
  kr460sim::TokenSpec token;
  token.name = name;
  token.serial.fill(serial_byte);
  token.user_pin = kUserPin;
  token.dev_pin = kDevPin;
  kr460sim::CreateToken(store_, token);
}

void SimFlow::Serve() { server_ = std::make_unique<kr460sim::Server>(store_, sim_dir_); }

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
