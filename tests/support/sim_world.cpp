/*
 * Builds a temporary folder for simulated tokens and points the KR460_* environment variables at
 * it, so that the library and child processes work inside it. The constructor prepares folders,
 * files and settings, but serves nothing. Tokens are created in the store and then served either
 * by a server object in this process or by a child process; both use the same store and socket
 * directory.
 */
#include "tests/support/sim_world.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kr460::testsupport {

namespace fs = std::filesystem;

namespace {

fs::path Base(bool in_memory) {
  std::error_code ec;
  // Falls back to an empty path unless /dev/shm is a directory this user can write to and enter.
  if (in_memory && fs::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK | X_OK) == 0)
    return "/dev/shm";
  return {};
}

void MakePrivateDir(const fs::path &dir) {
  // mkdir applies the umask to the mode, so chmod sets exactly 0700. A directory that exists
  // already is an error.
  if (mkdir(dir.c_str(), 0700) != 0 || chmod(dir.c_str(), 0700) != 0)
    throw std::runtime_error("cannot make " + dir.string() + ": " + std::strerror(errno));
}

void Set(const char *name, const fs::path &value) { setenv(name, value.c_str(), 1); }

std::string Slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::string SimProgram() { return KR460_SIM_PROGRAM_PATH; }

SimWorld::SimWorld(const WorldOptions &options) : root_(options.name, Base(options.in_memory)) {
  fs::create_directories(store());
  // Needs the parent folder, which root_ has made by now.
  MakePrivateDir(sim_dir());
  std::ofstream(config()).close();
  kr460sim::WriteIssuingFiles(files());
  // Only this world's tokens, settings and registrations take part.
  Set("KR460_CONFIG", config());
  setenv("KR460_BACKENDS", "sim", 1);
  Set("KR460_SIM_DIR", sim_dir());
  Set("KR460_REGISTRY", registry());
  setenv("KR460_CODEPAGE", "UTF-8", 1);
  if (options.timeout_ms != 0)
    setenv("KR460_TIMEOUT_MS", std::to_string(options.timeout_ms).c_str(), 1);
  else
    unsetenv("KR460_TIMEOUT_MS");
  Set("XDG_CONFIG_HOME", root() / "config");
  Set("XDG_DATA_HOME", root() / "data");
  // The simulator's family key is the library's default; a key meant for
  // real tokens would not fit it.
  for (const char *name : {"KR460_FAMILY_KEY_MODULUS", "KR460_FAMILY_KEY_EXPONENT",
                           "KR460_DEV_PIN_FILE", "KR460_WEB_ORIGINS"})
    unsetenv(name);
}

SimWorld::~SimWorld() {
  sim_process_.Kill();
  server_.reset();
}

kr460sim::TokenSpec SimWorld::Token(const std::string &name, uint8_t last) {
  kr460sim::TokenSpec token;
  token.name = name;
  token.serial = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, last};
  // The length 8 leaves out the string's terminating zero, as 24 does for the developer PIN.
  token.user_pin.assign(kUserPin, kUserPin + 8);
  token.dev_pin.assign(kDevPin, kDevPin + 24);
  return token;
}

void SimWorld::CreateToken(const kr460sim::TokenSpec &token) const {
  kr460sim::CreateToken(store(), token);
}

void SimWorld::PlugNewToken(const kr460sim::TokenSpec &token) {
  CreateToken(token);
  // Throws when nothing is served in this process; the token stays in the store even then.
  server().Plug(token.name);
}

kr460sim::Server &SimWorld::Serve() {
  if (server_) throw std::logic_error("the world is served already");
  server_ = std::make_unique<kr460sim::Server>(store(), sim_dir());
  return *server_;
}

kr460sim::Server &SimWorld::server() {
  if (!server_) throw std::logic_error("the world is not served in this process");
  return *server_;
}

void SimWorld::StopServing() { server_.reset(); }

void SimWorld::StartSimProcess() {
  const fs::path log = root() / "kr460-sim.log";
  // If the log cannot be opened, err is -1 and the child's errors go to /dev/null.
  const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  sim_process_ = ChildProcess::Run(
      {SimProgram(), "serve", "--store", store().string(), "--sim-dir", sim_dir().string()},
      {.err = err});
  // The child has its own copy of the descriptor by now.
  if (err >= 0) close(err);
  // Each token has its own socket, so each is waited for. An empty store returns without waiting.
  for (const std::string &t : kr460sim::ListTokens(store())) {
    if (!WaitConnectable(sim_dir() / (t + ".sock"), &sim_process_)) {
      // Ended before the log is read, so nothing more is written to it.
      sim_process_.Kill();
      throw std::runtime_error("the simulator did not start serving " + t + ": " + Slurp(log));
    }
  }
}

void SimWorld::KillSimProcess() { sim_process_.Kill(); }

void SimWorld::StopSimProcess() { sim_process_.Stop(); }

}  // namespace kr460::testsupport
