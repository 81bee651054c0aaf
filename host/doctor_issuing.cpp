// issuing-files: the eight files that InitKR460 loads onto a token, which
// it reads from beside the KeyIssuer module. The same on every system. None
// of them is a warning (a machine that only uses tokens needs none; an
// issuing station must add them), some of them a failure (an issue would
// stop half-way).
#include <filesystem>

#include "host/doctor.h"
#include "issuer/token_steps.h"

namespace kr460::host::doctor {

Check IssuingFilesCheck(const std::string &folder) {
  const std::filesystem::path dir(std::u8string(folder.begin(), folder.end()));
  std::string missing;
  uint32_t absent = 0;
  for (uint32_t i = 0; i < issuer::kIssuingLoads; ++i) {
    std::error_code ec;
    const char *name = issuer::IssuingFileName(i);
    if (!std::filesystem::is_regular_file(dir / name, ec)) {
      missing += std::string(missing.empty() ? "" : ", ") + name;
      ++absent;
    }
  }
  if (missing.empty())
    return {"issuing-files", Status::kOk, "the eight issuing files lie in " + folder, {}};
  if (absent == issuer::kIssuingLoads)
    return {"issuing-files", Status::kWarn,
            "none of the eight issuing files lies in " + folder +
                " (beside the KeyIssuer module): this machine cannot issue tokens yet",
            "an issuing station copies its issuing set into " + folder +
                " (for simulated tokens: kr460-sim issuing-files " + folder + ")"};
  return {"issuing-files", Status::kFail,
          "missing from " + folder + " (beside the KeyIssuer module): " + missing,
          "copy the missing files into " + folder +
              " (for simulated tokens: kr460-sim issuing-files " + folder + ")"};
}

}  // namespace kr460::host::doctor
