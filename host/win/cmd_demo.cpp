// kr460 demo on Windows. The Windows form has no simulator of its own: the
// demo walks the start of a script's session (Enum, Open, GetSN, Close)
// through the registered KR460App control against a simulated token that a
// kr460-sim serves over TCP, named by the settings (backends sim, sim_dir
// the folder of its .tcp files). Without one it says how to start one.
#include <cstdio>
#include <filesystem>
#include <memory>

#include "host/class_source.h"
#include "host/commands.h"
#include "host/hex_code.h"
#include "platform/settings.h"

namespace kr460::host {
namespace {

constexpr const char *kHowTo =
    "the Windows demo needs a simulated token served over TCP: on a Linux machine (or beside "
    "Wine) run `kr460-sim serve --store DIR --sim-dir SIMDIR --tcp`, then set KR460_BACKENDS=sim "
    "and KR460_SIM_DIR to SIMDIR as this system sees it";

// True when the settings scan only simulated tokens and name a folder that
// holds at least one .tcp file.
bool SimulatorNamed(const platform::Settings &s) {
  if (s.backends.size() != 1 || s.backends[0] != "sim" || s.sim_dir.empty()) return false;
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator(s.sim_dir, ec))
    if (entry.path().extension() == ".tcp") return true;
  return false;
}

int RunDemo() {
  platform::Settings settings;
  std::string error;
  if (!platform::LoadSettings(&settings, &error)) return Fail(error);
  if (!SimulatorNamed(settings)) return Fail(kHowTo);
  std::unique_ptr<ClassResolver> resolver = MakeClassResolver(settings, &error);
  ControlClass *cls = resolver ? resolver->Resolve("KR460App.KR460", &error) : nullptr;
  std::unique_ptr<Instance> obj = cls ? cls->Create(&error) : nullptr;
  if (!obj) return Fail(error + " (register KR460App.dll: kr460 register KR460App.dll)");
  struct Step {
    const char *method, *expect;
  } steps[] = {
      {"Enum", "at least one token"}, {"Open", "0"}, {"GetSN", "16 hex digits"}, {"Close", "0"}};
  bool all = true;
  for (const Step &s : steps) {
    const KRMethodInfo *m = FindMethod(cls->methods(), std::string(s.method));
    Value ret;
    const int32_t hr = m ? obj->Invoke(*m, {}, &ret) : -1;
    std::string shown = ret.kind == Value::Kind::kInt      ? std::to_string(ret.number)
                        : ret.kind == Value::Kind::kString ? "\"" + ret.text + "\""
                                                           : "null";
    bool ok = hr == 0;
    if (std::string(s.method) == "Enum")
      ok = ok && ret.kind == Value::Kind::kInt && ret.number >= 1;
    if (std::string(s.method) == "GetSN")
      ok = ok && ret.kind == Value::Kind::kString && ret.text.size() == 16;
    if (s.expect[0] == '0') ok = ok && ret.kind == Value::Kind::kInt && ret.number == 0;
    std::printf("%-6s %-5s -> %s (hr %s)%s\n", ok ? "ok" : "FAILED", s.method, shown.c_str(),
                HexCode(static_cast<uint32_t>(hr)).c_str(),
                ok ? "" : (std::string("; expected ") + s.expect).c_str());
    all = all && ok;
  }
  std::printf(all ? "every step as expected\n" : "some steps failed\n");
  return all ? 0 : 1;
}

}  // namespace

void AddDemoCommand(CLI::App &app, CommandContext &ctx) {
  CLI::App *sub = app.add_subcommand(
      "demo",
      "Walk the start of a script's session (Enum, Open, GetSN, Close) through the KR460App "
      "control against a simulated token served by kr460-sim over TCP; exit status 0 only when "
      "every step gives what it should. Never touches a real token");
  sub->footer(kHowTo);
  sub->callback([&ctx] { ctx.exit_code = RunDemo(); });
}

}  // namespace kr460::host
