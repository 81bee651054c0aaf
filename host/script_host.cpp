#include <unistd.h>

#include <cerrno>
#include <string>

#include "crypto/wipe.h"
#include "host/framing.h"
#include "host/hosts.h"
#include "host/rpc_session.h"

namespace kr460::host {
int ReserveStdout() {
  int real = dup(STDOUT_FILENO);
  if (real < 0) return -1;
  if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    close(real);
    return -1;
  }
  return real;
}

int RunScriptHost(int in_fd, int out_fd, ClassResolver *resolver) {
  bool out_ok = true;
  RpcSession session(resolver, [&](const nlohmann::json &m) {
    std::string line = m.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    line += '\n';
    if (out_ok) out_ok = WriteAll(out_fd, line.data(), line.size());
    SecureWipe(line.data(), line.size());
  });
  std::string pending;
  char buf[65536];
  for (;;) {
    ssize_t r = read(in_fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    pending.append(buf, static_cast<size_t>(r));
    SecureWipe(buf, static_cast<size_t>(r));
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string line = pending.substr(start, nl - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      session.HandleText(&line);
      if (!out_ok) return 1;
    }
    SecureWipe(pending.data(), start);
    pending.erase(0, start);
  }
  // A last request without its newline still counts.
  if (pending.find_first_not_of(" \t\r") != std::string::npos) session.HandleText(&pending);
  SecureWipe(pending.data(), pending.size());
  return out_ok ? 0 : 1;
}

}  // namespace kr460::host
