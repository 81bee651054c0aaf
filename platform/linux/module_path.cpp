#include "platform/module_path.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

namespace kr460::platform {

std::string ModulePath(const void *address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0')
    return {};
  // The folder is made absolute and free of links; the file keeps the name
  // it was loaded by (libkr460app.so.1, not the file that link points to).
  std::string loaded(info.dli_fname);
  size_t slash = loaded.rfind('/');
  std::string folder = slash == std::string::npos ? std::string(".") : loaded.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? loaded : loaded.substr(slash + 1);
  if (name.empty()) return {};
  char *resolved = realpath(folder.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string path(resolved);
  free(resolved);
  if (path != "/") path += '/';
  return path + name;
}

std::string ModuleFolder(const void *address) {
  std::string path = ModulePath(address);
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace kr460::platform
