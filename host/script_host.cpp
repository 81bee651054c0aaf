#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "crypto/wipe.h"
#include "host/framing.h"
#include "host/hosts.h"
#include "host/rpc_session.h"

namespace kr460::host {
namespace {

// One request line, served unless it is blank; a "\r" before the newline
// is not part of it.
void Serve(RpcSession *session, std::string *line) {
  if (!line->empty() && line->back() == '\r') line->pop_back();
  if (line->find_first_not_of(" \t") != std::string::npos) session->HandleText(line);
  SecureWipe(line->data(), line->size());
  line->clear();
}

// "64 MiB" for whole mebibytes, else the count of bytes.
std::string SizeText(uint64_t n) {
  constexpr uint64_t kMiB = 1024u * 1024u;
  return n % kMiB == 0 ? std::to_string(n / kMiB) + " MiB" : std::to_string(n) + " bytes";
}

}  // namespace

int ReserveStdout() {
  int real = dup(STDOUT_FILENO);
  if (real < 0) return -1;
  if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    close(real);
    return -1;
  }
  return real;
}

int RunScriptHost(int in_fd, int out_fd, ClassResolver *resolver, size_t max_line) {
  bool out_ok = true;
  auto emit = [&](const nlohmann::json &m) {
    std::string line = m.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    line += '\n';
    if (out_ok) out_ok = WriteAll(out_fd, line.data(), line.size());
    SecureWipe(line.data(), line.size());
  };
  RpcSession session(resolver, emit);
  // A line above the limit is not kept: its bytes are counted and dropped up
  // to its newline, then it is refused.
  std::string line;
  bool dropping = false;
  uint64_t dropped = 0;
  auto refuse = [&] {
    emit(RpcSession::Error(nullptr, kInvalidRequest,
                           "request line of " + std::to_string(dropped) +
                               " bytes refused: the host takes at most " + SizeText(max_line)));
    dropping = false;
    dropped = 0;
  };
  char buf[65536];
  for (;;) {
    ssize_t r = read(in_fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    const char *p = buf, *const end = buf + r;
    while (p < end && out_ok) {
      const char *nl =
          static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      const size_t n = static_cast<size_t>((nl != nullptr ? nl : end) - p);
      if (!dropping && line.size() + n > max_line) {
        dropping = true;
        dropped = line.size();
        SecureWipe(line.data(), line.size());
        line.clear();
        line.shrink_to_fit();
      }
      if (dropping)
        dropped += n;
      else
        line.append(p, n);
      if (nl == nullptr) break;
      if (dropping)
        refuse();
      else
        Serve(&session, &line);
      p = nl + 1;
    }
    SecureWipe(buf, static_cast<size_t>(r));
    if (!out_ok) return 1;
  }
  // A last request without its newline still counts.
  if (dropping)
    refuse();
  else
    Serve(&session, &line);
  return out_ok ? 0 : 1;
}

}  // namespace kr460::host
