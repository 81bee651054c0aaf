// A private directory for one test (mode 0700, made by mkdtemp), removed
// with everything in it at the end.
#pragma once

#include <filesystem>
#include <string>

namespace kr460::testsupport {

class TempDir {
 public:
  // <base>/<prefix>-XXXXXX, links resolved; base "" is the system's
  // temporary folder.
  // Throws std::runtime_error when the folder cannot be made.
  explicit TempDir(const std::string &prefix = "kr460-test",
                   const std::filesystem::path &base = {});
  // Directories a test made read-only are opened up first, so that their
  // contents go too.
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::filesystem::path &path() const { return path_; }
  std::string operator/(const std::string &name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace kr460::testsupport
