// Files the host writes or reads: the browser host manifest and its launcher,
// and developer PIN files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "host/browser_manifest.h"
#include "platform/pin_file.h"
#include "tests/support/temp_dir.h"

namespace kr460::host {
namespace {

namespace fs = std::filesystem;

// Gives an empty string for a file that cannot be opened, so a missing file shows up in the
// caller's comparison or JSON parse.
std::string Slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class Scratch : public ::testing::Test {
 protected:
  // Declared before dir_, which is initialised from it.
  testsupport::TempDir temp_{"kr460-host-test"};
  const fs::path dir_ = temp_.path();
};

using BrowserManifest = Scratch;

TEST_F(BrowserManifest, InstallWritesManifestAndLauncherUninstallRemovesThem) {
  // The trailing slash is deliberate input: the expected manifest folder below has a single slash
  // at the join.
  ManifestPlace place = UserDataDirPlace(dir_.string() + "/profile/");
  EXPECT_EQ(place.manifest_dir, dir_.string() + "/profile/NativeMessagingHosts");
  std::string error;
  // The space and the apostrophe in the program's path put the launcher's shell quoting to the
  // test.
  ASSERT_TRUE(
      InstallManifest(place, "/opt/it's here/kr460", "abcdefghijklmnopabcdefghijklmnop", &error))
      << error;

  nlohmann::json m = nlohmann::json::parse(Slurp(ManifestPath(place)));
  // nlohmann::json reads a list of pairs that start with a string as an object, and the inner
  // braces around one string as an array of one element.
  nlohmann::json want = {
      {"name", "org.kr460.host"},
      {"description", "KR460 tokens for web pages (kr460 native-host)"},
      {"path", place.launcher},
      {"type", "stdio"},
      {"allowed_origins", {"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"}}};
  // The whole object is compared, so an extra key fails the test just as a missing one does.
  EXPECT_EQ(m, want);
  struct stat st {};
  ASSERT_EQ(stat(place.launcher.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries. The launcher needs its execute
  // bits because the browser runs it; the manifest is only read.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(stat(ManifestPath(place).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // The path is quoted for the shell, the browser's arguments passed on.
  EXPECT_NE(Slurp(place.launcher).find("exec '/opt/it'\\''s here/kr460' native-host \"$@\"\n"),
            std::string::npos);

  ASSERT_TRUE(UninstallManifest(place, true, &error)) << error;
  EXPECT_FALSE(fs::exists(ManifestPath(place)));
  EXPECT_FALSE(fs::exists(place.launcher));
  // Uninstalling takes away the files but leaves the folder, which must still exist for this
  // check.
  EXPECT_TRUE(fs::is_empty(place.manifest_dir));
  // Nothing left to remove is not an error.
  EXPECT_TRUE(UninstallManifest(place, true, &error));
}

TEST_F(BrowserManifest, ALauncherThatIsNotOursStays) {
  ManifestPlace place = UserDataDirPlace(dir_.string());
  fs::create_directories(place.manifest_dir);
  // The launcher's place is taken by a script with other content, and no manifest is installed.
  // Uninstalling still reports success and leaves the script alone.
  std::ofstream(place.launcher) << "#!/bin/sh\necho someone else's\n";
  std::string error;
  ASSERT_TRUE(UninstallManifest(place, true, &error));
  EXPECT_TRUE(fs::exists(place.launcher));
}

TEST(BrowserManifestPlaces, WhereEachBrowserLooks) {
  auto user = ManifestPlaces("", false, "/home/u", "", "", "/usr/libexec");
  // Stops the test before the indexing below could run past the end. The order chromium, chrome,
  // firefox is part of what is checked.
  ASSERT_EQ(user.size(), 3u);
  EXPECT_EQ(user[0].manifest_dir, "/home/u/.config/chromium/NativeMessagingHosts");
  EXPECT_EQ(user[1].manifest_dir, "/home/u/.config/google-chrome/NativeMessagingHosts");
  EXPECT_EQ(user[2].manifest_dir, "/home/u/.mozilla/native-messaging-hosts");
  // One launcher serves all of the user's browsers; only the manifest folders differ.
  for (const ManifestPlace &p : user)
    EXPECT_EQ(p.launcher, "/home/u/.local/share/kr460/kr460-native-host");
  EXPECT_EQ(user[2].form, ManifestForm::kFirefox);
  // The two folders move separately: /cfg replaces /home/u/.config for the manifest, and /data
  // replaces /home/u/.local/share for the launcher.
  auto xdg = ManifestPlaces("chrome", false, "/home/u", "/cfg", "/data", "/usr/libexec");
  ASSERT_EQ(xdg.size(), 1u);
  EXPECT_EQ(xdg[0].manifest_dir, "/cfg/google-chrome/NativeMessagingHosts");
  EXPECT_EQ(xdg[0].launcher, "/data/kr460/kr460-native-host");
  // Relative XDG values are ignored.
  auto rel = ManifestPlaces("chromium", false, "/home/u", "cfg", "data", "/usr/libexec");
  ASSERT_EQ(rel.size(), 1u);
  EXPECT_EQ(rel[0].manifest_dir, "/home/u/.config/chromium/NativeMessagingHosts");
  EXPECT_EQ(rel[0].launcher, "/home/u/.local/share/kr460/kr460-native-host");
  // Firefox reads HOME, whatever XDG_CONFIG_HOME says.
  auto fx = ManifestPlaces("firefox", false, "/home/u", "/cfg", "/data", "/usr/libexec");
  ASSERT_EQ(fx.size(), 1u);
  EXPECT_EQ(fx[0].manifest_dir, "/home/u/.mozilla/native-messaging-hosts");
  // A system install takes nothing from the home folder: manifests go to fixed system folders and
  // the launcher under the libexec folder passed in. The Chromium and Chrome folders are spelled
  // native-messaging-hosts here, not NativeMessagingHosts as under a user's configuration.
  auto sys = ManifestPlaces("all", true, "/root", "", "", "/usr/libexec");
  ASSERT_EQ(sys.size(), 3u);
  EXPECT_EQ(sys[0].manifest_dir, "/etc/chromium/native-messaging-hosts");
  EXPECT_EQ(sys[1].manifest_dir, "/etc/opt/chrome/native-messaging-hosts");
  EXPECT_EQ(sys[2].manifest_dir, "/usr/lib/mozilla/native-messaging-hosts");
  EXPECT_EQ(sys[0].launcher, "/usr/libexec/kr460/kr460-native-host");
}

// Firefox refuses a manifest that names the extension by origin as well, so
// its form carries allowed_extensions alone, Chromium's allowed_origins alone.
TEST(BrowserManifestText, EachFormNamesTheExtensionItsBrowsersWay) {
  // Parsed before comparing, so key order and white space in the text do not matter.
  nlohmann::json fx = nlohmann::json::parse(ManifestText(
      "/l/kr460-native-host", ManifestForm::kFirefox, ExtensionIdFor(ManifestForm::kFirefox)));
  EXPECT_EQ(fx, nlohmann::json({{"name", "org.kr460.host"},
                                {"description", "KR460 tokens for web pages (kr460 native-host)"},
                                {"path", "/l/kr460-native-host"},
                                {"type", "stdio"},
                                {"allowed_extensions", {"kr460-web@kr460.org"}}}));
  nlohmann::json cr = nlohmann::json::parse(ManifestText(
      "/l/kr460-native-host", ManifestForm::kChromium, ExtensionIdFor(ManifestForm::kChromium)));
  EXPECT_FALSE(cr.contains("allowed_extensions"));
  EXPECT_EQ(cr["allowed_origins"],
            nlohmann::json({"chrome-extension://nbhojjgndbpajbglbeebgfbjlpjgkllm/"}));
}

using BrowsersOnThisMachine = Scratch;

// A browser is found by a program of its own on PATH (absolute entries
// only), or by the data it keeps for the user; the folders that
// install-browser-host itself makes do not count.
TEST_F(BrowsersOnThisMachine, FoundByProgramOrByTheUsersOwnData) {
  fs::path bin = dir_ / "bin", home = dir_ / "home", config = dir_ / "home/.config";
  fs::create_directories(bin);
  // Setting the permissions replaces those the file was created with, so a program made with
  // owner_read alone has no execute bit.
  auto program = [&](const char *name, fs::perms perms) {
    std::ofstream(bin / name) << "#!/bin/sh\n";
    fs::permissions(bin / name, perms);
  };
  // The relative entry comes first, so the search has to pass over it and go on to the absolute
  // one.
  const std::string path = "relative:" + bin.string();
  // The baseline: with an empty bin folder and no home folder yet, nothing is found.
  EXPECT_TRUE(BrowsersFound(false, path, home.string(), "").empty());
  program("firefox-esr", fs::perms::owner_all);
  program("google-chrome", fs::perms::owner_read);  // not executable
  // The program firefox-esr is reported under the browser's name, firefox, and the google-chrome
  // file is not counted since it cannot be executed.
  EXPECT_EQ(BrowsersFound(true, path, home.string(), ""), std::vector<std::string>{"firefox"});
  fs::create_directories(config / "chromium" / "NativeMessagingHosts");
  // The chromium folder holds nothing but NativeMessagingHosts, so chromium stays off the list.
  EXPECT_EQ(BrowsersFound(false, path, home.string(), ""), std::vector<std::string>{"firefox"});
  fs::create_directories(config / "google-chrome");
  // A file of the browser's own makes the difference: chrome is now found by its data, although
  // its program still cannot be executed.
  std::ofstream(config / "google-chrome" / "Local State") << "{}";
  EXPECT_EQ(BrowsersFound(false, path, home.string(), ""),
            (std::vector<std::string>{"chrome", "firefox"}));
  // The system's install looks at programs only.
  EXPECT_EQ(BrowsersFound(true, path, home.string(), ""), std::vector<std::string>{"firefox"});
  // A relative PATH entry is never searched, even where it would find one.
  fs::path cwd = fs::current_path();
  // From here "bin" would resolve to the folder holding firefox-esr, so an empty result shows that
  // the entry was skipped, not that it led nowhere.
  fs::current_path(dir_);
  EXPECT_TRUE(BrowsersFound(true, "bin", home.string(), "").empty());
  // The working folder belongs to the whole process. The check above is an EXPECT, so its failure
  // does not skip this step.
  fs::current_path(cwd);
}

using PinFile = Scratch;

TEST_F(PinFile, PrivateFilesOnlyOneTrailingNewlineDropped) {
  // The modes accepted give nothing to group or others; one read bit for either, as in 0640 or
  // 0604, is enough for a refusal. Of "pin\n\n" just the last newline goes, leaving "pin\n", and a
  // PIN this short is accepted because its length is not judged here.
  struct Case {
    const char *content;
    mode_t mode;
    bool ok;
    const char *pin;
  } cases[] = {
      {"0123456789abcdefghijklmn\n", 0600, true, "0123456789abcdefghijklmn"},
      {"0123456789abcdefghijklmn", 0400, true, "0123456789abcdefghijklmn"},
      {"pin\n\n", 0600, true, "pin\n"},
      {"0123456789abcdefghijklmn", 0640, false, ""},
      {"0123456789abcdefghijklmn", 0604, false, ""},
      {"0123456789abcdefghijklmn", 0660, false, ""},
  };
  for (const Case &c : cases) {
    fs::path p = dir_ / "pin";
    // The file of an earlier case may be read-only (0400), and opening it again for writing could
    // then fail and leave the old content.
    fs::remove(p);
    std::ofstream(p) << c.content;
    // Set after writing, because 0400 would bar an ordinary user from opening the file for
    // writing, and the mode at creation depends on the umask.
    ASSERT_EQ(chmod(p.c_str(), c.mode), 0);
    std::string pin, error;
    EXPECT_EQ(platform::ReadPinFile(p.string(), "the PIN file", &pin, &error), c.ok)
        << std::oct << c.mode;
    // For the refused cases the expected PIN is empty, so a refusal must not hand out what was
    // read.
    EXPECT_EQ(pin, c.pin);
    // A refusal never shows the PIN.
    EXPECT_EQ(error.find("0123"), std::string::npos);
  }
  std::string pin, error;
  EXPECT_FALSE(platform::ReadPinFile((dir_ / "missing").string(), "the PIN file", &pin, &error));
  // A folder can exist and be opened, yet it is refused like the missing file.
  EXPECT_FALSE(platform::ReadPinFile(dir_.string(), "the PIN file", &pin, &error));
}

}  // namespace
}  // namespace kr460::host
