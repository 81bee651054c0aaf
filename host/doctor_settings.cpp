// The settings checks: whether the settings load, and whether any web page
// may use the controls. The settings reader's own message is the verdict,
// so the doctor follows whatever rules the reader applies.
#include <algorithm>
#include <cctype>

#include "host/doctor.h"

namespace kr460::host::doctor {
namespace {

#ifdef _WIN32
constexpr const char *kAllowOrigin =
    "allow the page's origin: reg add HKCU\\Software\\KR460 /v web_origins /d "
    "https://example.org (or KR460_WEB_ORIGINS)";
#else
constexpr const char *kAllowOrigin =
    "allow the page's origin: a line web_origins = https://example.org in "
    "~/.config/kr460/kr460.conf (or KR460_WEB_ORIGINS)";
#endif

#ifndef _WIN32
// "FILE:LINE: ..." at the start of a reader's message: the file and line.
bool FileAndLine(const std::string &message, std::string *file, std::string *line) {
  for (std::size_t colon = message.find(':'); colon != std::string::npos;
       colon = message.find(':', colon + 1)) {
    std::size_t end = colon + 1;
    while (end < message.size() && std::isdigit(static_cast<unsigned char>(message[end]))) ++end;
    if (end > colon + 1 && end < message.size() && message[end] == ':') {
      *file = message.substr(0, colon);
      *line = message.substr(colon + 1, end - colon - 1);
      return true;
    }
  }
  return false;
}
#endif

// "(from KR460_...)" in a reader's message: the variable that gave the value.
std::string FromVariable(const std::string &message) {
  const std::size_t at = message.find("(from KR460_");
  if (at == std::string::npos) return {};
  const std::size_t end = message.find(')', at);
  return end == std::string::npos ? std::string() : message.substr(at + 6, end - at - 6);
}

std::string FixFor(const std::string &message) {
  std::string file, line;
  const std::string variable = FromVariable(message);
  if (!variable.empty())
    return "correct " + variable + " or unset it (kr460-settings(5) lists the values)";
#ifdef _WIN32
  (void)file;
  (void)line;
  return "correct or delete the registry value the message names (reg query "
         "HKCU\\Software\\KR460; docs/settings.md lists the values)";
#else
  if (FileAndLine(message, &file, &line))
    return "correct or remove line " + line + " of " + file +
           " (kr460-settings(5) lists the keys and their values)";
  std::string named = "FILE";
  const std::string prefix = "the configuration file ";
  if (const std::size_t at = message.find(prefix); at != std::string::npos) {
    const std::size_t from = at + prefix.size();
    std::size_t end = message.size();
    for (const char *after : {" is ", " belongs ", ": ", " ("})
      end = std::min(end, message.find(after, from));
    if (end > from && end != std::string::npos) named = message.substr(from, end - from);
  }
  return "make the configuration file yours (or root's) and not writable by group or others "
         "(chmod go-w " +
         named + "), or point KR460_CONFIG at one that is";
#endif
}

std::string Joined(const std::vector<std::string> &items) {
  std::string s;
  for (const std::string &i : items) s += (s.empty() ? "" : ", ") + i;
  return s;
}

}  // namespace

bool CheckSettings(platform::Settings *settings, Checks *out) {
  std::string error;
  if (!platform::LoadSettings(settings, &error)) {
    out->push_back({"settings", Status::kFail, error, FixFor(error)});
    return false;
  }
  std::string detail = "backends " + Joined(settings->backends);
  const std::vector<std::string> &policy = platform::PolicyKeys(*settings);
  if (!policy.empty()) detail += "; set by policy: " + Joined(policy);
  out->push_back({"settings", Status::kOk, detail, {}});
  return true;
}

void CheckWebOrigins(const platform::Settings &settings, Checks *out) {
  if (settings.web_origins.empty()) {
    out->push_back({"web-origins", Status::kWarn,
                    "no web page origin is allowed: no page may use the tokens yet", kAllowOrigin});
    return;
  }
  out->push_back({"web-origins", Status::kOk, "allowed: " + Joined(settings.web_origins), {}});
}

}  // namespace kr460::host::doctor
