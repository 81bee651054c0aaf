/*
 * Makes a uniquely named directory, keeps its resolved path in path_, and deletes the tree when
 * the object goes away; cleanup errors go to an error_code instead of being thrown.
 */
#include "tests/support/temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kr460::testsupport {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string &prefix, const fs::path &base) {
  std::string tmpl =
      ((base.empty() ? fs::temp_directory_path() : base) / (prefix + "-XXXXXX")).string();
  if (mkdtemp(tmpl.data()) == nullptr)
    throw std::runtime_error("cannot make a temporary folder " + tmpl + ": " +
                             std::strerror(errno));
  path_ = fs::canonical(tmpl);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Must run before increment, which descends into this entry; links are left out because
    // permissions follows them.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

}  // namespace kr460::testsupport
