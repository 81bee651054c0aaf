// The doctor's run and report, the same on every system.
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "host/doctor.h"

namespace kr460::host::doctor {
namespace {

const char *StatusWord(Status s) {
  switch (s) {
    case Status::kOk:
      return "ok";
    case Status::kWarn:
      return "warn";
    case Status::kFail:
      return "fail";
  }
  return "fail";
}

std::string Env(const char *name) {
  const char *v = std::getenv(name);
  return v ? v : "";
}

// A detail or fix stays on its line.
std::string OneLine(std::string s) {
  for (char &c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

}  // namespace

Places SystemPlaces() {
  Places p;
  p.path = Env("PATH");
  p.home = Env("HOME");
  p.xdg_config_home = Env("XDG_CONFIG_HOME");
  p.xdg_data_home = Env("XDG_DATA_HOME");
  return p;
}

Checks RunChecks(const Places &places) {
  Checks out;
  platform::Settings settings;
  const bool loaded = CheckSettings(&settings, &out);
  if (loaded) {
    CheckDevices(settings, places, &out);
    CheckControls(settings, places, &out);
  }
  CheckBrowserHosts(places, &out);
  if (loaded) CheckWebOrigins(settings, &out);
  return out;
}

std::string FormatText(const Checks &checks, bool verbose) {
  std::string text;
  for (const Check &c : checks) {
    text += StatusWord(c.status);
    text += ' ' + c.name;
    if (!c.detail.empty() && (verbose || c.status != Status::kOk)) text += ": " + OneLine(c.detail);
    text += '\n';
    if (c.status != Status::kOk && !c.fix.empty()) text += "  fix: " + OneLine(c.fix) + '\n';
  }
  return text;
}

std::string FormatJson(const Checks &checks) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Check &c : checks) {
    nlohmann::ordered_json j = {
        {"check", c.name}, {"status", StatusWord(c.status)}, {"detail", c.detail}};
    if (!c.fix.empty()) j["fix"] = c.fix;
    list.push_back(std::move(j));
  }
  return nlohmann::ordered_json{{"checks", list}}.dump(2, ' ', false,
                                                       nlohmann::json::error_handler_t::replace) +
         "\n";
}

int ExitStatus(const Checks &checks) {
  for (const Check &c : checks)
    if (c.status == Status::kFail) return 1;
  return 0;
}

}  // namespace kr460::host::doctor
