#include "host/linux/paths.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef KR460_INSTALL_LIBDIR
#define KR460_INSTALL_LIBDIR "lib"
#endif
#ifndef KR460_INSTALL_FULL_LIBDIR
#define KR460_INSTALL_FULL_LIBDIR "/usr/local/lib"
#endif

namespace kr460::host {

std::string ExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

std::string DirName(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool FileExists(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> ModuleCandidates(const std::string &build_subdir,
                                          const std::vector<std::string> &files) {
  std::string exe_dir = DirName(ExecutablePath());
  std::vector<std::string> dirs = {exe_dir + "/../" + build_subdir,
                                   exe_dir + "/../" + KR460_INSTALL_LIBDIR,
                                   KR460_INSTALL_FULL_LIBDIR};
  std::vector<std::string> out;
  for (const std::string &d : dirs)
    for (const std::string &f : files) {
      char real[PATH_MAX];
      std::string p = d + "/" + f;
      out.push_back(realpath(p.c_str(), real) ? std::string(real) : p);
    }
  return out;
}

std::string FindModule(const std::string &build_subdir, const std::vector<std::string> &files) {
  for (const std::string &p : ModuleCandidates(build_subdir, files))
    if (FileExists(p)) return p;
  return {};
}

}  // namespace kr460::host
