// kr460-sim serve --tcp under a flood of connections that never prove the
// secret, opened by another user (uid 65534 when the tests run as root):
// the server keeps at most 64 of them, does not spin when it runs out of
// descriptors, and a real host still completes the proof and an exchange.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/simulator/sim_fixture.h"

namespace simtest {
namespace {

using namespace std::chrono_literals;

// The process's user and system CPU time, from /proc/PID/stat.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::size_t OpenDescriptors(pid_t pid) {
  std::size_t n = 0;
  for (const auto& e :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

// Keeps `count` connections to the port open that send nothing; every
// 20 ms the ones the server closed are opened again.
int Flood(std::uint16_t port, std::size_t count, int ready) {
  if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 2;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  std::vector<pollfd> held;
  bool told = false;
  for (;;) {
    while (held.size() < count) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) break;
      (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      held.push_back({fd, POLLIN, 0});
    }
    if (!told) {
      told = ::write(ready, "r", 1) == 1;
      ::close(ready);
    }
    ::poll(held.data(), held.size(), 20);
    std::erase_if(held, [](const pollfd& p) {
      if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) return false;
      ::close(p.fd);
      return true;
    });
    std::this_thread::sleep_for(20ms);
  }
}

struct FloodCase {
  const char* what;
  int nofile;             // the server's RLIMIT_NOFILE
  std::size_t most_open;  // the server's open descriptors stay at or below this
};

TEST(TcpFlood, ARealHostGetsThroughWhileUnprovenConnectionsPileUp) {
  const FloodCase cases[] = {
      // 300 unproven connections: the server keeps 64 of them.
      {"plenty of descriptors", 1024, 64 + 24},
      // Fewer descriptors than the flood: the server runs out and must not
      // spin on the listener it cannot accept from.
      {"few descriptors", 40, 40},
  };
  for (const FloodCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    const auto store = d.path() / "store";
    const auto sim = d.path() / "sim";
    kr460sim::CreateToken(store, MakeToken("tok"));
    const std::string serve = std::string(KR460_BINARY_DIR) +
                              "/simulator/kr460-sim serve --tcp --store '" + store.string() +
                              "' --sim-dir '" + sim.string() + "'";
    ChildProcess server = ChildProcess::Run(
        {"/bin/sh", "-c", "ulimit -n " + std::to_string(c.nofile) + " && exec " + serve},
        {.err = 2});
    ASSERT_TRUE(WaitConnectable(sim / "kr460-sim.ctl", &server));
    const auto tcp = ReadTcpFile(sim / "tok.tcp");
    ASSERT_TRUE(tcp.has_value());

    const double cpu_before = CpuSeconds(server.pid());
    const auto start = std::chrono::steady_clock::now();
    ChildProcess flood =
        ChildProcess::Fork([&](int ready) { return Flood(tcp->port, 300, ready); });
    ASSERT_TRUE(flood.started());
    std::this_thread::sleep_for(1s);
    std::size_t most = 0;
    int served = 0;
    for (int i = 0; i < 3; ++i) {
      most = std::max(most, OpenDescriptors(server.pid()));
      Client host(tcp->port, tcp->secret);
      if (host.connected() && host.hello_size() == 16 && host.OpenSession().has_value() &&
          host.Cmd(0xCA, 0, 0, {}).sw == 0x9000)
        ++served;
      std::this_thread::sleep_for(500ms);
      most = std::max(most, OpenDescriptors(server.pid()));
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = CpuSeconds(server.pid()) - cpu_before;
    EXPECT_TRUE(flood.Running()) << "the flood ran all along";
    flood.Kill();
    EXPECT_EQ(served, 3) << "a real host got through the flood";
    EXPECT_LE(most, c.most_open) << "unproven connections held";
    // A spinning server burns a whole core; this bound is far above what
    // accepting and closing the flood costs.
    EXPECT_LT(cpu, wall / 3) << cpu << " s of CPU in " << wall << " s";
    std::printf("[          ] %s: server CPU %.2f s in %.2f s, at most %zu descriptors\n", c.what,
                cpu, wall, most);
    server.Stop();
  }
}

}  // namespace
}  // namespace simtest
