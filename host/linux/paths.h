// Where the kr460 executable is, and the modules installed with it or built
// beside it.
#pragma once
#include <string>
#include <vector>

namespace kr460::host {

// The absolute path of the running executable ("" when unknown).
std::string ExecutablePath();
std::string DirName(const std::string &path);

// The places to look for a module, relative to the executable's own folder:
// the build tree (<exe>/../<build_subdir>/<file>), then the installed library
// folder (<exe>/../<libdir>/<file>, and the configured libdir itself).
std::vector<std::string> ModuleCandidates(const std::string &build_subdir,
                                          const std::vector<std::string> &files);
// The first candidate that exists, or "".
std::string FindModule(const std::string &build_subdir, const std::vector<std::string> &files);

bool FileExists(const std::string &path);

}  // namespace kr460::host
