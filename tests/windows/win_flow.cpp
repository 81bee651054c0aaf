#include "tests/windows/win_flow.h"

#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>

namespace kr460::testing {
namespace {

// Every Unix process a test starts ends by itself after this long, whatever
// becomes of the test. In the foreground form, because otherwise timeout
// signals its whole process group, which may be this test's.
constexpr const char *kLifetime = "timeout --foreground 600 ";

std::string Quote(const std::string &s) { return "'" + s + "'"; }

}  // namespace

void WinFlow::SetUp() {
  ASSERT_TRUE(FileExists("Z:" + std::string(KR460_LINUX_SIM)))
      << "no Linux kr460-sim at " << KR460_LINUX_SIM << ": build it first (make test-windows does)";
  store_ = dir_ / "store";
  sim_ = dir_ / "sim";
  CreateDirectoryA(store_.c_str(), nullptr);
  WriteFileWithDacl(dir_ / "user.pin", kUserPin, "");
  WriteFileWithDacl(dir_ / "dev.pin", kDevPin, "");
  for (const char *v : {"KR460_FAMILY_KEY_MODULUS", "KR460_FAMILY_KEY_EXPONENT",
                        "KR460_DEV_PIN_FILE", "KR460_CODEPAGE", "KR460_REGISTRY"})
    UnsetEnv(v);
  SetEnv("KR460_BACKENDS", "sim");
  SetEnv("KR460_SIM_DIR", sim_);
  SetEnv("KR460_TIMEOUT_MS", "5000");
}

void WinFlow::TearDown() {
  StopServing();
  UnsetEnv("KR460_BACKENDS");
  UnsetEnv("KR460_SIM_DIR");
  UnsetEnv("KR460_TIMEOUT_MS");
}

std::string WinFlow::Sim(const std::string &arguments) const {
  return Quote(KR460_LINUX_SIM) + " " + arguments;
}

void WinFlow::CreateToken(const std::string &name, uint8_t serial_byte) {
  char serial[17];
  for (int i = 0; i < 8; ++i) std::snprintf(serial + 2 * i, 3, "%02X", serial_byte);
  const std::string command =
      Sim("create --store " + Quote(UnixPath(store_)) + " " + name + " --user-pin-file " +
          Quote(UnixPath(dir_ / "user.pin")) + " --dev-pin-file " +
          Quote(UnixPath(dir_ / "dev.pin")) + " --serial " + serial + " --pin-hash-rounds 1");
  ASSERT_EQ(RunUnixCommand(dir_, command), 0) << UnixLog(dir_);
  served_.push_back(name);
}

void WinFlow::Serve(const std::vector<std::string> &poses) {
  std::string arguments =
      "serve --store " + Quote(UnixPath(store_)) + " --sim-dir " + Quote(UnixPath(sim_)) + " --tcp";
  for (const std::string &p : poses) arguments += " --pose " + p;
  ASSERT_TRUE(StartUnixCommand(kLifetime + Sim(arguments) + " </dev/null >>" +
                               Quote(dir_.unix_path() + "/serve.log") + " 2>&1 & echo $! > " +
                               Quote(dir_.unix_path() + "/serve.pid")));
  serving_ = true;
  ASSERT_TRUE(WaitUntil([&] { return FileExists(dir_ / "serve.pid"); }, 10000));
  std::vector<std::string> offered = served_;
  for (const std::string &p : poses) offered.push_back(p.substr(0, p.find(',')));
  for (const std::string &name : offered)
    ASSERT_TRUE(WaitUntil([&] { return FileExists(TcpFile(name)); }, 10000))
        << name << " is not offered: " << ReadFileBytes(dir_ / "serve.log");
}

void WinFlow::ServeWithFaults() {
  const std::string command = kLifetime + Quote(KR460_LINUX_FAULT_PEER) + " --store " +
                              Quote(UnixPath(store_)) + " --sim-dir " + Quote(UnixPath(sim_)) +
                              " --control " + Quote(dir_.unix_path() + "/control.port");
  ASSERT_TRUE(StartUnixCommand(command + " </dev/null >>" + Quote(dir_.unix_path() + "/serve.log") +
                               " 2>&1 & echo $! > " + Quote(dir_.unix_path() + "/serve.pid")));
  serving_ = true;
  ASSERT_TRUE(WaitUntil([&] { return FileExists(dir_ / "serve.pid"); }, 10000));
  const std::string port_file = dir_ / "control.port";
  ASSERT_TRUE(WaitUntil([&] { return FileExists(port_file); }, 10000))
      << ReadFileBytes(dir_ / "serve.log");
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  control_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(std::atoi(ReadFileBytes(port_file).c_str())));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(control_, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0)
      << WSAGetLastError();
  BOOL nodelay = TRUE;
  setsockopt(control_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&nodelay),
             sizeof nodelay);
  for (const std::string &name : served_)
    ASSERT_TRUE(WaitUntil([&] { return FileExists(TcpFile(name)); }, 10000))
        << name << " is not offered";
}

std::string WinFlow::Control(const std::string &request) {
  const std::string line = request + "\n";
  if (control_ == INVALID_SOCKET ||
      send(control_, line.data(), static_cast<int>(line.size()), 0) <= 0)
    return "error no control connection";
  std::string answer;
  char c = 0;
  while (recv(control_, &c, 1, 0) == 1 && c != '\n') answer += c;
  return answer;
}

void WinFlow::Plug(const std::string &name) {
  if (control_ != INVALID_SOCKET) {
    ASSERT_EQ(Control("plug " + name), "ok");
  } else {
    ASSERT_EQ(RunUnixCommand(dir_, Sim("plug --sim-dir " + Quote(UnixPath(sim_)) + " " + name)), 0)
        << UnixLog(dir_);
  }
  ASSERT_TRUE(WaitUntil([&] { return FileExists(TcpFile(name)); }, 10000));
}

void WinFlow::Unplug(const std::string &name) {
  if (control_ != INVALID_SOCKET) {
    ASSERT_EQ(Control("unplug " + name), "ok");
  } else {
    ASSERT_EQ(RunUnixCommand(dir_, Sim("unplug --sim-dir " + Quote(UnixPath(sim_)) + " " + name)),
              0)
        << UnixLog(dir_);
  }
  ASSERT_TRUE(WaitUntil([&] { return !FileExists(TcpFile(name)); }, 10000));
}

void WinFlow::StopServing() {
  if (!serving_) return;
  serving_ = false;
  if (control_ != INVALID_SOCKET) {
    Control("quit");
    closesocket(control_);
    control_ = INVALID_SOCKET;
  }
  // SIGTERM (timeout passes it on); the server removes its files and ends.
  // Its parent is gone, so it may stay a zombie that nobody reaps: ended
  // either way.
  EXPECT_EQ(RunUnixCommand(dir_, "p=$(cat " + Quote(dir_.unix_path() + "/serve.pid") +
                                     "); kill $p 2>/dev/null; while [ -e /proc/$p ] && "
                                     "[ \"$(cut -d' ' -f3 /proc/$p/stat 2>/dev/null)\" != Z ]; "
                                     "do sleep 0.01; done"),
            0)
      << UnixLog(dir_);
}

uint32_t WinFlow::Scan(std::vector<KRContext> *contexts) { return ScanTokens(contexts); }

KRContext WinFlow::OpenFirst() { return OpenFirstToken(); }

void WinFlow::Offer(const std::vector<FlowPose> &poses) {
  std::vector<std::string> arguments;
  char pose[96];
  for (const FlowPose &p : poses) {
    std::snprintf(pose, sizeof pose, "%s,0x%04X,0x%04X,%u,%u", p.name, p.vendor_id, p.product_id,
                  unsigned{p.feature}, unsigned{p.status});
    arguments.push_back(pose);
  }
  Serve(arguments);
}

void WinFlow::Withdraw() {
  StopServing();
  for (const std::string &b : broken_) DeleteFileA(b.c_str());
  broken_.clear();
}

void WinFlow::PutBrokenInterface(const std::string &name) {
  broken_.push_back(TcpFile(name));
  WriteFileWithDacl(broken_.back(), "x", "");
}

void WinFlow::Inject(const std::string &name, const std::string &kind, unsigned param) {
  ASSERT_EQ(Control("fault " + name + " " + kind + " " + std::to_string(param) + " 1"), "ok");
}

std::string WinFlow::SessionKeyHex(const std::string &name) {
  const std::string answer = Control("session_key " + name);
  return answer.rfind("ok ", 0) == 0 ? answer.substr(3) : answer;
}

void WinFlow::AwaitAnswered(const std::string &name) {
  ASSERT_EQ(Control("answered " + name), "ok");
}

FlowRequest WinFlow::FirstRequest(const std::string &name) {
  const std::string answer = Control("first_request " + name);
  if (answer.rfind("ok ", 0) != 0) return {};
  FlowRequest first;
  first.message = answer.substr(3);
  // The peer sends the message only; its second byte is the instruction.
  if (first.message.size() >= 4)
    first.ins = static_cast<uint8_t>(std::stoul(first.message.substr(2, 2), nullptr, 16));
  return first;
}

}  // namespace kr460::testing
