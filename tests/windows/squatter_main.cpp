// win_squatter: another user's program on the loopback port that a killed
// simulator left named in its ".tcp" file. It does not know the secret; it
// answers each host either with a proof made up without it ("wrong") or
// the way peers answered before the proof existed, with the hello at once
// ("old"), and writes every byte a host sends into a file, one line of hex
// per connection, so that a test can see what it got.
//
//   win_squatter --port PORT --mode wrong|old --record FILE
//
// It opens FILE and FILE.pid and binds the port first, then (as root)
// becomes uid 65534, then writes its pid to FILE.pid; it ends after a
// minute.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

int Run(unsigned port, const std::string &mode, const std::string &record) {
  std::FILE *out = std::fopen(record.c_str(), "w");
  std::FILE *pid = std::fopen((record + ".pid").c_str(), "w");
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (out == nullptr || pid == nullptr || listener < 0 ||
      bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listener, 8) != 0) {
    std::perror("win_squatter");
    return 1;
  }
  if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 1;
  std::fprintf(pid, "%d\n", static_cast<int>(getpid()));
  std::fclose(pid);
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 200) != 1) continue;
    const int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    std::string got;
    unsigned char buf[512];
    bool answered = false;
    for (;;) {
      pollfd q{c, POLLIN, 0};
      if (poll(&q, 1, 5000) != 1) break;
      const ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(reinterpret_cast<char *>(buf), static_cast<std::size_t>(n));
      if (!answered && got.size() >= 16) {
        answered = true;
        unsigned char answer[48];
        std::size_t length = 48;
        if (mode == "old") {
          const unsigned char hello[16] = {'K',  'R',  'S', 'M', 1,  0, 0x6E, 0x09,
                                           0x04, 0x03, 65,  0,   65, 0, 65,   0};
          std::memcpy(answer, hello, 16);
          length = 16;
        } else if (getrandom(answer, sizeof answer, 0) != 48) {
          break;
        }
        (void)!send(c, answer, length, MSG_NOSIGNAL);
      }
    }
    for (unsigned char b : got) std::fprintf(out, "%02x", b);
    std::fprintf(out, "\n");
    std::fflush(out);
    close(c);
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  unsigned port = 0;
  std::string mode, record;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--port")
      port = static_cast<unsigned>(std::stoul(argv[i + 1]));
    else if (option == "--mode")
      mode = argv[i + 1];
    else if (option == "--record")
      record = argv[i + 1];
  }
  if (port == 0 || (mode != "wrong" && mode != "old") || record.empty()) {
    std::fprintf(stderr, "usage: win_squatter --port PORT --mode wrong|old --record FILE\n");
    return 2;
  }
  return Run(port, mode, record);
}
