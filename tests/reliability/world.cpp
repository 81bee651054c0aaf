#include "tests/reliability/world.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "kr460/kr460.h"
#include "tests/support/issue_token.h"

namespace kr460::reliability {

namespace fs = std::filesystem;
using nlohmann::json;

std::string Kr460Path() { return std::string(KR460_BINARY_DIR) + "/host/kr460"; }
std::string SimPath() { return std::string(KR460_BINARY_DIR) + "/simulator/kr460-sim"; }

namespace {

void Require(bool ok, const char *what) {
  if (!ok) throw std::runtime_error(what);
}

pid_t Spawn(const std::vector<std::string> &argv, int in_fd, int out_fd) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (in_fd >= 0) dup2(in_fd, 0);
    if (out_fd >= 0) dup2(out_fd, 1);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// Issues the first token the library lists, as the issuing station does.
void Issue(const fs::path &files) {
  const testsupport::IssueResult r = testsupport::IssueToken(0, files, kDevPin);
  if (r.rc != KR_OK) throw std::runtime_error(std::string("issuing failed at ") + r.step);
}

}  // namespace

World::World() {
  char tmpl[] = "/tmp/kr460-rel-XXXXXX";
  Require(mkdtemp(tmpl) != nullptr, "mkdtemp");
  root = tmpl;
  store = root / "store";
  sim = root / "sim";
  files = root / "files";
  fs::create_directories(store);
  std::ofstream(root / "kr460.conf").close();
  setenv("KR460_CONFIG", (root / "kr460.conf").c_str(), 1);
  setenv("KR460_BACKENDS", "sim", 1);
  setenv("KR460_SIM_DIR", sim.c_str(), 1);
  setenv("KR460_REGISTRY", (root / "registry").c_str(), 1);
  setenv("KR460_CODEPAGE", "UTF-8", 1);
  setenv("KR460_TIMEOUT_MS", "3000", 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  unsetenv("KR460_DEV_PIN_FILE");
  unsetenv("KR460_WEB_ORIGINS");
  kr460sim::WriteIssuingFiles(files);
}

World::~World() {
  if (sim_pid_ > 0) KillSimProcess();
  std::error_code ec;
  fs::remove_all(root, ec);
}

void World::AddIssuedToken(const std::string &name) {
  kr460sim::TokenSpec token;
  token.name = name;
  token.serial = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, static_cast<uint8_t>(tokens_.size())};
  token.user_pin.assign(kUserPin, kUserPin + 8);
  token.dev_pin.assign(kDevPin, kDevPin + 24);
  kr460sim::CreateToken(store, token);
  {
    // Only this token is served while it is issued.
    const fs::path one = root / "issuing-sim";
    kr460sim::Server server(store, one);
    for (const std::string &t : tokens_) server.Unplug(t);
    setenv("KR460_SIM_DIR", one.c_str(), 1);
    Issue(files);
    setenv("KR460_SIM_DIR", sim.c_str(), 1);
  }
  tokens_.push_back(name);
}

void World::StartSimProcess() {
  // A killed simulator leaves its sockets behind.
  for (const std::string &t : tokens_) fs::remove(sim / (t + ".sock"));
  sim_pid_ = Spawn({SimPath(), "serve", "--store", store.string(), "--sim-dir", sim.string()}, -1, -1);
  Require(sim_pid_ > 0, "fork");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    bool all = true;
    for (const std::string &t : tokens_) all = all && fs::exists(sim / (t + ".sock"));
    if (all) return;
    Require(std::chrono::steady_clock::now() < deadline, "the simulator did not start");
    int st = 0;
    Require(waitpid(sim_pid_, &st, WNOHANG) == 0, "the simulator exited at start");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void World::KillSimProcess() {
  if (sim_pid_ <= 0) return;
  kill(sim_pid_, SIGKILL);
  waitpid(sim_pid_, nullptr, 0);
  sim_pid_ = -1;
}

void World::StopSimProcess() {
  if (sim_pid_ <= 0) return;
  kill(sim_pid_, SIGTERM);
  waitpid(sim_pid_, nullptr, 0);
  sim_pid_ = -1;
}

std::string StateFile(const World &w, const std::string &token) {
  std::ifstream in(w.store / (token + ".token"), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

ScriptProcess::ScriptProcess() {
  int in[2], out[2];
  Require(pipe(in) == 0 && pipe(out) == 0, "pipe");
  signal(SIGPIPE, SIG_IGN);
  pid_ = Spawn({Kr460Path(), "script"}, in[0], out[1]);
  close(in[0]);
  close(out[1]);
  in_ = in[1];
  out_ = out[0];
}

ScriptProcess::~ScriptProcess() {
  if (in_ >= 0) close(in_);
  if (pid_ > 0) {
    for (int i = 0; i < 1000 && Alive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Kill();
  }
  if (out_ >= 0) close(out_);
}

void ScriptProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool ScriptProcess::Alive() {
  if (pid_ <= 0) return false;
  int st = 0;
  if (waitpid(pid_, &st, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

void ScriptProcess::Send(const std::string &lines) {
  size_t done = 0;
  while (done < lines.size()) {
    const ssize_t n = write(in_, lines.data() + done, lines.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

bool ScriptProcess::ReadLine(std::string *line, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const size_t nl = buffered_.find('\n');
    if (nl != std::string::npos) {
      *line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[65536];
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    buffered_.append(buf, static_cast<size_t>(n));
  }
}

json ScriptProcess::Read(int timeout_ms) {
  std::string line;
  while (ReadLine(&line, timeout_ms)) {
    json j = json::parse(line, nullptr, false);
    if (j.is_discarded()) return json("unparsable: " + line.substr(0, 200));
    if (j.contains("id")) return j;
  }
  return nullptr;
}

json ScriptProcess::Ask(const std::string &line, int timeout_ms) {
  Send(line + "\n");
  return Read(timeout_ms);
}

std::string Create(int id, const std::string &progid, const std::string &instance) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "create"},
              {"params", {{"progid", progid}, {"instance", instance}}}}
      .dump();
}

std::string Call(int id, const std::string &instance, const std::string &method, const json &args) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "invoke"},
              {"params", {{"instance", instance}, {"method", method}, {"args", args}}}}
      .dump();
}

}  // namespace kr460::reliability
