// kr460 demo on Windows. The Windows form has no simulator of its own: the
// demo walks the same session as the Linux one (demo_session.h: issue, a
// script's typical session, reset) through the registered controls,
// against a blank simulated token that a kr460-sim serves over TCP, named by
// the settings (backends sim, sim_dir the folder of its .tcp files). The
// token's PINs come from files or the console. Without a simulator it says
// how to start one.
#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "crypto/wipe.h"
#include "host/class_source.h"
#include "host/commands.h"
#include "host/demo_session.h"
#include "host/issuer_source.h"
#include "kr460/kr460app.h"
#include "host/pin_input.h"
#include "platform/pin_file.h"
#include "host/win/demo_signature.h"
#include "platform/settings.h"

namespace kr460::host {
namespace {

constexpr const char *kHowTo =
    "the Windows demo needs a simulated token served over TCP: on a Linux machine (or beside "
    "Wine) run `kr460-sim serve --store DIR --sim-dir SIMDIR --tcp`, then set KR460_BACKENDS=sim "
    "and KR460_SIM_DIR to SIMDIR as this system sees it";

struct DemoOptions {
  std::string user_pin_file, dev_pin_file;
};

// True when the settings scan only simulated tokens and name a folder that
// holds at least one .tcp file.
bool SimulatorNamed(const platform::Settings &s) {
  if (s.backends.size() != 1 || s.backends[0] != "sim" || s.sim_dir.empty()) return false;
  std::error_code ec;
  const std::filesystem::path dir(std::u8string(s.sim_dir.begin(), s.sim_dir.end()));
  for (const auto &entry : std::filesystem::directory_iterator(dir, ec))
    if (entry.path().extension() == ".tcp") return true;
  return false;
}

// A random text of n letters and digits: the session's triple-DES key.
std::string RandomKey(size_t n) {
  static const char kChars[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  uint8_t raw[64];
  if (n > sizeof raw || !BCRYPT_SUCCESS(BCryptGenRandom(nullptr, raw, static_cast<ULONG>(n),
                                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    return {};
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = kChars[raw[i] % (sizeof kChars - 1)];
  SecureWipe(raw, sizeof raw);
  return s;
}

bool ReadPin(const std::string &file, const char *prompt, std::string *pin, std::string *error) {
  return !file.empty() ? platform::ReadPinFile(file, "the PIN file", pin, error)
                       : ReadPinFromTerminal(prompt, pin, error);
}

int RunDemo(const DemoOptions &o) {
  platform::Settings settings;
  std::string error;
  if (!platform::LoadSettings(&settings, &error)) return Fail(error);
  if (!SimulatorNamed(settings)) return Fail(kHowTo);
  std::unique_ptr<ClassResolver> resolver = MakeClassResolver(settings, &error);
  ControlClass *issuer = resolver ? resolver->Resolve(kIssuerProgId, &error) : nullptr;
  ControlClass *app =
      issuer ? resolver->Resolve(KR460APP_VERSION_INDEPENDENT_PROGID, &error) : nullptr;
  if (app == nullptr)
    return Fail(error +
                " (register both controls: kr460 register KeyIssuer.DLL, kr460 register "
                "KR460App.dll)");
  DemoToken token;
  const bool read =
      ReadPin(o.user_pin_file, "User PIN of the simulated token: ", &token.user_pin, &error) &&
      ReadPin(o.dev_pin_file, "Developer PIN of the simulated token: ", &token.dev_pin, &error);
  token.tdes_key = RandomKey(16);
  int rc = 1;
  if (!read) {
    Fail(error);
  } else if (token.tdes_key.empty()) {
    Fail("no random numbers");
  } else {
    std::printf("simulated token in %s\n", settings.sim_dir.c_str());
    DemoSession session(issuer, app, token,
                        {"the signature opens under the exported key to a SHA-256 block",
                         win::SignatureVerifies, false});
    if (session.Run()) {
      std::printf("demo: all %d steps gave what they should\n", session.steps());
      rc = 0;
    } else {
      Fail("demo: a step did not give what it should (see above)");
    }
  }
  for (std::string *secret : {&token.user_pin, &token.dev_pin, &token.tdes_key})
    SecureWipe(secret->data(), secret->size());
  return rc;
}

}  // namespace

void AddDemoCommand(CLI::App &app, CommandContext &ctx) {
  static DemoOptions options;
  CLI::App *sub = app.add_subcommand(
      "demo",
      "Issue a blank simulated token served by kr460-sim over TCP, walk a script's typical "
      "session through the KR460App control, then reset the token; exit status 0 only when "
      "every step gives what it should. Never touches a real token");
  sub->add_option("--user-pin-file", options.user_pin_file,
                  "the simulated token's user PIN, from FILE (closed to other accounts) instead "
                  "of the console");
  sub->add_option("--dev-pin-file", options.dev_pin_file,
                  "its developer PIN, from FILE instead of the console");
  sub->footer(kHowTo);
  sub->callback([&ctx] { ctx.exit_code = RunDemo(options); });
}

}  // namespace kr460::host
