/*
 * Gives each batch test a private directory tree and runs the kr460 program against simulated
 * tokens in it. SetUp makes the tree and points the environment at it, CreateToken writes tokens
 * into the store, and Serve starts a server on that store. Kr460 then runs the program with given
 * input, and Kr460OnTerminal runs it on a pseudo-terminal and answers a prompt. Everything lies
 * under root_, so TearDown can remove it in one step.
 */
#include "tests/batch/batch_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>

namespace kr460::batchtest {

namespace fs = std::filesystem;
using host::testing::Kr460Path;
using host::testing::RunProcess;

std::string FreshCustomerCode() {
  // The token's four bytes, taken as a little-endian number, shown most
  // significant byte first.
  const std::array<uint8_t, 4> cc = kr460sim::CustomerCodeForSeed({});
  char text[9];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X", cc[3], cc[2], cc[1], cc[0]);
  return text;
}

void BatchFlow::SetUp() {
  // mkdtemp writes the final name over the X characters, so this must be a writable array.
  char templ[] = "/tmp/kr460-batch-XXXXXX";  // 0700
  ASSERT_NE(mkdtemp(templ), nullptr);
  root_ = templ;
  store_ = root_ / "store";
  sim_ = root_ / "sim";  // made 0700 by the server
  registry_ = root_ / "registry";
  issuing_ = root_ / "issuer";
  fs::create_directories(store_);
  fs::create_directories(registry_);
  std::ofstream(root_ / "kr460.conf").flush();
  // Only this test's simulated tokens, only this test's registry.
  setenv("KR460_BACKENDS", "sim", 1);
  setenv("KR460_SIM_DIR", sim_.c_str(), 1);
  setenv("KR460_REGISTRY", registry_.c_str(), 1);
  setenv("KR460_CONFIG", (root_ / "kr460.conf").c_str(), 1);
  setenv("KR460_CODEPAGE", "UTF-8", 1);
  setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  // A value inherited from the developer's shell would otherwise reach the tests.
  unsetenv("KR460_DEV_PIN_FILE");
  kr460sim::WriteIssuingFiles(issuing_);
}

void BatchFlow::TearDown() {
  // The server goes first, because it works on directories that are about to be deleted.
  server_.reset();
  std::error_code ec;
  // With an error code passed in, a failed removal does not throw out of the teardown.
  fs::remove_all(root_, ec);
}

// Matches the serial CreateToken writes for n from 0 to 9: n = 3 gives "0011223344556603", whose
// last byte is 0x03.
std::string BatchFlow::Serial(int n) {
  std::string s = "001122334455660";
  s += std::to_string(n);
  return s;
}

std::string BatchFlow::Name(int n) {
  std::string s = "t";
  s += std::to_string(n);
  return s;
}

std::string BatchFlow::DevicePath(int n) const {
  std::string s = "sim:";
  s += (sim_ / (Name(n) + ".sock")).string();
  return s;
}

void BatchFlow::CreateToken(int n, const char *dev_pin) {
  kr460sim::TokenSpec token;
  token.name = Name(n);
  token.serial = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, static_cast<uint8_t>(n)};
  token.user_pin.assign(kUserPin, kUserPin + 8);
  // Copies exactly 24 characters, so dev_pin must point to at least that many.
  token.dev_pin.assign(dev_pin, dev_pin + 24);
  token.pin_hash_rounds = 100;  // the PIN checks' deliberate cost is not what these tests are about
  kr460sim::CreateToken(store_, token);
}

void BatchFlow::Serve(kr460sim::Pace pace) {
  kr460sim::ServerOptions options;
  options.pace = pace;
  server_ = std::make_unique<kr460sim::Server>(store_, sim_, options);
}

void BatchFlow::InstallIssuerCopy() {
  const fs::path copy = issuing_ / "libkr460issuer.so.1";
  fs::copy_file(std::string(KR460_BINARY_DIR) + "/issuer/libkr460issuer.so.1", copy,
                fs::copy_options::overwrite_existing);
  ProcessResult r = Kr460({"register", copy.string()});
  ASSERT_EQ(r.status, 0) << r.err;
}

std::string BatchFlow::PinFile(const std::string &pin) {
  const fs::path p = root_ / ("pin" + std::to_string(pin_files_++));
  // The temporary stream closes at the end of this statement, so the PIN is written out before the
  // mode changes.
  std::ofstream(p) << pin << "\n";
  chmod(p.c_str(), 0600);
  return p.string();
}

ProcessResult BatchFlow::Kr460(std::vector<std::string> args, const std::string &input) {
  args.insert(args.begin(), Kr460Path());
  return RunProcess(args, input);
}

// Standard output and error both go to the terminal, so r.out holds them mixed and r.err stays
// empty.
ProcessResult BatchFlow::Kr460OnTerminal(std::vector<std::string> args, const std::string &prompt,
                                         const std::string &typed, int columns) {
  ProcessResult r;
  args.insert(args.begin(), Kr460Path());
  struct winsize ws {};
  ws.ws_row = 24;
  ws.ws_col = static_cast<unsigned short>(columns);
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return r;
  if (pid == 0) {
    setenv("TERM", "xterm", 1);
    // These pointers refer to the strings in args, which stay in place until execv replaces the
    // process.
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only if execv fails; _exit keeps the child from running the test process's exit
    // handlers.
    _exit(127);
  }
  bool typed_yet = typed.empty();
  for (;;) {
    pollfd p = {master, POLLIN, 0};
    // The 60 seconds apply to each wait for output, not to the whole run.
    if (poll(&p, 1, 60000) <= 0) break;
    char buf[4096];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO once the program has closed the terminal
    r.out.append(buf, static_cast<size_t>(n));
    // Searches all output so far, since a prompt may arrive split over several reads. The text is
    // typed once, even if the prompt shows again.
    if (!typed_yet && r.out.find(prompt) != std::string::npos) {
      typed_yet = true;
      if (write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) break;
    }
  }
  // Closing the master hangs up the terminal, which normally ends a program still running after a
  // timeout; waitpid would otherwise go on waiting for it.
  close(master);
  int st = 0;
  waitpid(pid, &st, 0);
  // A signal is reported as shells do: ending by signal 9 gives 137.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

}  // namespace kr460::batchtest
