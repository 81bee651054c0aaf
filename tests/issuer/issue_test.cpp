// InitKR460 against the simulator: what reaches the token on every path, in
// which order, and what the host is told.
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>

#include "kr460/kr460.h"
#include "kr460/kr460app.hpp"
#include "tests/issuer/issuer_fixture.h"

namespace fs = std::filesystem;

namespace kr460::issuertest {
namespace {

constexpr char kNotOneToken[] = "检测到多支KR460，初始化时要求电脑上只能插1支KR460";
constexpr char kPinLength[] = "开发商密码输入长度不合法，请检查";
constexpr Outcome kIssued{S_OK, 0};

bool Has(const std::vector<uint8_t> &ins, uint8_t b) {
  return std::find(ins.begin(), ins.end(), b) != ins.end();
}

// The instruction bytes after the developer PIN's verification.
std::vector<uint8_t> AfterVerify(const std::vector<uint8_t> &ins) {
  auto at = std::find(ins.begin(), ins.end(), kInsVerify);
  return at == ins.end() ? std::vector<uint8_t>{} : std::vector<uint8_t>(at + 1, ins.end());
}

using Issue = IssuerFixture;

TEST_F(Issue, LoadsTheEightFilesInOrderAndTheApplicationControlCanUseTheToken) {
  ASSERT_EQ(Init(kDevPin), kIssued);
  EXPECT_TRUE(messages_.empty());

  // The developer PIN went to the token as its 24 bytes, PIN type 1.
  std::vector<kr460sim::RequestRecord> log = server_->Requests("t0");
  auto verify = std::find_if(log.begin(), log.end(), [](auto &r) { return r.ins == kInsVerify; });
  ASSERT_NE(verify, log.end());
  EXPECT_EQ(verify->message[2], 1);
  EXPECT_EQ(std::vector<uint8_t>(verify->message.begin() + 6, verify->message.end()),
            Bytes(kDevPin));

  // Each file was created with its kind and its size, and told to the host.
  EXPECT_EQ(CreatedFiles(), FirstIds(8));
  std::vector<std::vector<uint8_t>> creates = DataOf(kInsCreateFile);
  ASSERT_EQ(creates.size(), 8u);
  ASSERT_EQ(loads_.size(), 8u);
  for (uint32_t i = 0; i < 8; ++i) {
    const IssuingFile &f = kIssuingFiles[i];
    const uint32_t size = static_cast<uint32_t>(FileBytes(f.name).size());
    ASSERT_GT(size, 0u) << f.name;
    EXPECT_EQ(creates[i][2] | creates[i][3] << 8, static_cast<int>(size)) << f.name;
    EXPECT_EQ(creates[i][4], f.kind) << f.name;
    EXPECT_EQ(loads_[i], (Load{f.id, size, i + 1, 8})) << f.name;
  }

  // The token holds them: the application control finds the public-key text
  // of a fresh token where the issuing data file has it.
  std::vector<uint8_t> data = FileBytes("20AA.dat");
  ASSERT_GT(data.size(), 10200u);
  auto text_end = std::find(data.begin() + 10000, data.begin() + 10200, 0);
  std::string expected(data.begin() + 10000, text_end);
  auto app = KR460App::Create();
  ASSERT_TRUE(app);
  ASSERT_EQ(app->Open(), 0);
  EXPECT_EQ(app->ExportPubKey(kUserPin), expected);
  app->Close();
}

TEST_F(Issue, NeedsExactlyOneTokenAndOpensNothingOtherwise) {
  struct Case {
    const char *what;
    bool unplug_t0, add_t1;
  } cases[] = {{"no token", true, false}, {"two tokens", false, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.unplug_t0) server_->Unplug("t0");
    if (c.add_t1) AddToken("t1");
    server_->ClearRequests("t0");
    messages_.clear();
    EXPECT_EQ(Init(kDevPin), (Outcome{S_FALSE, -12}));
    EXPECT_EQ(messages_, std::vector<std::string>{kNotOneToken});
    EXPECT_TRUE(Ins("t0").empty());
    if (c.add_t1) {
      EXPECT_TRUE(Ins("t1").empty());
    }
    EXPECT_TRUE(loads_.empty());
    if (c.unplug_t0) server_->Plug("t0");
  }
}

TEST_F(Issue, ADevPinThatIsMissingOrNot24BytesSendsNoPin) {
  const std::string k23(kDevPin, 23), k25 = std::string(kDevPin) + "y";
  struct Case {
    const char *pin;
    int32_t status;
    bool message;
  } cases[] = {
      {nullptr, -4, false}, {"", -11, true}, {k23.c_str(), -11, true}, {k25.c_str(), -11, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pin ? std::to_string(std::strlen(c.pin)) + " characters" : "null");
    server_->ClearRequests("t0");
    messages_.clear();
    EXPECT_EQ(Init(c.pin), (Outcome{S_FALSE, c.status}));
    EXPECT_EQ(messages_,
              c.message ? std::vector<std::string>{kPinLength} : std::vector<std::string>{});
    // Opened and the root selected, then nothing more.
    std::vector<uint8_t> ins = Ins("t0");
    EXPECT_TRUE(Has(ins, kInsSessionKey));
    ASSERT_FALSE(ins.empty());
    EXPECT_EQ(ins.back(), kInsSelect);
    EXPECT_FALSE(Has(ins, kInsVerify));
  }
  EXPECT_TRUE(loads_.empty());
  EXPECT_EQ(Init(kDevPin), kIssued) << "the failed calls left the token closed";
}

// The PIN's bytes in a code page, by an independent conversion.
std::vector<uint8_t> Encode(const std::string &utf8, const char *codepage) {
  iconv_t cd = iconv_open(codepage, "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string in = utf8;
  std::vector<char> out(4 * in.size() + 4);
  char *ip = in.data(), *op = out.data();
  size_t il = in.size(), ol = out.size();
  EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1));
  iconv_close(cd);
  return {out.data(), op};
}

TEST_F(Issue, TheLengthIsCountedInBytesOfTheCodePage) {
  // Twelve characters of two bytes each in GBK, three each in UTF-8.
  const std::string pin = "开发商密码输入长度不合法";
  const std::vector<uint8_t> gbk = Encode(pin, "GBK");
  ASSERT_EQ(gbk.size(), 24u);
  server_->Unplug("t0");
  AddToken("t1", gbk);

  setenv("KR460_CODEPAGE", "GBK", 1);
  EXPECT_EQ(Init(pin.c_str()), kIssued);
  EXPECT_EQ(DataOf(kInsVerify, "t1"), std::vector<std::vector<uint8_t>>{gbk});
  EXPECT_TRUE(messages_.empty());

  setenv("KR460_CODEPAGE", "UTF-8", 1);
  server_->ClearRequests("t1");
  EXPECT_EQ(Init(pin.c_str()), (Outcome{S_FALSE, -11}));
  EXPECT_FALSE(Has(Ins("t1"), kInsVerify));
}

TEST_F(Issue, AWrongPinLoadsNothing) {
  EXPECT_EQ(Init("xbcdefghijklmnopqrstuvwx"), (Outcome{S_FALSE, -5}));
  EXPECT_EQ(AfterVerify(Ins()), std::vector<uint8_t>{});
  EXPECT_TRUE(loads_.empty());
  EXPECT_TRUE(messages_.empty());
}

TEST_F(Issue, TheFirstFailingLoadEndsTheIssueAndWhatCameBeforeStays) {
  struct Case {
    const char *what;
    const char *file;
    bool remove;  // else: made empty
    size_t loaded;
  } cases[] = {{"0005.bin missing", "0005.bin", true, 3}, {"20AA.dat empty", "20AA.dat", false, 7}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh blank token for each case.
    const std::string token = std::string("u") + c.file[0] + c.file[3];
    server_->Unplug("t0");
    AddToken(token);
    kr460sim::WriteIssuingFiles(issuing_);
    if (c.remove)
      fs::remove(issuing_ / c.file);
    else
      std::ofstream(issuing_ / c.file, std::ios::trunc).close();
    loads_.clear();
    EXPECT_EQ(Init(kDevPin), (Outcome{S_FALSE, -13}));
    EXPECT_EQ(CreatedFiles(token), FirstIds(c.loaded));
    ASSERT_EQ(loads_.size(), c.loaded);
    EXPECT_EQ(loads_.back().id, FirstIds(c.loaded).back());
    EXPECT_TRUE(messages_.empty());
    server_->Unplug(token);
    server_->Plug("t0");
  }
}

TEST_F(Issue, FilesAreLookedForBesideTheModuleOnly) {
  // A full set in the current directory, one missing beside the module.
  const fs::path cwd = root_ / "cwd";
  kr460sim::WriteIssuingFiles(cwd);
  fs::remove(issuing_ / "0001.bin");
  const fs::path before = fs::current_path();
  fs::current_path(cwd);
  const Outcome got = Init(kDevPin);
  fs::current_path(before);
  EXPECT_EQ(got, (Outcome{S_FALSE, -13}));
  EXPECT_TRUE(CreatedFiles().empty());
}

// The module reads its files only from a folder, and only files, that no
// one but the caller and root may change: checked on what it opened, the
// file opened inside that folder and never through a link. A refused folder
// gives -17 before any load; a refused file ends the loads at its turn, as a
// missing one does.
TEST_F(Issue, AFolderOrFileOthersMayChangeIsNeverReadFrom) {
  const fs::path key = issuing_ / "1006.dat";
  const fs::path elsewhere = root_ / "elsewhere.dat";
  struct Case {
    const char *what;
    std::function<void()> make;
    Outcome outcome;
    size_t loaded;
  } cases[] = {
      {"a folder open to all", [&] { chmod(issuing_.c_str(), 0777); }, {S_FALSE, -17}, 0},
      {"a folder of another user",
       [&] { ASSERT_EQ(chown(issuing_.c_str(), 65534, 65534), 0); },
       {S_FALSE, -17},
       0},
      {"a key file of another user",
       [&] { ASSERT_EQ(chown(key.c_str(), 65534, 65534), 0); },
       {S_FALSE, -13},
       6},
      {"a key file others may write", [&] { chmod(key.c_str(), 0666); }, {S_FALSE, -13}, 6},
      {"a key file that is a link",
       [&] {
         fs::rename(key, elsewhere);
         fs::create_symlink(elsewhere, key);
       },
       {S_FALSE, -13},
       6},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    server_->ClearRequests("t0");
    EXPECT_EQ(Init(kDevPin), c.outcome);
    EXPECT_EQ(CreatedFiles(), FirstIds(c.loaded));
    // As it was.
    ASSERT_EQ(chown(issuing_.c_str(), 0, 0), 0);
    chmod(issuing_.c_str(), 0755);
    fs::remove(key);
    kr460sim::WriteIssuingFiles(issuing_);
  }
  EXPECT_EQ(Init(kDevPin), kIssued);
}

// A folder of exactly `length` bytes below root.
fs::path FolderOfLength(const fs::path &root, size_t length) {
  std::string path = root.string();
  EXPECT_LT(path.size() + 2, length);
  while (path.size() < length) {
    size_t part = std::min<size_t>(100, length - path.size() - 1);
    if (length - path.size() - 1 - part == 1) --part;  // never leave room for a bare "/"
    path.push_back('/');
    path.append(part, 'd');
  }
  return path;
}

TEST_F(Issue, AModulePathBeyond259BytesIsRefusedAfterTheVerification) {
  // The module's file name is 19 bytes: a folder of 239 bytes gives a module
  // path of 259 bytes, the most that fits with its terminator.
  struct Case {
    size_t folder;
    Outcome outcome;
  } cases[] = {{239, kIssued}, {240, {S_FALSE, -17}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.folder);
    const fs::path folder = FolderOfLength(root_ / "deep", c.folder);
    ASSERT_EQ(folder.string().size(), c.folder);
    kr460sim::WriteIssuingFiles(folder);
    IssuerModule m;
    m.Load(folder);
    ASSERT_FALSE(HasFatalFailure());
    server_->Unplug("t0");
    std::string token = std::to_string(c.folder);
    token.insert(0, 1, 'v');
    AddToken(token);
    EXPECT_EQ(Call(m, m.init, kDevPin), c.outcome);
    EXPECT_EQ(CreatedFiles(token).size(), c.outcome.status == 0 ? 8u : 0u);
    EXPECT_TRUE(Has(Ins(token), kInsVerify));
    m.Unload();
    server_->Unplug(token);
    server_->Plug("t0");
  }
}

}  // namespace
}  // namespace kr460::issuertest
