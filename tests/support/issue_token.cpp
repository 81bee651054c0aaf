/*
 * Issues a simulated token through the library's public calls and reports the first call that
 * failed. IssueToken works on whatever tokens the library can see, and CreateIssuedToken arranges
 * that it sees just one, by pointing KR460_SIM_DIR at a temporary server.
 */
#include "tests/support/issue_token.h"

#include <stdlib.h>

#include <stdexcept>
#include <vector>

#include "kr460/kr460.h"
#include "tests/support/sim_world.h"

namespace kr460::testsupport {

IssueResult IssueToken(uint32_t index, const std::filesystem::path &files,
                       std::string_view dev_pin) {
  uint32_t count = 0;
  // The first call only asks for the number of tokens, to size the list. The count is checked
  // again after the second call, as it may have shrunk in between.
  KREnumTokens(nullptr, &count);
  if (count <= index) return {KR_ERR_NOT_CONNECTED, "scan"};
  std::vector<KRContext> list(count);
  uint32_t rc = KREnumTokens(list.data(), &count);
  if (rc != KR_OK) return {rc, "scan"};
  if (count <= index) return {KR_ERR_NOT_CONNECTED, "scan"};
  KRContext &c = list[index];
  if ((rc = KROpenToken(&c)) != KR_OK) return {rc, "open"};
  // From here on failures are stored, not returned, so that the token is closed on each path.
  IssueResult result{KR_OK, ""};
  if ((rc = KRSelectPath(&c, "\\")) != KR_OK) {
    result = {rc, "select root"};
  } else if ((rc = KRVerifyPin(&c, reinterpret_cast<const uint8_t *>(dev_pin.data()),
                               static_cast<uint32_t>(dev_pin.size()), KR_PIN_DEVELOPER)) != KR_OK) {
    result = {rc, "developer PIN"};
  } else {
    struct Row {
      const char *id, *file;
      uint8_t kind;
    };
    const Row rows[] = {{"0001", "0001.bin", 0}, {"0003", "0003.bin", 0}, {"0004", "0004.bin", 0},
                        {"0005", "0005.bin", 0}, {"0006", "0006.bin", 0}, {"A082", "A082.bin", 0},
                        {"1006", "1006.dat", 1}, {"20AA", "20AA.dat", 1}};
    for (const Row &r : rows) {
      if ((rc = KRLoadFile(&c, r.id, r.kind, (files / r.file).c_str())) != KR_OK) {
        result = {rc, r.id};
        break;
      }
    }
  }
  KRCloseToken(&c);
  return result;
}

// Here rather than with the rest of the world: only the tests that issue
// through the library link it.
void SimWorld::CreateIssuedToken(const kr460sim::TokenSpec &token) {
  CreateToken(token);
  const std::filesystem::path alone = root() / "issuing-sim";
  kr460sim::Server issuing(store(), alone);
  // With the others unplugged, the new token is the only one listed, at index 0.
  for (const std::string &t : kr460sim::ListTokens(store()))
    if (t != token.name) issuing.Unplug(t);
  setenv("KR460_SIM_DIR", alone.c_str(), 1);
  const IssueResult r = IssueToken(
      0, files(), {reinterpret_cast<const char *>(token.dev_pin.data()), token.dev_pin.size()});
  // Restored before the result is checked, so a throw does not leave the setting on the temporary
  // directory.
  setenv("KR460_SIM_DIR", sim_dir().c_str(), 1);
  if (r.rc != KR_OK) throw std::runtime_error(std::string("issuing failed at ") + r.step);
}

}  // namespace kr460::testsupport
