// A minimal token-side peer of the sim transport for backend tests: it
// listens on <dir>/<name>.sock, greets every connection with a scripted
// hello and hands the connection to the test, which then plays the token.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kr460::testing {

// The 16-byte hello of the transport.
std::vector<uint8_t> Hello(uint8_t status = 0, uint16_t vid = 0x096E, uint16_t pid = 0x0304,
                           uint16_t feature = 65, uint16_t in = 65, uint16_t out = 65);

class ScriptedPeer {
 public:
  // An empty hello greets nobody. With a non-zero open status the peer
  // closes the connection right after the hello.
  ScriptedPeer(const std::string &dir, const std::string &name, std::vector<uint8_t> hello);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer &) = delete;
  ScriptedPeer &operator=(const ScriptedPeer &) = delete;

  // The peer's end of the next accepted connection (waits up to 10 s; -1 if
  // none came). The peer closes it at the end.
  int NextConnection();
  // Closes every connection and removes the socket: the interface is unplugged.
  void Unplug();
  // How many connections the peer has accepted so far.
  std::size_t Accepted();

  const std::string &socket_path() const { return path_; }

 private:
  void Serve();

  std::string path_;
  std::vector<uint8_t> hello_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<int> pending_;
  std::vector<int> all_;
  std::thread thread_;
};

}  // namespace kr460::testing
