// The eight issuing files of a token: six program images, the triple-DES key
// file and the data file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "simulator/programs.h"
#include "simulator/sim_harness.h"

namespace kr460sim {

namespace {

void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& data,
               mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0)
    throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
  ::fchmod(fd, mode);
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("cannot write " + path.string());
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

void WriteIssuingFiles(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw std::runtime_error("cannot create " + dir.string() + ": " + ec.message());
  for (auto name : kProgramNames)
    WriteFile(dir / (std::string(name) + ".bin"), ProgramImage(name), 0644);
  // A fresh random key for every issuing set: there is no built-in key.
  std::vector<std::uint8_t> key(16);
  RandomBytes(key);
  WriteFile(dir / "1006.dat", key, 0600);
  Wipe(key.data(), key.size());
  WriteFile(dir / "20AA.dat", std::vector<std::uint8_t>(10240, 0), 0644);
}

}  // namespace kr460sim
