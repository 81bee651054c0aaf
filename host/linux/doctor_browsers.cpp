// The browser host checks on Linux: for every browser found (its program on
// PATH, or its folder of user data in HOME), the native messaging host
// manifest where that browser reads it (the user's folder, then the
// system's), in the form install-browser-host writes, naming a launcher that
// runs an existing kr460.
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "host/browser_manifest.h"
#include "host/doctor.h"
#include "host/linux/paths.h"

namespace kr460::host::doctor {
namespace {

bool ReadText(const std::string &path, std::string *out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return true;
}

// The program of the launcher's "exec 'PROGRAM' native-host" line (the
// quoting of LauncherText), or "" when the file is no such launcher.
std::string LauncherProgram(const std::string &text) {
  const std::size_t at = text.find("\nexec '");
  if (at == std::string::npos) return {};
  std::string program;
  for (std::size_t i = at + 7; i < text.size(); ++i) {
    if (text[i] != '\'') {
      program += text[i];
      continue;
    }
    if (text.compare(i, 4, "'\\''") == 0) {
      program += '\'';
      i += 3;
      continue;
    }
    return text.compare(i + 1, 12, " native-host") == 0 ? program : std::string();
  }
  return {};
}

bool Executable(const std::string &path) {
  return FileExists(path) && access(path.c_str(), X_OK) == 0;
}

Check BrowserCheck(const std::string &browser, const Places &p) {
  const std::string name = "browser-host:" + browser;
  const std::string fix = "kr460 install-browser-host --browser " + browser;
  std::vector<ManifestPlace> places;
  for (bool system : {false, true})
    for (ManifestPlace &m :
         ManifestPlaces(browser, system, p.home, p.xdg_config_home, p.xdg_data_home, ""))
      places.push_back(std::move(m));
  const ManifestPlace *found = nullptr;
  for (const ManifestPlace &m : places)
    if (FileExists(ManifestPath(m))) {
      found = &m;
      break;
    }
  if (found == nullptr)
    return {name, Status::kFail,
            "no host manifest in " + places[0].manifest_dir + " or " + places[1].manifest_dir, fix};
  const std::string manifest = ManifestPath(*found);
  std::string text, program;
  if (!ReadText(manifest, &text)) return {name, Status::kFail, "cannot read " + manifest, fix};
  const std::string problem =
      ManifestProblem(text, found->form == ManifestForm::kFirefox, &program);
  if (!problem.empty()) return {name, Status::kFail, manifest + ": " + problem, fix};
  if (!Executable(program))
    return {name, Status::kFail,
            manifest + " names " + program + ", which is missing or not executable", fix};
  std::string launcher;
  ReadText(program, &launcher);
  const std::string kr460 = LauncherProgram(launcher);
  if (kr460.empty()) return {name, Status::kOk, manifest + " names " + program, {}};
  if (!Executable(kr460))
    return {name, Status::kFail,
            "the launcher " + program + " runs " + kr460 + ", which is missing or not executable",
            fix};
  return {name, Status::kOk, manifest + " runs " + kr460, {}};
}

}  // namespace

void CheckBrowserHosts(const Places &places, Checks *out) {
  for (const std::string &browser :
       BrowsersFound(false, places.path, places.home, places.xdg_config_home))
    out->push_back(BrowserCheck(browser, places));
}

}  // namespace kr460::host::doctor
