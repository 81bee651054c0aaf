// `kr460 issue --each` and `kr460 reset --each` against several simulated
// tokens over the socket transport: every token gets the control's steps,
// a failing token fails alone, and the results come as lines, a table, JSON
// or live lines on a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <nlohmann/json.hpp>
#include <thread>

#include "kr460/kr460app.hpp"
#include "tests/batch/batch_fixture.h"

namespace kr460::batchtest {
namespace {

namespace fs = std::filesystem;

constexpr uint8_t kInsCreateFile = 0xE1;
constexpr const char *kLoadIds[] = {"0001", "0003", "0004", "0005", "0006", "A082", "1006", "20AA"};

// What a serial's plain lines say, in order, from "loaded ..." lines.
std::vector<std::string> LoadsOf(const std::string &out, const std::string &serial) {
  std::vector<std::string> ids;
  const std::string mark = serial + ": loaded ";
  for (size_t at = 0; (at = out.find(mark, at)) != std::string::npos; at += mark.size())
    ids.push_back(out.substr(at + mark.size(), 4));
  return ids;
}

// A live line as drawn: at the start of its line, which is cleared first.
std::string Drawn(const std::string &line) {
  std::string s = "\r\x1b[2K";
  s += line;
  return s;
}

size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

using Batch = BatchFlow;

TEST_F(Batch, EveryTokenIsIssuedAndWorksThroughTheApplicationControlThenIsReset) {
  for (int n = 1; n <= 3; ++n) CreateToken(n);
  Serve();
  InstallIssuerCopy();
  const std::string pin = PinFile(kDevPin);

  ProcessResult r = Kr460({"issue", "--each", "--dev-pin-file", pin});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;
  const std::vector<std::string> all(std::begin(kLoadIds), std::end(kLoadIds));
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    // Plain lines (standard output is no terminal): the eight loads in order,
    // then the token's row in the table.
    EXPECT_EQ(LoadsOf(r.out, Serial(n)), all) << r.out;
    EXPECT_NE(r.out.find(Serial(n) + ": opened " + DevicePath(n)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(Serial(n) + "      0  "), std::string::npos) << r.out;
  }
  EXPECT_NE(r.out.find("3 of 3 tokens issued."), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(kDevPin), std::string::npos);

  // Each token holds its files: the application control, opening each by its
  // index, writes and reads its data file and runs its triple-DES programs
  // under the issued key.
  const std::string data = "batch-issued token";
  auto app = KR460App::Create();
  ASSERT_TRUE(app);
  for (uint8_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(int{i});
    ASSERT_EQ(app->OpenDevice(i, FreshCustomerCode()), 0);
    EXPECT_EQ(app->GetSN(), Serial(i + 1));
    ASSERT_EQ(app->VerifyPIN(0, kUserPin), 0);
    ASSERT_EQ(app->VerifyPIN(1, kDevPin), 0);  // the data file takes writes under both
    EXPECT_EQ(app->Write(0, static_cast<uint32_t>(data.size() + 1), data), 0);
    EXPECT_EQ(app->ReadData(0, 100), data);
    const std::optional<std::string> enc = app->TDESEncrypt(data);
    ASSERT_TRUE(enc.has_value());
    EXPECT_EQ(app->TDESDecrypt(*enc), data);
    app->Close();
  }

  r = Kr460({"reset", "--each", "--dev-pin-file", pin});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (int n = 1; n <= 3; ++n) {
    EXPECT_NE(r.out.find(Serial(n) + ": erasing the file system"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(Serial(n) + ": reset in "), std::string::npos) << r.out;
  }
  EXPECT_NE(r.out.find("3 of 3 tokens reset."), std::string::npos) << r.out;
  for (uint8_t i = 0; i < 3; ++i) {
    ASSERT_EQ(app->OpenDevice(i, FreshCustomerCode()), 0);
    ASSERT_EQ(app->VerifyPIN(0, kUserPin), 0);
    EXPECT_FALSE(app->ReadData(0, 100).has_value()) << "token " << int{i} << " still issued";
    app->Close();
  }
}

// A PIN of the wrong length fails every token with -11 after its open, as
// the control does; its message is shown once, after the table.
TEST_F(Batch, APinOfTheWrongLengthFailsEveryTokenWithOneMessage) {
  CreateToken(1);
  CreateToken(2);
  Serve();
  InstallIssuerCopy();
  ProcessResult r = Kr460({"issue", "--each", "--dev-pin-file", PinFile("too short")});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  for (int n = 1; n <= 2; ++n)
    EXPECT_NE(r.out.find(Serial(n) + "    -11  "), std::string::npos) << r.out;
  const std::string message = "开发商密码输入长度不合法，请检查";
  EXPECT_EQ(Count(r.out, message), 1u) << r.out;
  EXPECT_GT(r.out.find(message), r.out.find("TOKEN"));
  EXPECT_EQ(r.err, "kr460: 2 of 2 tokens were not issued (see the table above)\n");
  for (const char *name : {"t1", "t2"}) {
    const std::vector<kr460sim::RequestRecord> log = server_->Requests(name);
    EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](auto &q) { return q.ins == 0x20; }))
        << name << " was sent a PIN";
  }
}

// t1 is issued; t2 knows another developer PIN; t3 is pulled out while its
// files load. The paced simulator gives the loads the time a real token
// takes, so that t3 is pulled out mid-load.
TEST_F(Batch, ARefusedPinAndAPulledTokenFailAloneWithTheirCodes) {
  CreateToken(1);
  CreateToken(2, kOtherPin);
  CreateToken(3);
  Serve(kr460sim::Pace::kUsbFs);
  InstallIssuerCopy();

  ProcessResult r;
  std::thread run([&] {
    r = Kr460({"issue", "--each", "--json", "--dev-pin-file", PinFile(kDevPin)});
  });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool pulled = false;
  while (!pulled && std::chrono::steady_clock::now() < give_up) {
    for (const kr460sim::RequestRecord &q : server_->Requests("t3"))
      if (q.ins == kInsCreateFile) pulled = true;
    if (pulled)
      server_->Unplug("t3");
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  run.join();
  ASSERT_TRUE(pulled) << "t3 never began to load: " << r.status << r.out << r.err;

  // Two failed: the exit status counts them, one sentence says so.
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_EQ(r.err, "kr460: 2 of 3 tokens were not issued\n");
  const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << r.out;
  EXPECT_EQ(j["operation"], "issue");
  EXPECT_EQ(j["succeeded"], 1);
  EXPECT_EQ(j["failed"], 2);
  ASSERT_EQ(j["tokens"].size(), 3u);
  struct Expected {
    int code;
    const char *result;
  } expected[] = {{0, "issued"},
                  {-5, "the token refused the developer PIN"},
                  {-6, "writing an issuing file onto the token failed"}};
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    const nlohmann::json &t = j["tokens"][static_cast<size_t>(n - 1)];
    EXPECT_EQ(t["path"], DevicePath(n));
    EXPECT_EQ(t["serial"], Serial(n));
    EXPECT_EQ(t["code"], expected[n - 1].code);
    EXPECT_EQ(t["result"], expected[n - 1].result);
    EXPECT_GT(t["seconds"].get<double>(), 0);
    EXPECT_EQ(t["messages"], nlohmann::json::array());
  }
  EXPECT_EQ(j["tokens"][0]["files"], 8);
  EXPECT_EQ(j["tokens"][1]["files"], 0);
  EXPECT_LT(j["tokens"][2]["files"].get<int>(), 8);
  EXPECT_EQ(r.out.find(kDevPin), std::string::npos);

  // The refused token got no file; the issued one all eight.
  auto creates = [&](const char *name) {
    const std::vector<kr460sim::RequestRecord> log = server_->Requests(name);
    return std::count_if(log.begin(), log.end(), [](auto &q) { return q.ins == kInsCreateFile; });
  };
  EXPECT_EQ(creates("t1"), 8);
  EXPECT_EQ(creates("t2"), 0);
}

// On a terminal: the developer PIN is asked for once, without echo; each
// token has one line, redrawn in place; the table follows.
TEST_F(Batch, OnATerminalEachTokenHasALiveLineThenTheTable) {
  CreateToken(1);
  CreateToken(2);
  CreateToken(3, kOtherPin);
  Serve(kr460sim::Pace::kUsbFs);
  InstallIssuerCopy();

  ProcessResult r =
      Kr460OnTerminal({"issue", "--each"}, "Developer PIN: ", std::string(kDevPin) + "\n");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(Count(r.out, "Developer PIN: "), 1u) << r.out;
  EXPECT_EQ(r.out.find(kDevPin), std::string::npos) << r.out;

  // The three lines are drawn, then redrawn from the first: back up three
  // lines, and each line cleared before it is written anew.
  const size_t first_redraw = r.out.find("\x1b[3A");
  ASSERT_NE(first_redraw, std::string::npos) << r.out;
  EXPECT_GE(Count(r.out, "\x1b[3A"), 2u);
  for (int n = 1; n <= 3; ++n)
    EXPECT_NE(r.out.find(Drawn(Name(n) + " ")), std::string::npos) << r.out;
  // The plain lines of a pipe are not there.
  EXPECT_EQ(r.out.find(": loaded "), std::string::npos) << r.out;

  // The last drawing: after the last move up, the three final lines.
  const size_t last = r.out.rfind("\x1b[3A");
  const size_t table = r.out.find("TOKEN", last);
  ASSERT_NE(table, std::string::npos) << r.out;
  const std::string frame = r.out.substr(last, table - last);
  for (int n = 1; n <= 2; ++n)
    EXPECT_NE(frame.find(Drawn(Serial(n) + "  [################] 8/8  issued")), std::string::npos)
        << frame;
  EXPECT_NE(frame.find(Drawn(Serial(3) + "  [................] 0/8  failed -5")), std::string::npos)
      << frame;
  // No line reaches the last column, so none wraps.
  for (size_t at = frame.find("\r\x1b[2K"); at != std::string::npos;) {
    const size_t next = frame.find("\r\x1b[2K", at + 1);
    std::string line =
        frame.substr(at + 5, next == std::string::npos ? std::string::npos : next - at - 5);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    EXPECT_LT(line.size(), 100u) << line;
    at = next;
  }

  const std::string rest = r.out.substr(table);
  EXPECT_NE(rest.find(Serial(1) + "      0  "), std::string::npos) << rest;
  EXPECT_NE(rest.find(Serial(2) + "      0  "), std::string::npos) << rest;
  EXPECT_NE(rest.find(Serial(3) + "     -5  "), std::string::npos) << rest;
  EXPECT_NE(rest.find("the token refused the developer PIN"), std::string::npos) << rest;
  EXPECT_NE(rest.find("2 of 3 tokens issued."), std::string::npos) << rest;
  EXPECT_NE(rest.find("kr460: 1 of 3 tokens were not issued (see the table above)"),
            std::string::npos)
      << rest;
}

// Interfaces with the token's IDs that the scan could not open are tokens
// not done: each fails in its place, with why, and the exit status counts it.
TEST_F(Batch, TokensThatCannotBeOpenedFailWithTheirReasonAndCount) {
  CreateToken(1);
  CreateToken(2);
  Serve();
  // In listing order: t1, t1a (held by another program), t2, t3 (denied).
  server_->Pose({"t1a", 0x096E, 0x0304, 65, 1});
  server_->Pose({"t3", 0x096E, 0x0304, 65, 2});
  // Another device's interface is none of the batch's business.
  server_->Pose({"t4", 0x1234, 0x5678, 65, 2});
  InstallIssuerCopy();
  const std::string pin = PinFile(kDevPin);
  auto path = [&](const char *name) { return "sim:" + (sim_ / name).string() + ".sock"; };
  const std::string held = "held by another program";
  const std::string denied = "access denied: ";

  ProcessResult r = Kr460({"reset", "--each", "--json", "--dev-pin-file", pin});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_EQ(r.err, "kr460: 2 of 4 tokens were not reset\n");
  const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << r.out;
  EXPECT_EQ(j["succeeded"], 2);
  EXPECT_EQ(j["failed"], 2);
  ASSERT_EQ(j["tokens"].size(), 4u) << r.out;
  const std::string paths[] = {DevicePath(1), path("t1a"), DevicePath(2), path("t3")};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(j["tokens"][i]["path"], paths[i]) << i;
  EXPECT_EQ(j["tokens"][0]["code"], 0);
  EXPECT_EQ(j["tokens"][2]["code"], 0);
  for (size_t i : {1u, 3u}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(j["tokens"][i]["code"], -3);
    EXPECT_TRUE(j["tokens"][i]["serial"].is_null());
  }
  EXPECT_EQ(j["tokens"][1]["result"], held);
  EXPECT_EQ(j["tokens"][3]["result"].get<std::string>().rfind(denied, 0), 0u) << r.out;

  // The table and the plain lines say the same; issuing counts them too.
  r = Kr460({"issue", "--each", "--dev-pin-file", pin});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_NE(r.out.find("t1a: failed with code -3: " + held), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("t3: failed with code -3: " + denied), std::string::npos) << r.out;
  const size_t table = r.out.find("TOKEN");
  ASSERT_NE(table, std::string::npos) << r.out;
  const std::string rest = r.out.substr(table);
  auto row = [&](const std::string &start) {
    const size_t at = rest.find("\n" + start + " ");
    return at == std::string::npos ? std::string()
                                   : rest.substr(at + 1, rest.find('\n', at + 1) - at);
  };
  EXPECT_NE(row(path("t1a")).find("  -3  "), std::string::npos) << rest;
  EXPECT_NE(row(path("t1a")).find(held), std::string::npos) << rest;
  EXPECT_NE(row(path("t3")).find("  -3  "), std::string::npos) << rest;
  EXPECT_NE(row(path("t3")).find(denied), std::string::npos) << rest;
  EXPECT_EQ(rest.find("t4"), std::string::npos) << rest;
  EXPECT_NE(rest.find("2 of 4 tokens issued."), std::string::npos) << rest;
  EXPECT_EQ(r.err, "kr460: 2 of 4 tokens were not issued (see the table above)\n");

  // With no token that could be opened, the batch still lists them.
  server_->Unplug("t1");
  server_->Unplug("t2");
  r = Kr460({"reset", "--each", "--json", "--dev-pin-file", pin});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  const nlohmann::json none = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(none.is_discarded()) << r.out;
  EXPECT_EQ(none["succeeded"], 0);
  EXPECT_EQ(none["failed"], 2);
}

// Another user's files are never loaded: a folder open to everyone, in
// which uid 65534 has put a key file of its own, and a folder that is
// sound but holds another user's file, are refused by both forms, each naming
// the folder or file and the rule, before any exchange.
TEST_F(Batch, IssuingFilesOthersMayHavePutThereAreRefusedByBothForms) {
  CreateToken(1);
  Serve();
  InstallIssuerCopy();
  const std::string pin = PinFile(kDevPin);
  const fs::path key = issuing_ / "1006.dat";
  const std::string folder = fs::canonical(issuing_).string();
  // uid 65534 puts its own key file in the folder (which it can reach):
  // system calls only in the forked child, which ends with _exit.
  chmod(root_.c_str(), 0711);
  auto plant_key_as_other_user = [&] {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
      if (unlink(key.c_str()) != 0) _exit(3);
      const int fd = open(key.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      const char text[] = "the attacker's key";
      _exit(fd >= 0 && write(fd, text, sizeof text) == sizeof text ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    struct stat st {};
    ASSERT_EQ(stat(key.c_str(), &st), 0);
    ASSERT_EQ(st.st_uid, 65534u);
  };
  struct Case {
    const char *what;
    std::function<void()> make;
    std::string each_says;   // in the message of issue --each
    std::string plain_says;  // in that of plain issue
  } cases[] = {
      {"a folder open to all, and another user's key file in it",
       [&] {
         chmod(issuing_.c_str(), 0777);
         plant_key_as_other_user();
       },
       "the issuing folder " + folder + " is writable by group or others; refused",
       "writable by group or others; refused"},
      {"another user's key file in a sound folder",
       [&] { ASSERT_EQ(chown(key.c_str(), 65534, 65534), 0); },
       "the issuing file 1006.dat in " + folder + " belongs to uid 65534",
       "the issuing file 1006.dat in " + folder + " belongs to uid 65534"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    server_->ClearRequests("t1");
    ProcessResult r = Kr460({"issue", "--each", "--dev-pin-file", pin});
    EXPECT_EQ(r.status, 101) << r.out << r.err;
    EXPECT_NE(r.err.find(c.each_says), std::string::npos) << r.err;
    r = Kr460({"issue", "--dev-pin-file", pin});
    EXPECT_NE(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find(c.plain_says), std::string::npos) << r.err;
    EXPECT_TRUE(server_->Requests("t1").empty()) << "the token was reached";
    // As it was.
    chmod(issuing_.c_str(), 0755);
    fs::remove(key);
    kr460sim::WriteIssuingFiles(issuing_);
  }
}

// An issued token is looked at without a PIN and left as it is: nothing
// but reads reach it before --reissue.
bool OnlyReads(const std::vector<kr460sim::RequestRecord> &log) {
  constexpr uint8_t kWrites[] = {0x20, kInsCreateFile, 0xD6, 0xE0, 0xE4};  // PIN, create, ...
  return std::none_of(log.begin(), log.end(), [&](const kr460sim::RequestRecord &q) {
    return std::find(std::begin(kWrites), std::end(kWrites), q.ins) != std::end(kWrites);
  });
}

// Writes `data` into the token's data file through the application control;
// returns what it then reads back from there.
std::optional<std::string> WriteCustomerData(uint8_t index, const std::string &data) {
  auto app = KR460App::Create();
  if (!app || app->OpenDevice(index, FreshCustomerCode()) != 0) return std::nullopt;
  if (app->VerifyPIN(0, kUserPin) != 0 || app->VerifyPIN(1, kDevPin) != 0) return std::nullopt;
  if (app->Write(0, static_cast<uint32_t>(data.size() + 1), data) != 0) return std::nullopt;
  std::optional<std::string> back = app->ReadData(0, 100);
  app->Close();
  return back;
}

std::optional<std::string> CustomerData(uint8_t index) {
  auto app = KR460App::Create();
  if (!app || app->OpenDevice(index, FreshCustomerCode()) != 0) return std::nullopt;
  if (app->VerifyPIN(0, kUserPin) != 0) return std::nullopt;
  std::optional<std::string> back = app->ReadData(0, 100);
  app->Close();
  return back;
}

TEST_F(Batch, PlainIssueRefusesAnIssuedTokenUnlessToldToReissue) {
  CreateToken(1);
  Serve();
  InstallIssuerCopy();
  const std::string pin = PinFile(kDevPin);
  ProcessResult r = Kr460({"issue", "--dev-pin-file", pin});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string data = "the customer's own data";
  ASSERT_EQ(WriteCustomerData(0, data), data);

  server_->ClearRequests("t1");
  r = Kr460({"issue", "--dev-pin-file", pin});
  EXPECT_EQ(r.status, 100) << r.out << r.err;
  EXPECT_NE(r.err.find("token " + Serial(1) +
                       " already issued (it holds 0001 0003 0004 0005 "
                       "0006 A082 1006 20AA): not issued again without --reissue"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("loaded"), std::string::npos) << r.out;
  EXPECT_TRUE(OnlyReads(server_->Requests("t1")));
  EXPECT_EQ(CustomerData(0), data);

  r = Kr460({"issue", "--reissue", "--dev-pin-file", pin});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("token issued"), std::string::npos) << r.out;
  const std::optional<std::string> after = CustomerData(0);
  ASSERT_TRUE(after.has_value());
  EXPECT_NE(after, data);  // the issuing set's data file again
}

// One blank and one issued token: the blank one is issued, the issued one
// refused, in the plain lines, the table and the JSON, and counted as failed.
TEST_F(Batch, EachIssuesTheBlankTokenAndRefusesTheIssuedOne) {
  CreateToken(1);
  Serve();
  InstallIssuerCopy();
  const std::string pin = PinFile(kDevPin);
  ASSERT_EQ(Kr460({"issue", "--dev-pin-file", pin}).status, 0);
  const std::string data = "kept through the batch";
  ASSERT_EQ(WriteCustomerData(0, data), data);
  CreateToken(2);
  server_->Plug(Name(2));
  server_->ClearRequests("t1");

  const std::string refusal =
      "already issued (it holds 0001 0003 0004 0005 0006 A082 1006 20AA): not issued again "
      "without --reissue, which would overwrite its data file and triple-DES key";
  ProcessResult r = Kr460({"issue", "--each", "--dev-pin-file", pin});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "kr460: 1 of 2 tokens were not issued (see the table above)\n");
  EXPECT_NE(r.out.find(Serial(1) + ": failed with code -100: " + refusal), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(Serial(1) + "   -100  "), std::string::npos) << r.out;
  EXPECT_EQ(LoadsOf(r.out, Serial(1)), std::vector<std::string>{});
  EXPECT_EQ(LoadsOf(r.out, Serial(2)).size(), 8u) << r.out;
  EXPECT_NE(r.out.find("1 of 2 tokens issued."), std::string::npos) << r.out;
  EXPECT_TRUE(OnlyReads(server_->Requests("t1")));
  EXPECT_EQ(CustomerData(0), data);

  // Both are issued now: both refused, as JSON.
  r = Kr460({"issue", "--each", "--json", "--dev-pin-file", pin});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << r.out;
  EXPECT_EQ(j["failed"], 2);
  for (const nlohmann::json &t : j["tokens"]) {
    EXPECT_EQ(t["code"], -100);
    EXPECT_EQ(t["result"], refusal);
    EXPECT_EQ(t["files"], 0);
  }

  r = Kr460({"issue", "--each", "--reissue", "--dev-pin-file", pin});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("2 of 2 tokens issued."), std::string::npos) << r.out;
  EXPECT_NE(CustomerData(0), data);
}

TEST_F(Batch, NothingToTryGives101BeforeAnyExchange) {
  CreateToken(1);
  Serve();
  InstallIssuerCopy();
  const std::string pin = PinFile(kDevPin);

  fs::remove(issuing_ / "0005.bin");
  server_->ClearRequests("t1");
  ProcessResult r = Kr460({"issue", "--each", "--dev-pin-file", pin});
  EXPECT_EQ(r.status, 101);
  EXPECT_NE(r.err.find("the issuing file 0005.bin is missing"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_TRUE(server_->Requests("t1").empty());

  // A PIN typed longer than the room kept for it (which never grows, so no
  // piece of it is left behind in a buffer given up).
  r = Kr460OnTerminal({"reset", "--each"}, "Developer PIN: ", std::string(300, 'p') + "\n");
  EXPECT_EQ(r.status, 101) << r.out;
  EXPECT_NE(r.out.find("the PIN entered is too long"), std::string::npos) << r.out;
  EXPECT_TRUE(server_->Requests("t1").empty());

  server_->Unplug("t1");
  r = Kr460({"reset", "--each", "--dev-pin-file", pin});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.err, "kr460: no token is attached\n");

  // --json belongs to --each.
  r = Kr460({"reset", "--json", "--dev-pin-file", pin});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--each"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kr460::batchtest
