#include "tests/support/issue_token.h"

#include <vector>

#include "kr460/kr460.h"

namespace kr460::testsupport {

IssueResult IssueToken(uint32_t index, const std::filesystem::path &files, const char (&dev_pin)[25]) {
  uint32_t count = 0;
  KREnumTokens(nullptr, &count);
  if (count <= index) return {KR_ERR_NOT_CONNECTED, "scan"};
  std::vector<KRContext> list(count);
  uint32_t rc = KREnumTokens(list.data(), &count);
  if (rc != KR_OK) return {rc, "scan"};
  if (count <= index) return {KR_ERR_NOT_CONNECTED, "scan"};
  KRContext &c = list[index];
  if ((rc = KROpenToken(&c)) != KR_OK) return {rc, "open"};
  IssueResult result{KR_OK, ""};
  if ((rc = KRSelectPath(&c, "\\")) != KR_OK) {
    result = {rc, "select root"};
  } else if ((rc = KRVerifyPin(&c, reinterpret_cast<const uint8_t *>(dev_pin), 24, KR_PIN_DEVELOPER)) != KR_OK) {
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

}  // namespace kr460::testsupport
