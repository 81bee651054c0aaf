// The walk that decides whether a module may be loaded, over the case table
// that the Python package's own check runs too (module_trust_cases.txt):
// each case's tree is built in a private folder, with another user's
// entries owned by uid 65534.
#include "platform/linux/module_trust.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace kr460::platform {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;

struct Entry {
  std::string kind, path, owner, mode_or_target;
};

struct TrustCase {
  std::string name;
  std::vector<Entry> entries;
  std::string load, outcome, path, cause;  // outcome "ok" or "refused"
};

std::vector<TrustCase> ReadCases() {
  std::ifstream in(KR460_SOURCE_DIR "/tests/platform/module_trust_cases.txt");
  std::vector<TrustCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string word;
    if (!(words >> word) || word[0] == '#') continue;
    std::string rest;
    std::getline(words >> std::ws, rest);
    if (word == "case") {
      cases.push_back({rest, {}, {}, {}, {}, {}});
      continue;
    }
    TrustCase &c = cases.back();
    std::istringstream parts(rest);
    if (word == "dir" || word == "file" || word == "link") {
      Entry e{word, {}, {}, {}};
      parts >> e.path >> e.owner >> e.mode_or_target;
      c.entries.push_back(e);
    } else if (word == "load") {
      c.load = rest;
    } else {
      c.outcome = word;
      parts >> c.path;
      std::getline(parts >> std::ws, c.cause);
    }
  }
  return cases;
}

void Build(const fs::path &base, const Entry &e) {
  const fs::path p = base / e.path;
  if (e.kind == "dir") fs::create_directory(p);
  if (e.kind == "file") std::ofstream(p) << "not really a module";
  if (e.kind == "link") fs::create_symlink(e.mode_or_target, p);
  if (e.kind != "link") {
    ASSERT_EQ(chmod(p.c_str(), static_cast<mode_t>(std::stoul(e.mode_or_target, nullptr, 8))), 0);
  }
  const uid_t owner = e.owner == "other" ? kOtherUser : geteuid();
  ASSERT_EQ(lchown(p.c_str(), owner, static_cast<gid_t>(-1)), 0) << p;
}

TEST(ModuleTrust, TheSharedCases) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's files are staged with chown";
  const std::vector<TrustCase> cases = ReadCases();
  ASSERT_GE(cases.size(), 10u);
  for (const TrustCase &c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir("kr460-trust");
    for (const Entry &e : c.entries) Build(dir.path(), e);
    TrustedFile file;
    std::string why;
    const bool ok = OpenTrustedFile((dir.path() / c.load).string(), "the module", &file, &why);
    const std::string named = (dir.path() / c.path).string();
    if (c.outcome == "ok") {
      ASSERT_TRUE(ok) << why;
      EXPECT_EQ(file.path, named);
      // The checked folder holds the file under that name.
      struct stat through, there;
      ASSERT_EQ(stat(PathThroughFolder(file).c_str(), &through), 0);
      ASSERT_EQ(stat(named.c_str(), &there), 0);
      EXPECT_EQ(through.st_ino, there.st_ino);
    } else {
      ASSERT_EQ(c.outcome, "refused");
      EXPECT_FALSE(ok);
      // The refused entry is named whole (followed by a space or a colon).
      EXPECT_TRUE(why.find(named + " ") != std::string::npos ||
                  why.find(named + ":") != std::string::npos)
          << why;
      EXPECT_NE(why.find(c.cause), std::string::npos) << why;
      EXPECT_FALSE(file.folder.ok());
    }
  }
}

// A relative path is walked from the working directory, whose own folders
// count as well.
TEST(ModuleTrust, RelativePathsStartAtTheWorkingDirectory) {
  testsupport::TempDir dir("kr460-trust");
  fs::create_directory(dir.path() / "lib");
  std::ofstream(dir.path() / "lib" / "m.so") << "x";
  chmod((dir.path() / "lib" / "m.so").c_str(), 0644);
  const fs::path before = fs::current_path();
  fs::current_path(dir.path() / "lib");
  TrustedFile file;
  std::string why;
  EXPECT_TRUE(OpenTrustedFile("m.so", "the module", &file, &why)) << why;
  EXPECT_EQ(file.path, (dir.path() / "lib" / "m.so").string());
  chmod((dir.path() / "lib").c_str(), 0777);
  EXPECT_FALSE(OpenTrustedFile("./m.so", "the module", &file, &why));
  EXPECT_NE(why.find("the folder " + (dir.path() / "lib").string() + " of"), std::string::npos)
      << why;
  fs::current_path(before);
}

}  // namespace
}  // namespace kr460::platform
