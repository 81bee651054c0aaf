#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace kr460::testsupport {

// What IssueToken ends with: KR_OK, or the code of the first call that
// failed and what that call was for.
struct IssueResult {
  uint32_t rc;
  const char *step;
};

// Issues the token at `index` of the library's list with the simulator's
// issuing files in `files`, as the issuing station does: root selected,
// developer PIN verified, the eight issuing files loaded in order. The
// token is closed again before it returns.
IssueResult IssueToken(uint32_t index, const std::filesystem::path &files,
                       std::string_view dev_pin);

}  // namespace kr460::testsupport
