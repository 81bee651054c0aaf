/*
 * Asks the dynamic loader which loaded object covers an address and resolves its file name to an
 * absolute path, from which the folder is cut; a failure at either step gives an empty string.
 */
#include "platform/module_path.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

namespace kr460::platform {

std::string ModulePath(const void *address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0')
    return {};
  char *resolved = realpath(info.dli_fname, nullptr);
  if (resolved == nullptr) return {};
  std::string path(resolved);
  // realpath allocated this buffer with malloc, so it is released here after the copy.
  free(resolved);
  return path;
}

std::string ModuleFolder(const void *address) {
  std::string path = ModulePath(address);
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace kr460::platform
