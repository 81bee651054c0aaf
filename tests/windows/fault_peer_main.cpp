// win_fault_peer: the simulator (its in-process Server, the engine of
// `kr460-sim serve`) serving a store over loopback TCP, with a control
// connection through which a Windows test under Wine does what the
// kr460-sim command line cannot: inject faults, pose interfaces, read the
// session key and the request log.
//
//   win_fault_peer --store DIR --sim-dir DIR --control FILE
//
// It listens for one control connection on 127.0.0.1 (the port goes into
// FILE, written through a temporary name) and stops when that connection
// ends, after "quit", or when nobody connects within a minute. Requests are
// lines; every answer is one line, "ok [VALUE]" or "error TEXT":
//   fault NAME KIND PARAM COUNT   (KIND: drop delay offset1024 length59
//                                  short_last unplug_mid session_block)
//   plug NAME | unplug NAME
//   pose NAME VID PID FEATURE STATUS | unpose NAME
//   session_key NAME              (ok HEX)
//   first_request NAME            (ok HEX: the first request's message)
//   answered NAME                 (ok once every request the token executed
//                                  has had its answer sent or dropped)
//   quit
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "simulator/sim_harness.h"
#include "tests/flow/fault_names.h"
#include "tests/support/exchange_wait.h"

namespace {

std::string Hex(const std::uint8_t *p, std::size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

std::string Answer(kr460sim::Server &server, const std::string &line, bool *quit) {
  std::istringstream in(line);
  std::string verb, name;
  in >> verb >> name;
  if (verb == "quit") {
    *quit = true;
    return "ok";
  }
  if (verb == "fault") {
    std::string kind;
    kr460sim::Fault fault{};
    in >> kind >> fault.param >> fault.count;
    const auto k = kr460::testing::FaultKinds().find(kind);
    if (k == kr460::testing::FaultKinds().end() || !in) return "error unknown fault";
    fault.kind = k->second;
    server.InjectFault(name, fault);
  } else if (verb == "plug") {
    server.Plug(name);
  } else if (verb == "unplug") {
    server.Unplug(name);
  } else if (verb == "pose") {
    unsigned vid = 0, pid = 0, feature = 0, status = 0;
    in >> std::hex >> vid >> pid >> std::dec >> feature >> status;
    if (!in) return "error pose NAME VID PID FEATURE STATUS";
    server.Pose({name, static_cast<std::uint16_t>(vid), static_cast<std::uint16_t>(pid),
                 static_cast<std::uint16_t>(feature), static_cast<std::uint8_t>(status)});
  } else if (verb == "unpose") {
    server.RemovePose(name);
  } else if (verb == "session_key") {
    const auto key = server.SessionKey(name);
    return "ok " + Hex(key.data(), key.size());
  } else if (verb == "first_request") {
    const auto requests = server.Requests(name);
    if (requests.empty()) return "error no request";
    return "ok " + Hex(requests[0].message.data(), requests[0].message.size());
  } else if (verb == "answered") {
    if (!kr460::testsupport::AwaitAnswered(server, name)) return "error an answer still owed";
  } else {
    return "error unknown request";
  }
  return "ok";
}

int Run(const std::string &store, const std::string &sim_dir, const std::string &control) {
  kr460sim::ServerOptions options;
  options.tcp = true;
  kr460sim::Server server(store, sim_dir, options);
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &length) != 0)
    throw std::runtime_error("cannot listen for the control connection");
  {
    std::ofstream(control + ".tmp") << ntohs(addr.sin_port) << "\n";
    if (std::rename((control + ".tmp").c_str(), control.c_str()) != 0)
      throw std::runtime_error("cannot write " + control);
  }
  pollfd p{listener, POLLIN, 0};
  if (poll(&p, 1, 60000) != 1) throw std::runtime_error("no control connection within a minute");
  const int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener);
  if (c < 0) throw std::runtime_error("cannot accept the control connection");
  int one = 1;
  setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string pending;
  bool quit = false;
  char buf[512];
  while (!quit) {
    const ssize_t n = recv(c, buf, sizeof buf, 0);
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    for (std::size_t nl; !quit && (nl = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      std::string answer;
      try {
        answer = Answer(server, line, &quit);
      } catch (const std::exception &e) {
        answer = std::string("error ") + e.what();
      }
      answer += "\n";
      if (send(c, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) quit = true;
    }
  }
  close(c);
  server.Stop();
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  std::string store, sim_dir, control;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--store")
      store = argv[i + 1];
    else if (option == "--sim-dir")
      sim_dir = argv[i + 1];
    else if (option == "--control")
      control = argv[i + 1];
  }
  if (store.empty() || sim_dir.empty() || control.empty()) {
    std::cerr << "usage: win_fault_peer --store DIR --sim-dir DIR --control FILE\n";
    return 2;
  }
  try {
    return Run(store, sim_dir, control);
  } catch (const std::exception &e) {
    std::cerr << "win_fault_peer: " << e.what() << "\n";
    return 1;
  }
}
