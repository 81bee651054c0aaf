// kr460.exe under Wine: the script host's request/response table (the
// Linux form's, tests/host/script_cases.h) and native messaging framing,
// with the two controls registered by regsvr32 (the com fixture) and
// reached through COM, and the token served by the Linux simulator over loopback TCP.
#include <cstring>
#include <sstream>

#include "tests/host/script_cases.h"
#include "tests/windows/win_flow.h"
// After win_flow.h, which brings winsock2.h before windows.h.
#include "platform/win/unique_handle.h"

namespace kr460::testing {
namespace {

using nlohmann::json;
namespace cases = kr460::host::testing;

std::string WinPath(std::string p) {
  for (char &c : p)
    if (c == '/') c = '\\';
  return p;
}

std::string BuildFile(const std::string &relative) {
  return WinPath(std::string(KR460_BINARY_DIR) + "/" + relative);
}

struct ProcessRun {
  int status = -1;
  std::string out, err;
};

// Runs `command_line` with `input` on standard input; standard output and
// error come back whole. The streams are files, so that the bytes are
// exactly what the program wrote.
ProcessRun RunWithInput(const WinTempDir &dir, const std::string &command_line,
                        const std::string &input) {
  WriteFileBytes(dir / "stdin.bin", input);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  auto open = [&](const std::string &name, bool write) {
    return platform::UniqueHandle(
        CreateFileA((dir / name).c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                    write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  };
  platform::UniqueHandle in = open("stdin.bin", false), out = open("stdout.bin", true),
                         err = open("stderr.txt", true);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in.get();
  si.hStdOutput = out.get();
  si.hStdError = err.get();
  PROCESS_INFORMATION pi{};
  std::string line = command_line;
  ProcessRun run;
  if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    const platform::UniqueHandle thread(pi.hThread), process(pi.hProcess);
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(process.get(), 60000) == WAIT_OBJECT_0)
      GetExitCodeProcess(process.get(), &code);
    else
      TerminateProcess(process.get(), 99);
    run.status = static_cast<int>(code);
  }
  for (platform::UniqueHandle *h : {&in, &out, &err}) h->reset();
  run.out = ReadFileBytes(dir / "stdout.bin");
  run.err = ReadFileBytes(dir / "stderr.txt");
  return run;
}

// A program of the build as a quoted command word.
std::string Quoted(const std::string &relative) {
  std::string q(1, '"');
  q += BuildFile(relative);
  q += '"';
  return q;
}

std::string Kr460() { return Quoted("host/kr460.exe"); }

class Kr460Exe : public WinFlow {
 protected:
  void SetUp() override {
    WinFlow::SetUp();
    // The flow tests' token: serial 0011223344556677, user PIN 12345678.
    ASSERT_EQ(RunUnixCommand(dir_, Sim("create --store '" + UnixPath(store_) +
                                       "' t1 --user-pin-file '" + UnixPath(dir_ / "user.pin") +
                                       "' --dev-pin-file '" + UnixPath(dir_ / "dev.pin") +
                                       "' --serial 0011223344556677 --pin-hash-rounds 1")),
              0)
        << UnixLog(dir_);
    served_.push_back("t1");
    MoreTokens();
    Serve();
  }
  // Tokens served beside t1.
  virtual void MoreTokens() {}

  ProcessRun Run(const std::string &arguments, const std::string &input = "") {
    return RunWithInput(dir_, Kr460() + " " + arguments, input);
  }
  std::string PinFileOption(const std::string &name, const std::string &pin) {
    WriteFileWithDacl(dir_ / name, pin, "");
    return " --dev-pin-file \"" + (dir_ / name) + "\"";
  }

  std::vector<json> Script(const std::vector<std::string> &requests, ProcessRun *raw = nullptr) {
    std::string input;
    for (const std::string &r : requests) input += r + "\n";
    ProcessRun run = RunWithInput(dir_, Kr460() + " script", input);
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<json> out;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_TRUE(line.empty() || line.back() != '\r') << "a line ends in CR LF";
      out.push_back(json::parse(line, nullptr, false));
    }
    if (raw) *raw = run;
    return out;
  }
};

TEST_F(Kr460Exe, ScriptCreateInvokeReleaseMethods) {
  cases::CheckSessionResponses(Script(cases::SessionRequests()));
}

TEST_F(Kr460Exe, ScriptErrorsAreAnsweredAndTheHostGoesOn) {
  cases::CheckErrorResponses(Script(cases::ErrorRequests()));
}

// The control's message reaches the client through the host's message
// service, not a message box.
TEST_F(Kr460Exe, ScriptMessageNotificationsComeAheadOfTheResponse) {
  cases::CheckMessageResponses(Script(cases::MessageRequests(kDevPin)));
}

std::string Frame(const std::string &body) {
  const uint32_t n = static_cast<uint32_t>(body.size());
  std::string f(4, '\0');
  std::memcpy(f.data(), &n, 4);
  return f + body;
}

// The messages of a native-messaging output, each a 4-byte length in native
// byte order and then the JSON.
void ReadFrames(const std::string &out, std::vector<json> *got) {
  for (size_t at = 0; at + 4 <= out.size();) {
    uint32_t n = 0;
    std::memcpy(&n, out.data() + at, 4);
    ASSERT_LE(at + 4 + n, out.size()) << "a frame runs past the output";
    got->push_back(json::parse(out.substr(at + 4, n), nullptr, false));
    at += 4 + n;
  }
}

// A frame whose length bytes are LF, SUB (^Z), CR and NUL, which a stream in
// text mode would translate or stop at, then a second frame: both are
// answered, each response framed with its exact length.
TEST_F(Kr460Exe, NativeHostFramesAreBinary) {
  SetEnv("KR460_WEB_ORIGINS", "https://bank.example");
  json first = {
      {"jsonrpc", "2.0"},
      {"id", 1},
      {"method", "invoke"},
      {"origin", "https://bank.example"},
      {"params", {{"progid", "KR460App.KR460"}, {"method", "Enum"}, {"args", json::array()}}}};
  constexpr size_t kLength = 0x000D1A0A;
  std::string body = first.dump();
  body.pop_back();
  body += R"(,"pad":")";
  body.append(kLength - body.size() - 2, 'x');
  body += "\"}";
  ASSERT_EQ(body.size(), kLength);
  json second = {
      {"jsonrpc", "2.0"},
      {"id", 2},
      {"method", "invoke"},
      {"origin", "https://bank.example"},
      {"params", {{"progid", "KR460App.KR460"}, {"method", "Open"}, {"args", json::array()}}}};
  ProcessRun run = RunWithInput(dir_, Kr460() + " native-host chrome-extension://abc/",
                                Frame(body) + Frame(second.dump()));
  UnsetEnv("KR460_WEB_ORIGINS");
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<json> got;
  ASSERT_NO_FATAL_FAILURE(ReadFrames(run.out, &got));
  ASSERT_EQ(got.size(), 2u) << run.err;
  EXPECT_EQ(got[0]["result"], json::parse(R"({"hr":0,"retval":1})")) << got[0];
  EXPECT_EQ(got[1]["result"], json::parse(R"({"hr":0,"retval":0})")) << got[1];
}

// `reg query KEY` inside Wine: its exit status and output.
ProcessRun RegQuery(const WinTempDir &dir, const std::string &key) {
  return RunWithInput(dir, "reg.exe query \"" + key + "\"", "");
}

// Origins that machine policy allows (a `reg add` under
// HKLM\Software\Policies\KR460 of the test prefix, deleted again) are the
// only ones the native host admits: the user's variable no longer counts.
// Run alone (RUN_SERIAL) with the register test, since the other programs of
// the prefix read the machine's policy meanwhile.
TEST_F(Kr460Exe, NativeHostAdmitsOnlyPolicyOrigins) {
  if (GetEnvironmentVariableA("KR460_TEST_SERIAL", nullptr, 0) == 0)
    GTEST_SKIP() << "runs as its own test, windows_kr460_exe_register";
  const std::string key = "HKLM\\Software\\Policies\\KR460";
  ProcessRun add = RunWithInput(
      dir_, "reg.exe add \"" + key + "\" /v web_origins /t REG_SZ /d https://intranet.example /f",
      "");
  ASSERT_EQ(add.status, 0) << add.err;
  SetEnv("KR460_WEB_ORIGINS", "https://bank.example");
  auto request = [](int id, const char *origin) {
    return Frame(json({{"jsonrpc", "2.0"},
                       {"id", id},
                       {"method", "invoke"},
                       {"origin", origin},
                       {"params", {{"progid", "KR460App.KR460"}, {"method", "Enum"}}}})
                     .dump());
  };
  ProcessRun run =
      RunWithInput(dir_, Kr460() + " native-host chrome-extension://abc/",
                   request(1, "https://intranet.example") + request(2, "https://bank.example"));
  UnsetEnv("KR460_WEB_ORIGINS");
  ProcessRun removed = RunWithInput(dir_, "reg.exe delete \"" + key + "\" /f", "");
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_NE(RegQuery(dir_, key).status, 0) << "the policy key is left behind";
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<json> got;
  ASSERT_NO_FATAL_FAILURE(ReadFrames(run.out, &got));
  ASSERT_EQ(got.size(), 2u) << run.err;
  EXPECT_EQ(got[0]["result"], json::parse(R"({"hr":0,"retval":1})")) << got[0];
  EXPECT_EQ(got[1]["error"]["message"], "origin not allowed") << got[1];
}

// install-browser-host writes the two manifest forms, the launcher and one
// key per browser, each naming its manifest; uninstall-browser-host takes
// exactly that away and leaves a key that names another manifest alone.
TEST_F(Kr460Exe, BrowserHostManifestsAndKeys) {
  struct Case {
    const char *flag, *root, *folder_var;
  } table[] = {{"", "HKCU", "LOCALAPPDATA"}, {" --system", "HKLM", "ProgramData"}};
  const char *chrome = "\\Software\\Google\\Chrome\\NativeMessagingHosts\\org.kr460.host";
  const char *edge = "\\Software\\Microsoft\\Edge\\NativeMessagingHosts\\org.kr460.host";
  const char *firefox = "\\Software\\Mozilla\\NativeMessagingHosts\\org.kr460.host";
  for (const Case &c : table) {
    SCOPED_TRACE(c.root);
    const std::string base = dir_ / c.root;
    CreateDirectoryA(base.c_str(), nullptr);
    SetEnv(c.folder_var, base);
    const std::string folder = base + "\\kr460\\NativeMessagingHosts";
    ProcessRun in = RunWithInput(dir_, Kr460() + " install-browser-host" + c.flag, "");
    ASSERT_EQ(in.status, 0) << in.err;
    const std::string root = c.root;
    for (const char *key : {chrome, edge, firefox}) {
      ProcessRun q = RegQuery(dir_, root + key);
      EXPECT_EQ(q.status, 0) << key;
      const char *file = key == firefox ? "org.kr460.host.firefox.json" : "org.kr460.host.json";
      EXPECT_NE(q.out.find("REG_SZ    " + folder + "\\" + file), std::string::npos) << q.out;
    }
    json chromium = json::parse(ReadFileBytes(folder + "\\org.kr460.host.json"), nullptr, false);
    json gecko =
        json::parse(ReadFileBytes(folder + "\\org.kr460.host.firefox.json"), nullptr, false);
    EXPECT_EQ(chromium["path"], folder + "\\org.kr460.host.bat");
    EXPECT_EQ(chromium["allowed_origins"],
              json::parse(R"(["chrome-extension://nbhojjgndbpajbglbeebgfbjlpjgkllm/"])"));
    EXPECT_FALSE(chromium.contains("allowed_extensions"));
    EXPECT_EQ(gecko["path"], chromium["path"]);
    EXPECT_EQ(gecko["allowed_extensions"], json::parse(R"(["kr460-web@kr460.org"])"));
    EXPECT_FALSE(gecko.contains("allowed_origins"));
    EXPECT_EQ(ReadFileBytes(folder + "\\org.kr460.host.bat"),
              "@echo off\r\n" + Kr460() + " native-host %*\r\n");

    // Edge's key now names someone else's manifest.
    ASSERT_EQ(RunWithInput(dir_, "reg.exe add \"" + root + edge + "\" /ve /d C:\\other.json /f", "")
                  .status,
              0);
    ProcessRun un = RunWithInput(dir_, Kr460() + " uninstall-browser-host" + c.flag, "");
    EXPECT_EQ(un.status, 0) << un.err;
    EXPECT_NE(RegQuery(dir_, root + chrome).status, 0);
    EXPECT_NE(RegQuery(dir_, root + firefox).status, 0);
    EXPECT_NE(RegQuery(dir_, root + edge).out.find("C:\\other.json"), std::string::npos);
    EXPECT_FALSE(FileExists(base + "\\kr460")) << "the folder is left behind";
    EXPECT_EQ(RunWithInput(dir_, "reg.exe delete \"" + root + edge + "\" /f", "").status, 0);
    UnsetEnv(c.folder_var);
  }
}

// The launcher every browser runs is never written through a file someone
// else left at a name that could be guessed (here another account's file,
// open to all, at the old temporary name); a machine-wide folder that
// another account made first is refused, and no browser is pointed at it.
TEST_F(Kr460Exe, BrowserHostFilesAndFoldersOfOthersAreNotUsed) {
  const std::string user = dir_ / "user-base";
  const std::string folder = user + "\\kr460\\NativeMessagingHosts";
  CreateDirectoryA(user.c_str(), nullptr);
  CreateDirectoryA((user + "\\kr460").c_str(), nullptr);
  CreateDirectoryA(folder.c_str(), nullptr);
  const std::string planted = folder + "\\org.kr460.host.bat.tmp";
  WriteFileBytes(planted, "planted");
  ASSERT_EQ(RunUnixCommand(dir_, "chown 65534 '" + UnixPath(planted) + "' && chmod 666 '" +
                                     UnixPath(planted) + "'"),
            0)
      << UnixLog(dir_);
  SetEnv("LOCALAPPDATA", user);
  ProcessRun in = RunWithInput(dir_, Kr460() + " install-browser-host --browser chrome", "");
  ASSERT_EQ(in.status, 0) << in.err;
  EXPECT_EQ(ReadFileBytes(planted), "planted");
  EXPECT_EQ(RunUnixCommand(dir_, "test $(stat -c %u '" + UnixPath(folder) +
                                     "/org.kr460.host.bat') = $(id -u)"),
            0)
      << "the launcher belongs to another account";
  EXPECT_EQ(RunWithInput(dir_, Kr460() + " uninstall-browser-host --browser chrome", "").status, 0);
  UnsetEnv("LOCALAPPDATA");

  const std::string machine = dir_ / "machine-base";
  CreateDirectoryA(machine.c_str(), nullptr);
  CreateDirectoryA((machine + "\\kr460").c_str(), nullptr);
  ASSERT_EQ(RunUnixCommand(dir_, "chown 65534 '" + UnixPath(machine) + "/kr460'"), 0)
      << UnixLog(dir_);
  SetEnv("ProgramData", machine);
  ProcessRun refused = RunWithInput(dir_, Kr460() + " install-browser-host --system", "");
  UnsetEnv("ProgramData");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("kr460 belongs to "), std::string::npos) << refused.err;
  EXPECT_FALSE(FileExists(machine + "\\kr460\\NativeMessagingHosts"));
  EXPECT_NE(
      RegQuery(dir_, "HKLM\\Software\\Google\\Chrome\\NativeMessagingHosts\\org.kr460.host").status,
      0);
}

// secure-folder takes over only what can be an install folder: an empty one
// or an earlier installation, never a folder of other things, since
// everything below gets the new owner and DACL.
TEST_F(Kr460Exe, SecureFolderTakesOverOnlyAnInstallFolder) {
  const std::string empty = dir_ / "empty", earlier = dir_ / "earlier", other = dir_ / "other";
  for (const std::string &d : {empty, earlier, other}) CreateDirWithDacl(d, "(A;OICI;FA;;;WD)");
  for (const char *name : {"kr460.exe", "Uninstall.exe", "HID.DLL"})
    WriteFileWithDacl(earlier + "\\" + name, "x", "(A;;FA;;;WD)");
  WriteFileWithDacl(other + "\\notes.txt", "mine", "(A;;FA;;;WD)");
  for (const std::string &d : {empty, earlier}) {
    ProcessRun run = RunWithInput(dir_, Kr460() + " secure-folder \"" + d + "\"", "");
    EXPECT_EQ(run.status, 0) << d << ": " << run.err;
    EXPECT_EQ(RunUnixCommand(dir_, "test -z \"$(find '" + UnixPath(d) + "' -perm /002)\""), 0)
        << d << ": others may still write";
  }
  ProcessRun refused = RunWithInput(dir_, Kr460() + " secure-folder \"" + other + "\"", "");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("holds other files"), std::string::npos) << refused.err;
  EXPECT_NE(RunUnixCommand(dir_, "test -z \"$(find '" + UnixPath(other) + "' -perm /002)\""), 0)
      << "the refused folder was changed";
}

TEST_F(Kr460Exe, RegisterRefusesWhatIsNoControlModule) {
  ProcessRun missing = RunWithInput(dir_, Kr460() + " register " + (dir_ / "none.dll"), "");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("no module"), std::string::npos) << missing.err;
  ProcessRun other =
      RunWithInput(dir_, Kr460() + " unregister C:\\windows\\system32\\kernel32.dll", "");
  EXPECT_EQ(other.status, 1);
  EXPECT_NE(other.err.find("has no DllUnregisterServer: not a control module"), std::string::npos)
      << other.err;
}

// issue and reset through the registered KeyIssuer.DLL (its issuing files
// lie beside it in the build), the PIN from a file; a PIN file others may
// read, or no file and no console, is refused before any control runs.
TEST_F(Kr460Exe, IssueAndResetWithThePinFromAFile) {
  const std::string pin_file = " --dev-pin-file \"" + (dir_ / "dev.pin") + "\"";
  // A PIN file written by a Windows editor ends in CR LF.
  ProcessRun issue = Run("issue" + PinFileOption("crlf.pin", kDevPin + "\r\n"));
  EXPECT_EQ(issue.status, 0) << issue.err;
  EXPECT_EQ(issue.out, "token issued\r\n");
  // Issued already: refused without --reissue, before the PIN is asked for.
  ProcessRun again = RunWithInput(dir_, Kr460() + " issue", "");
  EXPECT_EQ(again.status, 100) << again.err;
  EXPECT_NE(again.err.find("already issued (it holds 0001 0003 0004 0005 0006 A082 1006 20AA)"),
            std::string::npos)
      << again.err;
  ProcessRun reissue = RunWithInput(dir_, Kr460() + " issue --reissue" + pin_file, "");
  EXPECT_EQ(reissue.status, 0) << reissue.err;
  EXPECT_EQ(reissue.out, "token issued\r\n");
  ProcessRun reset = RunWithInput(dir_, Kr460() + " reset" + pin_file, "");
  EXPECT_EQ(reset.status, 0) << reset.err;
  EXPECT_EQ(reset.out, "token reset: its file system is empty\r\n");

  // The control's message for a PIN of the wrong length comes on standard
  // output (no box, and no Enter to wait for without a console).
  ProcessRun short_pin = Run("issue" + PinFileOption("short.pin", "too short\r\n"));
  EXPECT_EQ(short_pin.status, 11) << short_pin.err;
  EXPECT_EQ(short_pin.out, "\r\n开发商密码输入长度不合法，请检查\r\n");
  EXPECT_EQ(short_pin.err, "kr460: InitKR460 failed with code -11: " +
                               std::string("the developer PIN is not 24 bytes long\r\n"));

  WriteFileWithDacl(dir_ / "open.pin", kDevPin, "(A;;FR;;;WD)");
  ProcessRun open =
      RunWithInput(dir_, Kr460() + " reset --dev-pin-file \"" + (dir_ / "open.pin") + "\"", "");
  EXPECT_EQ(open.status, 1);
  EXPECT_EQ(open.err.find(kDevPin), std::string::npos) << "the PIN is shown";
  ProcessRun none = RunWithInput(dir_, Kr460() + " issue", kDevPin + "\n");
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("not a console"), std::string::npos) << none.err;
}

// The simulator is killed (SIGKILL: its t1.tcp stays behind) and another
// user's program takes its port, not knowing the secret: one that makes up
// a proof, one that answers the old way with the hello at once. reset
// --each gets no token to reset and says so; the squatter gets the host's
// nonce and nothing else: no secret, no report, no PIN.
TEST_F(Kr460Exe, APortLeftBehindByAKilledSimulatorGivesNothingAway) {
  const std::string tcp = ReadFileBytes(TcpFile("t1"));
  ASSERT_GT(tcp.size(), 10u + 33u) << tcp;  // "127.0.0.1 PORT SECRET\n"
  const std::string port = tcp.substr(10, tcp.find(' ', 10) - 10);
  const std::string secret = tcp.substr(tcp.rfind(' ') + 1, 32);
  const std::string pid_file = dir_.unix_path() + "/serve.pid";
  // The simulator is the child of `timeout`: both get SIGKILL.
  ASSERT_EQ(RunUnixCommand(dir_, "p=$(cat '" + pid_file +
                                     "'); c=$(cat /proc/$p/task/$p/children); "
                                     "kill -9 $c $p; while kill -0 $c 2>/dev/null && "
                                     "[ \"$(cut -d' ' -f3 /proc/$c/stat 2>/dev/null)\" != Z ]; "
                                     "do sleep 0.01; done"),
            0)
      << UnixLog(dir_);
  serving_ = false;
  ASSERT_TRUE(FileExists(TcpFile("t1"))) << "the file of a killed simulator stays";
  const std::string pin = PinFileOption("dev.pin", kDevPin);
  for (const char *mode : {"wrong", "old"}) {
    SCOPED_TRACE(mode);
    const std::string record = dir_.unix_path() + "/squat-" + mode;
    ASSERT_TRUE(StartUnixCommand("'" KR460_LINUX_SQUATTER "' --port " + port + " --mode " + mode +
                                 " --record '" + record + "' >>'" + dir_.unix_path() +
                                 "/squat.log' 2>&1 &"));
    ASSERT_TRUE(WaitUntil(
        [&] {
          return ReadFileBytes(dir_ / (std::string("squat-") + mode + ".pid")).find('\n') !=
                 std::string::npos;
        },
        10000))
        << ReadFileBytes(dir_ / "squat.log");
    ProcessRun reset = Run("reset --each" + pin);
    EXPECT_NE(reset.status, 0) << reset.out << reset.err;
    EXPECT_EQ(reset.out.find("1 of 1 token reset"), std::string::npos) << reset.out;
    EXPECT_EQ(reset.out.find("reset in "), std::string::npos) << reset.out;
    RunUnixCommand(dir_, "kill $(cat '" + record + ".pid'); sleep 0.3");
    std::istringstream lines(ReadFileBytes(dir_ / (std::string("squat-") + mode)));
    int connections = 0;
    for (std::string line; std::getline(lines, line); ++connections) {
      EXPECT_EQ(line.size(), 32u) << "the host sent more than its nonce: " << line;
      EXPECT_NE(line, secret);
      EXPECT_EQ(line.find(secret), std::string::npos);
    }
    EXPECT_GT(connections, 0) << "the squatter was asked";
  }
}

// Three tokens: t1 and t2 take the developer PIN, t3 has another one.
class Kr460ExeTokens : public Kr460Exe {
 protected:
  void MoreTokens() override {
    CreateToken("t2", 0x22);
    WriteFileWithDacl(dir_ / "dev.pin", std::string(24, 'E'), "");
    CreateToken("t3", 0x33);
    WriteFileWithDacl(dir_ / "dev.pin", kDevPin, "");
  }
};

// --each: every token at once, the JSON results in scan order, the table,
// and the exit status counting the tokens that failed.
TEST_F(Kr460ExeTokens, EachIssuesAndResetsEveryTokenAtOnce) {
  const std::string pin = PinFileOption("dev.pin", kDevPin);
  ProcessRun issue = Run("issue --each --json" + pin);
  EXPECT_EQ(issue.status, 1) << issue.err;
  EXPECT_EQ(issue.err, "kr460: 1 of 3 tokens were not issued\r\n");
  json report = json::parse(issue.out, nullptr, false);
  ASSERT_TRUE(report.is_object()) << issue.out;
  EXPECT_EQ(report["operation"], "issue");
  EXPECT_EQ(report["succeeded"], 2);
  EXPECT_EQ(report["failed"], 1);
  ASSERT_EQ(report["tokens"].size(), 3u);
  const struct {
    const char *name, *serial;
  } order[] = {{"t1", "0011223344556677"}, {"t2", "2222222222222222"}, {"t3", "3333333333333333"}};
  for (size_t i = 0; i < 3; ++i) {
    const json &t = report["tokens"][i];
    SCOPED_TRACE(order[i].serial);
    EXPECT_EQ(t["path"], DevicePath(order[i].name));
    EXPECT_EQ(t["serial"], order[i].serial);
    EXPECT_EQ(t["messages"], json::array());
  }
  EXPECT_EQ(report["tokens"][0]["code"], 0);
  EXPECT_EQ(report["tokens"][0]["files"], 8);
  EXPECT_EQ(report["tokens"][1]["bytes"], report["tokens"][0]["bytes"]);
  EXPECT_GT(report["tokens"][0]["bytes"].get<int>(), 0);
  EXPECT_EQ(report["tokens"][2]["code"], -5);
  EXPECT_EQ(report["tokens"][2]["result"], "the token refused the developer PIN");
  EXPECT_EQ(report["tokens"][2]["files"], 0);

  // Plain lines (standard output is a file), then the table.
  ProcessRun reset = Run("reset --each" + pin);
  EXPECT_EQ(reset.status, 1) << reset.err;
  EXPECT_EQ(reset.err, "kr460: 1 of 3 tokens were not reset (see the table above)\r\n");
  EXPECT_NE(reset.out.find("2222222222222222: opened " + DevicePath("t2") + "\r\n"),
            std::string::npos)
      << reset.out;
  EXPECT_NE(reset.out.find("0011223344556677: reset in "), std::string::npos) << reset.out;
  const size_t table = reset.out.find("TOKEN ");
  ASSERT_NE(table, std::string::npos) << reset.out;
  EXPECT_NE(reset.out.find("3333333333333333     -5", table), std::string::npos) << reset.out;
  EXPECT_NE(reset.out.find("2 of 3 tokens reset.", table), std::string::npos) << reset.out;
  EXPECT_EQ(reset.out.find(kDevPin), std::string::npos) << "the PIN is shown";
}

// Interfaces with the token's IDs that the scan could not open (posed over
// TCP: one held by another program, one refused) are tokens not done: each
// fails in its place with why, and the exit status counts it.
TEST_F(Kr460Exe, EachCountsTheTokensItCouldNotOpen) {
  StopServing();
  Serve({"t0,0x096E,0x0304,65,1", "t2,0x096E,0x0304,65,2"});
  ProcessRun reset = Run("reset --each --json" + PinFileOption("dev.pin", kDevPin));
  EXPECT_EQ(reset.status, 2) << reset.err;
  EXPECT_EQ(reset.err, "kr460: 2 of 3 tokens were not reset\r\n");
  json report = json::parse(reset.out, nullptr, false);
  ASSERT_TRUE(report.is_object()) << reset.out;
  EXPECT_EQ(report["succeeded"], 1);
  EXPECT_EQ(report["failed"], 2);
  ASSERT_EQ(report["tokens"].size(), 3u) << reset.out;
  const json &held = report["tokens"][0], &done = report["tokens"][1],
             &denied = report["tokens"][2];
  EXPECT_EQ(held["path"], DevicePath("t0"));
  EXPECT_EQ(held["code"], -3);
  EXPECT_TRUE(held["serial"].is_null());
  EXPECT_EQ(held["result"], "held by another program");
  EXPECT_EQ(done["path"], DevicePath("t1"));
  EXPECT_EQ(done["code"], 0);
  EXPECT_EQ(denied["path"], DevicePath("t2"));
  EXPECT_EQ(denied["code"], -3);
  EXPECT_EQ(denied["result"].get<std::string>().rfind("access denied: ", 0), 0u) << reset.out;
}

// The single form refuses several tokens with the control's message: on
// the console for `issue`, as a notification for a script.
TEST_F(Kr460ExeTokens, SeveralTokensGiveTheControlsMessage) {
  const std::string message = "检测到多支KR460，初始化时要求电脑上只能插1支KR460";
  ProcessRun issue = Run("issue" + PinFileOption("dev.pin", kDevPin));
  EXPECT_EQ(issue.status, 12) << issue.err;
  EXPECT_EQ(issue.out, std::string("\r\n").append(message).append("\r\n"));
  std::vector<json> out = Script(
      {cases::Create(1, "KeyIssuer.KR460", "k"), cases::Call(2, "k", "ResetPIN", {kDevPin})});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1],
            json({{"jsonrpc", "2.0"}, {"method", "message"}, {"params", {{"text", message}}}}));
  EXPECT_EQ(out[2]["result"], json::parse(R"({"hr":1,"retval":-12})"));
}

// The demo's whole walk against the served blank token, its PINs from
// files: issued, the session, reset. Without the PINs and a console, or
// without a simulator, it says why.
TEST_F(Kr460Exe, DemoWalksTheSessionElseSaysWhatItNeeds) {
  const std::string pins = " --user-pin-file \"" + (dir_ / "user.pin") + "\" --dev-pin-file \"" +
                           (dir_ / "dev.pin") + "\"";
  ProcessRun demo = Run("demo" + pins);
  EXPECT_EQ(demo.status, 0) << demo.out << demo.err;
  for (const char *line :
       {"KeyIssuer.InitKR460(********) -> 0, 0 ", "KR460App.GetSN() -> 0, \"0011223344556677\" ",
        "KR460App.VerifyPIN(0, ********) -> 0, 0 ",
        "the signature opens under the exported key to a SHA-256 block ",
        "KeyIssuer.ResetPIN(********) -> 0, 0 ", "demo: all 20 steps gave what they should\r\n"})
    EXPECT_NE(demo.out.find(line), std::string::npos) << line << "\n" << demo.out;
  EXPECT_EQ(demo.out.find("FAILED"), std::string::npos) << demo.out;
  EXPECT_EQ(demo.out.find(kUserPin), std::string::npos) << "a PIN is shown";

  ProcessRun no_pins = Run("demo");
  EXPECT_EQ(no_pins.status, 1);
  EXPECT_NE(no_pins.err.find("not a console"), std::string::npos) << no_pins.err;
  SetEnv("KR460_SIM_DIR", dir_ / "nothing-here");
  ProcessRun none = Run("demo" + pins);
  SetEnv("KR460_SIM_DIR", sim_);
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("kr460-sim serve --store DIR --sim-dir SIMDIR --tcp"), std::string::npos)
      << none.err;
}

// kr460.exe doctor with the controls registered: they pass; Chrome is found
// (chrome.exe on PATH) and fails until its host key and manifest are there;
// the lines keep the fixed form and a failure is exit status 1.
TEST_F(Kr460Exe, DoctorChecksTheControlsAndTheBrowserHost) {
  const std::string bin = dir_ / "bin";
  CreateDirectoryA(bin.c_str(), nullptr);
  WriteFileBytes(bin + "\\chrome.exe", "");
  char old_path[32768];
  const DWORD n = GetEnvironmentVariableA("PATH", old_path, sizeof old_path);
  const std::string path = n > 0 && n < sizeof old_path ? std::string(old_path, n) : "";
  SetEnv("PATH", bin + ";" + path);
  SetEnv("LOCALAPPDATA", dir_.path());
  SetEnv("KR460_SIM_DIR", sim_);
  ProcessRun before = Run("doctor --verbose");
  ASSERT_EQ(Run("install-browser-host --browser chrome").status, 0);
  ProcessRun after = Run("doctor");
  ASSERT_EQ(Run("uninstall-browser-host --browser chrome").status, 0);
  SetEnv("PATH", path);
  UnsetEnv("LOCALAPPDATA");
  for (const char *line :
       {"ok control:KR460App.KR460: ", "ok control:KeyIssuer.KR460: ", "ok issuing-files: ",
        "ok sim-dir: ", "fail browser-host:chrome: no host key",
        "  fix: kr460.exe install-browser-host --browser chrome\r\n"})
    EXPECT_NE(before.out.find(line), std::string::npos) << line << "\n" << before.out;
  EXPECT_EQ(before.status, 1);
  EXPECT_NE(after.out.find("ok browser-host:chrome\r\n"), std::string::npos) << after.out;
  EXPECT_NE(after.out.find("warn web-origins: "), std::string::npos) << after.out;
  EXPECT_EQ(after.status, 0) << after.out;
  std::istringstream lines(before.out + after.out);
  for (std::string line; std::getline(lines, line);)
    EXPECT_TRUE(line.rfind("ok ", 0) == 0 || line.rfind("warn ", 0) == 0 ||
                line.rfind("fail ", 0) == 0 || line.rfind("  fix: ", 0) == 0)
        << line;
}

// kr460.exe doctor on the registry: a control that is not registered fails
// with the command that registers it; a per-user class that hides the
// machine-wide one is a warning naming both. Alone (RUN_SERIAL), since it
// changes the classes the other tests create.
TEST_F(Kr460Exe, DoctorSeesAnUnregisteredAndAPerUserClass) {
  if (GetEnvironmentVariableA("KR460_TEST_SERIAL", nullptr, 0) == 0)
    GTEST_SKIP() << "runs as its own test, windows_kr460_exe_register";
  const std::string dll = Quoted("appcontrol/KR460App.dll");
  ASSERT_EQ(Run("unregister " + dll).status, 0);
  ProcessRun unregistered = Run("doctor");
  ASSERT_EQ(Run("register " + dll).status, 0);
  EXPECT_EQ(unregistered.status, 1);
  EXPECT_NE(unregistered.out.find("fail control:KR460App.KR460: KR460App.KR460 is not registered"),
            std::string::npos)
      << unregistered.out;
  EXPECT_NE(unregistered.out.find("  fix: kr460.exe register "), std::string::npos)
      << unregistered.out;

  const std::string copy = dir_ / "KR460App.dll";
  ASSERT_TRUE(CopyFileA(BuildFile("appcontrol/KR460App.dll").c_str(), copy.c_str(), FALSE));
  ASSERT_EQ(Run("register --user \"" + copy + "\"").status, 0);
  ProcessRun shadowed = Run("doctor --json");
  ASSERT_EQ(Run("unregister --user \"" + copy + "\"").status, 0);
  const json report = json::parse(shadowed.out, nullptr, false);
  ASSERT_TRUE(report.is_object()) << shadowed.out;
  bool seen = false;
  for (const json &c : report["checks"]) {
    if (c["check"] != "control:KR460App.KR460") continue;
    seen = true;
    EXPECT_EQ(c["status"], "warn") << c;
    EXPECT_NE(c["detail"].get<std::string>().find("hides the machine-wide one"), std::string::npos)
        << c;
    EXPECT_NE(c["fix"].get<std::string>().find("kr460.exe unregister --user \"" + copy),
              std::string::npos)
        << c;
  }
  EXPECT_TRUE(seen) << shadowed.out;
}

// Unregistering and registering again: run alone (RUN_SERIAL), since the
// other tests of the prefix create the control meanwhile.
TEST_F(Kr460Exe, UnregisterThenRegister) {
  if (GetEnvironmentVariableA("KR460_TEST_SERIAL", nullptr, 0) == 0)
    GTEST_SKIP() << "runs as its own test, windows_kr460_exe_register";
  const std::string clsid = "HKCR\\CLSID\\{9222986D-9A56-4324-99E0-FDAC970EE0B0}\\InprocServer32";
  const std::string module = BuildFile("appcontrol/KR460App.dll");
  ASSERT_EQ(RegQuery(dir_, clsid).status, 0);
  ProcessRun un =
      RunWithInput(dir_, Kr460() + " unregister " + Quoted("appcontrol/KR460App.dll"), "");
  EXPECT_EQ(un.status, 0) << un.err;
  EXPECT_EQ(un.out, "unregistered " + module + "\r\n");  // text output in text mode
  EXPECT_NE(RegQuery(dir_, clsid).status, 0);
  EXPECT_NE(Script({cases::Create(1, "KR460App.KR460", "a")})[0]["error"]["message"]
                .get<std::string>()
                .find("no class registered for ProgID \"KR460App.KR460\""),
            std::string::npos);
  ProcessRun in =
      RunWithInput(dir_, Kr460() + " register " + Quoted("appcontrol/KR460App.dll"), "");
  EXPECT_EQ(in.status, 0) << in.err;
  ProcessRun q = RegQuery(dir_, clsid);
  EXPECT_NE(q.out.find(module), std::string::npos) << q.out;
  cases::CheckSessionResponses(Script(cases::SessionRequests()));
}

}  // namespace
}  // namespace kr460::testing
