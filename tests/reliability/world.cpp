/*
 * Runs `kr460 script` as a child process and exchanges JSON messages with it, one per line, over
 * two pipes. Ask writes a request and then reads until a message with an id turns up; input beyond
 * the current line waits in buffered_ for the next read. The free functions build request texts
 * and read a token's file from the store.
 */
#include "tests/reliability/world.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace kr460::reliability {

namespace fs = std::filesystem;
using nlohmann::json;

std::string Kr460Path() { return std::string(KR460_BINARY_DIR) + "/host/kr460"; }

std::string StateFile(const World &w, const std::string &token) {
  std::ifstream in(w.store() / (token + ".token"), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

ScriptProcess::ScriptProcess() {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
  // Without this, writing to a child that has ended would kill the test process; now write fails
  // and Send returns.
  signal(SIGPIPE, SIG_IGN);
  child_ = testsupport::ChildProcess::Run({Kr460Path(), "script"}, {.in = in[0], .out = out[1]});
  // While this process held out[1], read on out[0] could not report end of file after the child's
  // exit.
  close(in[0]);
  close(out[1]);
  in_ = in[1];
  out_ = out[0];
}

ScriptProcess::~ScriptProcess() {
  if (in_ >= 0) close(in_);
  for (int i = 0; i < 1000 && Alive(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Kill();
  if (out_ >= 0) close(out_);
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
    // Rounded down to whole milliseconds. Stopping at zero also keeps a negative timeout, which
    // means no limit, away from poll.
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
  // The timeout starts anew for each line, so skipped notifications can stretch the total wait.
  while (ReadLine(&line, timeout_ms)) {
    json j = json::parse(line, nullptr, false);
    if (j.is_discarded()) return json("unparsable: " + line.substr(0, 200));
    if (j.contains("id")) return j;
  }
  return nullptr;
}

json ScriptProcess::Ask(const std::string &line, int timeout_ms) {
  // Read doesn't compare ids, so replies to earlier Send calls must be read before this.
  Send(line + "\n");
  return Read(timeout_ms);
}

std::string Create(int id, const std::string &progid, const std::string &instance) {
  return json{{"jsonrpc", "2.0"},
              {"id", id},
              {"method", "create"},
              {"params", {{"progid", progid}, {"instance", instance}}}}
      .dump();
}

std::string Call(int id, const std::string &instance, const std::string &method, const json &args) {
  return json{{"jsonrpc", "2.0"},
              {"id", id},
              {"method", "invoke"},
              {"params", {{"instance", instance}, {"method", method}, {"args", args}}}}
      .dump();
}

}  // namespace kr460::reliability
