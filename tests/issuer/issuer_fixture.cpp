/*
 * Loads a copy of the issuer module from a folder of the test's choosing and drives it against
 * simulated tokens. Setup starts the simulator, plugs in one token, loads the module and registers
 * callbacks that append to the fixture's vectors. Tests then call a module entry point and compare
 * its outcome with the requests the simulator logged, which the query helpers filter and decode.
 */
#include "tests/issuer/issuer_fixture.h"

#include <dlfcn.h>

#include <fstream>
#include <iterator>
#include <ostream>

namespace fs = std::filesystem;

namespace kr460::issuertest {
namespace {

void OnMessage(void *user, const char *text) {
  static_cast<std::vector<std::string> *>(user)->push_back(text);
}

void OnProgress(void *user, const char *id, uint32_t bytes, uint32_t index, uint32_t total) {
  static_cast<std::vector<Load> *>(user)->push_back({id, bytes, index, total});
}

template <typename F>
void Bind(void *handle, const char *name, F *fn) {
  *fn = reinterpret_cast<F>(dlsym(handle, name));
  ASSERT_NE(*fn, nullptr) << name;
}

}  // namespace

// GoogleTest finds this by argument-dependent lookup and uses it to print outcomes in failure
// messages.
void PrintTo(const Outcome &o, std::ostream *os) {
  *os << "{hr " << o.hr << ", " << o.status << "}";
}

void IssuerModule::Load(const fs::path &folder) {
  fs::create_directories(folder);
  // The module looks for its issuing files beside itself, so the copy's folder decides which files
  // it reads.
  const fs::path copy = folder / "libkr460issuer.so.1";
  fs::copy_file(KR460ISSUER_PATH, copy, fs::copy_options::overwrite_existing);
  handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  Bind(handle, "DllGetClassObject", &get_class_object);
  Bind(handle, "KeyIssuer_Create", &create);
  Bind(handle, "KeyIssuer_Release", &release);
  Bind(handle, "KeyIssuer_SetMessageCallback", &set_message);
  Bind(handle, "KeyIssuer_SetProgressCallback", &set_progress);
  Bind(handle, "KeyIssuer_InitKR460", &init);
  Bind(handle, "KeyIssuer_ResetPIN", &reset);
  ASSERT_EQ(create(&obj), S_OK);
}

void IssuerModule::Unload() {
  // The object goes first, because the code of release is unmapped by dlclose. Nulling both
  // pointers makes a repeated call do nothing.
  if (obj) release(obj);
  obj = nullptr;
  if (handle) dlclose(handle);
  handle = nullptr;
}

void IssuerFixture::SetUp() {
  server_ = &world_.Serve();
  AddToken("t0");
  module_.Load(issuing_);
  // A failed ASSERT in Load returns only from Load, so the callback setters may still be null
  // here.
  if (HasFatalFailure()) return;
  module_.set_message(&OnMessage, &messages_);
  module_.set_progress(&OnProgress, &loads_);
}

void IssuerFixture::TearDown() { module_.Unload(); }

void IssuerFixture::AddToken(const std::string &name, const std::vector<uint8_t> &dev_pin) {
  // The name must not be empty, and its last character is passed as a byte: "t0" gives 0x30.
  kr460sim::TokenSpec token = testsupport::SimWorld::Token(name, static_cast<uint8_t>(name.back()));
  token.dev_pin = dev_pin;
  world_.PlugNewToken(token);
}

Outcome IssuerFixture::Call(IssuerModule &m, HRESULT (*method)(KRObject *, const char *, int32_t *),
                            const char *dev_pin) {
  // Starts nonzero so that a method which never writes the status can't look like success.
  int32_t status = 12345;
  HRESULT hr = method(m.obj, dev_pin, &status);
  return {hr, status};
}

std::vector<uint8_t> IssuerFixture::Ins(const std::string &token) const {
  std::vector<uint8_t> out;
  for (const kr460sim::RequestRecord &r : server_->Requests(token)) out.push_back(r.ins);
  return out;
}

std::vector<std::vector<uint8_t>> IssuerFixture::DataOf(uint8_t ins,
                                                        const std::string &token) const {
  std::vector<std::vector<uint8_t>> out;
  // Data starts after six leading bytes, so each matching message must have at least six.
  for (const kr460sim::RequestRecord &r : server_->Requests(token))
    if (r.ins == ins) out.emplace_back(r.message.begin() + 6, r.message.end());
  return out;
}

std::vector<std::string> IssuerFixture::CreatedFiles(const std::string &token) const {
  std::vector<std::string> ids;
  for (const std::vector<uint8_t> &d : DataOf(kInsCreateFile, token)) {
    char id[5];
    // Data starting AA 20 gives "20AA".
    std::snprintf(id, sizeof id, "%02X%02X", d.at(1), d.at(0));  // little-endian
    ids.emplace_back(id);
  }
  return ids;
}

std::vector<std::string> IssuerFixture::FirstIds(size_t n) {
  std::vector<std::string> ids;
  for (size_t i = 0; i < n; ++i) ids.emplace_back(kIssuingFiles[i].id);
  return ids;
}

// A missing file yields an empty vector, just like an empty one.
std::vector<uint8_t> IssuerFixture::FileBytes(const std::string &name) const {
  std::ifstream f(issuing_ / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

}  // namespace kr460::issuertest
