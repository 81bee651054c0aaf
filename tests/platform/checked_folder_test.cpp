// The folder whose files are loaded onto tokens: files are read inside the
// folder that was checked, whatever is put at its path afterwards.
#include "platform/checked_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.h"

namespace kr460::platform {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const CheckedFolder &folder, const char *name, std::string *why) {
  uint8_t buf[64];
  const int64_t n = folder.Read(name, buf, sizeof buf, why);
  return n < 0 ? std::string("<refused>") : std::string(buf, buf + n);
}

// The folder is renamed after its check and another user's folder, open to
// all, put at its path: the reads still come from the checked folder.
TEST(CheckedFolder, AFolderSwappedAfterTheCheckIsNotReadFrom) {
  testsupport::TempDir dir;
  const fs::path path = dir.path() / "issuing";
  fs::create_directory(path);
  std::ofstream(path / "key.dat") << "the issuer's key";
  CheckedFolder folder("issuing folder", "issuing file");
  std::string why;
  ASSERT_TRUE(folder.Open(path.string(), &why)) << why;

  fs::rename(path, dir.path() / "moved");
  fs::create_directory(path);
  std::ofstream(path / "key.dat") << "the attacker's key";
  ASSERT_EQ(chown((path / "key.dat").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  chmod(path.c_str(), 0777);

  EXPECT_EQ(ReadAll(folder, "key.dat", &why), "the issuer's key") << why;
  uint64_t size = 0;
  ASSERT_TRUE(folder.Check("key.dat", &size, &why)) << why;
  EXPECT_EQ(size, 16u);
  // A fresh check of the path sees the swapped folder, and refuses it.
  CheckedFolder again("issuing folder", "issuing file");
  EXPECT_FALSE(again.Open(path.string(), &why));
  EXPECT_EQ(why, "the issuing folder " + path.string() +
                     " belongs to uid 65534, not to you or root; refused");
}

// What a file in a sound folder must be, each refusal in words.
TEST(CheckedFolder, OnlyARegularFileOfTheCallerOrRootIsRead) {
  testsupport::TempDir dir;
  const fs::path path = dir.path() / "issuing";
  fs::create_directory(path);
  std::ofstream(path / "good") << "ok";
  std::ofstream(dir.path() / "outside") << "outside";
  fs::create_symlink(dir.path() / "outside", path / "link");
  std::ofstream(path / "foreign") << "x";
  ASSERT_EQ(chown((path / "foreign").c_str(), 65534, 65534), 0);
  std::ofstream(path / "shared") << "x";
  chmod((path / "shared").c_str(), 0664);
  ASSERT_EQ(mkfifo((path / "fifo").c_str(), 0600), 0);
  fs::create_directory(path / "sub");

  CheckedFolder folder("issuing folder", "issuing file");
  std::string why;
  ASSERT_TRUE(folder.Open(path.string(), &why)) << why;
  EXPECT_EQ(ReadAll(folder, "good", &why), "ok");
  const std::string in = " in " + path.string();
  struct Case {
    const char *name;
    std::string why;
  } cases[] = {
      {"missing", "the issuing file missing is missing from " + path.string()},
      {"link", "the issuing file link" + in + " is a symbolic link; refused"},
      {"foreign",
       "the issuing file foreign" + in + " belongs to uid 65534, not to you or root; refused"},
      {"shared", "the issuing file shared" + in + " is writable by group or others; refused"},
      {"fifo", "the issuing file fifo" + in + " is not a regular file; refused"},
      {"sub", "the issuing file sub" + in + " is not a regular file; refused"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadAll(folder, c.name, &why), "<refused>");
    EXPECT_EQ(why, c.why);
    uint64_t size = 0;
    EXPECT_FALSE(folder.Check(c.name, &size, &why));
    EXPECT_EQ(why, c.why);
  }
}

}  // namespace
}  // namespace kr460::platform
