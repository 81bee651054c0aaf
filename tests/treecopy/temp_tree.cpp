#include "tests/treecopy/temp_tree.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace treecopy::testing {
namespace {

namespace stdfs = std::filesystem;

void Check(bool ok, const std::string &what) {
  if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

void TempTree::Directory(const std::string &relative) const {
  stdfs::create_directories(*this / relative);
}

void TempTree::File(const std::string &relative, const std::string &contents, mode_t mode) const {
  const std::string path = *this / relative;
  stdfs::create_directories(stdfs::path(path).parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    Check(static_cast<bool>(out), "write " + path);
  }
  Check(::chmod(path.c_str(), mode) == 0, "chmod " + path);
}

void TempTree::Link(const std::string &relative, const std::string &contents) const {
  const std::string path = *this / relative;
  stdfs::create_directories(stdfs::path(path).parent_path());
  Check(::symlink(contents.c_str(), path.c_str()) == 0, "symlink " + path);
}

void TempTree::Fifo(const std::string &relative) const {
  const std::string path = *this / relative;
  Check(::mkfifo(path.c_str(), 0644) == 0, "mkfifo " + path);
}

void TempTree::Socket(const std::string &relative) const {
  // Bound relative to the tree so that the name fits in sun_path.
  const std::string cwd = stdfs::current_path().string();
  stdfs::current_path(root_);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, relative.c_str(), sizeof address.sun_path - 1);
  const bool ok =
      fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  stdfs::current_path(cwd);
  Check(ok, "bind " + relative);
}

std::string TempTree::Read(const std::string &relative) const {
  std::ifstream in(*this / relative, std::ios::binary);
  Check(static_cast<bool>(in), "read " + relative);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

mode_t TempTree::Mode(const std::string &relative) const {
  struct stat st;
  Check(::lstat((*this / relative).c_str(), &st) == 0, "lstat " + relative);
  return st.st_mode & 07777;
}

bool TempTree::Exists(const std::string &relative) const {
  struct stat st;
  return ::lstat((*this / relative).c_str(), &st) == 0;
}

std::vector<std::string> TempTree::Listing(const std::string &relative) const {
  const stdfs::path base = *this / relative;
  std::vector<std::string> entries;
  for (const auto &entry : stdfs::recursive_directory_iterator(base)) {
    std::string name = entry.path().lexically_relative(base).string();
    if (entry.is_symlink()) {
      name += " -> " + stdfs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      name += "/";
    } else if (!entry.is_regular_file()) {
      name += " (special)";
    }
    entries.push_back(name);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

void PosixTreeForm::SetTime(const Tree &tree, const std::string &relative,
                            unsigned long long time) {
  const struct timespec times[2] = {{1000000000, 0}, {static_cast<time_t>(time), 0}};
  Check(::utimensat(AT_FDCWD, (tree / relative).c_str(), times, 0) == 0, "utimensat " + relative);
}

unsigned long long PosixTreeForm::TimeOf(const Tree &tree, const std::string &relative) {
  struct stat st;
  Check(::stat((tree / relative).c_str(), &st) == 0, "stat " + relative);
  return static_cast<unsigned long long>(st.st_mtim.tv_sec);
}

ScopedUmask::ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
ScopedUmask::~ScopedUmask() { ::umask(old_); }

}  // namespace treecopy::testing
