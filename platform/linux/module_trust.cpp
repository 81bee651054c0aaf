#include "platform/linux/module_trust.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

namespace kr460::platform {
namespace {

// As the kernel counts links followed in one lookup.
constexpr int kMaxLinks = 40;

bool TrustedOwner(const struct stat &st) { return st.st_uid == geteuid() || st.st_uid == 0; }

std::string NotTheirs(const struct stat &st) {
  return " belongs to uid " + std::to_string(st.st_uid) + ", not to you or root; refused";
}

void Split(const std::string &path, std::deque<std::string> *front_of) {
  std::deque<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  front_of->insert(front_of->begin(), parts.begin(), parts.end());
}

std::string Join(const std::string &folder, const std::string &name) {
  return (folder == "/" ? "" : folder) + "/" + name;
}

std::string Parent(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// One walk: the folder it stands in, and that folder's path.
class Walk {
 public:
  Walk(std::string named, std::string *why) : named_(std::move(named)), why_(why) {}

  bool Root() {
    folder_.reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    folder_path_.assign(1, '/');
    return folder_.ok() ? CheckFolder(folder_.get(), folder_path_) : Failed(folder_path_);
  }

  // Steps onto `name`: into a folder, through a link (whose target goes to
  // the front of `rest`), or onto the file when `rest` is empty.
  bool Step(const std::string &name, std::deque<std::string> *rest, TrustedFile *out) {
    if (name == ".") return true;
    const std::string entry = name == ".." ? Parent(folder_path_) : Join(folder_path_, name);
    const int flags =
        name == ".." ? O_PATH | O_DIRECTORY | O_CLOEXEC : O_PATH | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd fd(openat(folder_.get(), name.c_str(), flags));
    struct stat st;
    if (!fd.ok() || fstat(fd.get(), &st) != 0) return Failed(entry);
    if (S_ISLNK(st.st_mode)) {
      if (!TrustedOwner(st)) return Refuse("the link " + entry + " of " + named_ + NotTheirs(st));
      if (++links_ > kMaxLinks) {
        errno = ELOOP;
        return Failed(entry);
      }
      char target[4096];
      const ssize_t n = readlinkat(fd.get(), "", target, sizeof target);
      if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return Failed(entry);
      const std::string to(target, static_cast<std::size_t>(n));
      Split(to, rest);
      return to[0] == '/' ? Root() : true;
    }
    if (S_ISDIR(st.st_mode)) {
      if (rest->empty()) return Refuse(named_ + " is not a regular file; refused");
      if (!CheckFolder(fd.get(), entry)) return false;
      folder_ = std::move(fd);
      folder_path_ = entry;
      return true;
    }
    if (!rest->empty()) {
      errno = ENOTDIR;
      return Failed(entry);
    }
    if (!S_ISREG(st.st_mode)) return Refuse(named_ + " is not a regular file; refused");
    const std::string file = named_ == "the module " + entry ? named_ : named_ + " (" + entry + ")";
    if (const std::string cause = UntrustedBecause(st); !cause.empty()) return Refuse(file + cause);
    out->folder = std::move(folder_);
    out->name = name;
    out->path = entry;
    return true;
  }

 private:
  bool CheckFolder(int fd, const std::string &path) {
    struct stat st;
    if (fstat(fd, &st) != 0) return Failed(path);
    if (!TrustedOwner(st)) return Refuse("the folder " + path + " of " + named_ + NotTheirs(st));
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
      return Refuse("the folder " + path + " of " + named_ +
                    " is writable by group or others; refused");
    return true;
  }
  bool Refuse(std::string why) {
    *why_ = std::move(why);
    return false;
  }
  bool Failed(const std::string &entry) {
    const int err = errno;
    return Refuse("cannot open " + named_ + ": " + entry + ": " + std::strerror(err));
  }

  std::string named_;
  std::string *why_;
  UniqueFd folder_;
  std::string folder_path_;
  int links_ = 0;
};

}  // namespace

bool OpenTrustedFile(const std::string &path, const char *what, TrustedFile *out,
                     std::string *why) {
  std::string absolute = path;
  if (absolute.empty() || absolute[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
      *why = std::string("cannot open ") + what + " " + path + ": " + std::strerror(errno);
      return false;
    }
    absolute = Join(cwd, path);
  }
  Walk walk(std::string(what) + " " + absolute, why);
  std::deque<std::string> rest;
  Split(absolute, &rest);
  if (!walk.Root()) return false;
  while (!rest.empty()) {
    const std::string name = std::move(rest.front());
    rest.pop_front();
    if (!walk.Step(name, &rest, out)) return false;
  }
  if (out->folder.ok()) return true;
  *why = std::string(what) + " " + absolute + " is not a regular file; refused";
  return false;
}

std::string UntrustedBecause(const struct stat &st) {
  if (!TrustedOwner(st)) return NotTheirs(st);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return " is writable by group or others; refused";
  return {};
}

std::string PathThroughFolder(const TrustedFile &file) {
  return "/proc/self/fd/" + std::to_string(file.folder.get()) + "/" + file.name;
}

bool CheckModuleTrust(const std::string &path, std::string *why) {
  TrustedFile file;
  return OpenTrustedFile(path, "the module", &file, why);
}

}  // namespace kr460::platform
