// A simulated issuing station for the initialization control's tests: a
// simulated world (tests/support) whose blank tokens the simulator serves
// over its socket transport, and a copy of the module loaded from the
// world's folder of issuing files, as an issuing station installs it.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kr460/automation.h"
#include "simulator/sim_harness.h"
#include "tests/support/sim_world.h"

namespace kr460::issuertest {

using testsupport::kDevPin;
using testsupport::kUserPin;

// The commands' instruction bytes, as the request log shows them.
inline constexpr uint8_t kInsSessionKey = 0x47;
inline constexpr uint8_t kInsSelect = 0xA4;
inline constexpr uint8_t kInsVerify = 0x20;
inline constexpr uint8_t kInsCreateDir = 0xE0;
inline constexpr uint8_t kInsCreateFile = 0xE1;
inline constexpr uint8_t kInsUpdate = 0xD6;
inline constexpr uint8_t kInsErase = 0xE4;

// The issuing files in load order, with their on-token identifiers and kinds.
struct IssuingFile {
  const char *id, *name;
  uint8_t kind;
};
inline constexpr IssuingFile kIssuingFiles[] = {{"0001", "0001.bin", 0}, {"0003", "0003.bin", 0},
                                                {"0004", "0004.bin", 0}, {"0005", "0005.bin", 0},
                                                {"0006", "0006.bin", 0}, {"A082", "A082.bin", 0},
                                                {"1006", "1006.dat", 1}, {"20AA", "20AA.dat", 1}};

// One loaded copy of the module, reached through dlsym as a host reaches it.
struct IssuerModule {
  void *handle = nullptr;
  KRDllGetClassObjectFn get_class_object = nullptr;
  HRESULT (*create)(KRObject **) = nullptr;
  void (*release)(KRObject *) = nullptr;
  void (*set_message)(KRMessageCallback, void *) = nullptr;
  void (*set_progress)(KRProgressCallback, void *) = nullptr;
  HRESULT (*init)(KRObject *, const char *, int32_t *) = nullptr;
  HRESULT (*reset)(KRObject *, const char *, int32_t *) = nullptr;
  KRObject *obj = nullptr;

  // Copies the built module into folder and loads that copy.
  void Load(const std::filesystem::path &folder);
  void Unload();
};

struct Outcome {
  HRESULT hr;
  int32_t status;
  bool operator==(const Outcome &) const = default;
};
void PrintTo(const Outcome &o, std::ostream *os);

struct Load {
  std::string id;
  uint32_t bytes, index, total;
  bool operator==(const Load &) const = default;
};

class IssuerFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Makes and plugs a blank token with the given developer PIN bytes.
  void AddToken(const std::string &name, const std::vector<uint8_t> &dev_pin);
  void AddToken(const std::string &name) { AddToken(name, Bytes(kDevPin)); }

  Outcome Init(const char *dev_pin) { return Call(module_, module_.init, dev_pin); }
  Outcome Reset(const char *dev_pin) { return Call(module_, module_.reset, dev_pin); }
  Outcome Call(IssuerModule &m, HRESULT (*method)(KRObject *, const char *, int32_t *),
               const char *dev_pin);

  // The instruction bytes of the token's requests since the last clear.
  std::vector<uint8_t> Ins(const std::string &token = "t0") const;
  // The data (after the six header bytes) of the requests with byte ins.
  std::vector<std::vector<uint8_t>> DataOf(uint8_t ins, const std::string &token = "t0") const;
  // The identifiers of the files the host created, in order.
  std::vector<std::string> CreatedFiles(const std::string &token = "t0") const;

  // The first n issuing file identifiers.
  static std::vector<std::string> FirstIds(size_t n);
  static std::vector<uint8_t> Bytes(const std::string &s) { return {s.begin(), s.end()}; }
  std::vector<uint8_t> FileBytes(const std::string &name) const;

  testsupport::SimWorld world_{{.name = "kr460-issuer"}};
  const std::filesystem::path root_ = world_.root(), store_ = world_.store(),
                              sim_dir_ = world_.sim_dir(), issuing_ = world_.files();
  kr460sim::Server *server_ = nullptr;
  IssuerModule module_;
  std::vector<std::string> messages_;
  std::vector<Load> loads_;
};

}  // namespace kr460::issuertest
