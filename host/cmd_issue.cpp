// kr460 issue / kr460 reset: InitKR460 and ResetPIN of the initialization
// control on the one attached token.
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "crypto/wipe.h"
#include "host/commands.h"
#include "host/hex_code.h"
#include "host/issuer_codes.h"
#include "host/module_resolver.h"
#include "host/paths.h"
#include "host/pin_input.h"
#include "platform/settings.h"

namespace kr460::host {
namespace {

constexpr const char *kIssuerProgId = "KeyIssuer.KR460";
constexpr const char *kIssuingFiles[] = {"0001.bin", "0003.bin", "0004.bin", "0005.bin",
                                         "0006.bin", "A082.bin", "1006.dat", "20AA.dat"};
constexpr uint32_t kLoads = 8;

struct IssueOptions {
  std::string dev_pin_file;
};

// Where the module lies (its issuing files lie beside it), "" with a reason.
std::string IssuerModule(std::string *error) {
  platform::Settings settings;
  if (!platform::LoadSettings(&settings, error)) return {};
  ModuleResolver probe(settings.registry_read, DefaultBuiltins());
  return probe.ModulePathFor(kIssuerProgId, error);
}

void ShowMessage(const std::string &text) {
  std::printf("\n%s\n", text.c_str());
  if (isatty(STDIN_FILENO)) {
    std::printf("Press Enter to continue.");
    std::fflush(stdout);
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') {
    }
  }
  std::fflush(stdout);
}

void ShowProgress(const std::string &id, uint32_t bytes, uint32_t index) {
  if (isatty(STDOUT_FILENO)) {
    char bar[kLoads + 1] = {};
    for (uint32_t i = 0; i < kLoads; ++i) bar[i] = i < index ? '#' : '.';
    std::printf("\r[%s] %u/%u  %s (%u bytes)   ", bar, index, kLoads, id.c_str(), bytes);
    if (index == kLoads) std::printf("\n");
  } else {
    std::printf("loaded %s (%u bytes), %u of %u\n", id.c_str(), bytes, index, kLoads);
  }
  std::fflush(stdout);
}

int Run(const IssueOptions &o, const char *method, bool issuing) {
  std::string error;
  std::string module = IssuerModule(&error);
  if (module.empty()) return Fail(error);
  std::string folder = DirName(module);
  if (issuing)
    for (const char *f : kIssuingFiles)
      if (!FileExists(folder + "/" + f))
        return Fail(std::string("the issuing file ") + f + " is missing from " + folder +
                    " (the files are read from beside the KeyIssuer module)");
  platform::Settings settings;
  if (!platform::LoadSettings(&settings, &error)) return Fail(error);

  std::string pin;
  bool have = !o.dev_pin_file.empty() ? ReadPinFile(o.dev_pin_file, &pin, &error)
                                      : ReadPinFromTerminal("Developer PIN: ", &pin, &error);
  if (!have) return Fail(error);

  ModuleResolver resolver(settings.registry_read, DefaultBuiltins());
  ControlClass *cls = resolver.LoadModule(module, &error);
  std::unique_ptr<Instance> obj = cls ? cls->Create(&error) : nullptr;
  const KRMethodInfo *m = cls ? FindMethod(cls->methods(), std::string(method)) : nullptr;
  if (!obj || !m) {
    SecureWipe(pin.data(), pin.size());
    return Fail(error.empty() ? std::string(module) + " has no method " + method : error);
  }
  cls->SetSinks(ShowMessage, issuing ? ProgressSink(ShowProgress) : ProgressSink());
  std::vector<Value> args{Value::Text(pin)};
  SecureWipe(pin.data(), pin.size());
  Value ret;
  int32_t hr = obj->Invoke(*m, args, &ret);
  WipeValue(&args[0]);
  cls->SetSinks({}, {});
  if (hr == 0) {
    std::printf(issuing ? "token issued\n" : "token reset: its file system is empty\n");
    return 0;
  }
  int64_t code = ret.kind == Value::Kind::kInt ? ret.number : 0;
  if (hr != 1 || code == 0) {
    return Fail(std::string(method) + " failed (" + HexCode(static_cast<uint32_t>(hr)) + ")");
  }
  Fail(std::string(method) + " failed with code " + std::to_string(code) + ": " +
       IssuerCodeText(code));
  // The exit status is the code's magnitude (1..127).
  int64_t status = code < 0 ? -code : code;
  return static_cast<int>(status > 0 && status < 128 ? status : 1);
}

std::string FolderFooter() {
  std::string error;
  std::string module = IssuerModule(&error);
  if (module.empty()) return "The KeyIssuer module was not found: " + error;
  return "The issuing files (0001.bin 0003.bin 0004.bin 0005.bin 0006.bin A082.bin 1006.dat "
         "20AA.dat) are read from beside the KeyIssuer module: " +
         DirName(module);
}

void AddOne(CLI::App &app, CommandContext &ctx, IssueOptions *opts, const char *name,
            const char *method, bool issuing, const char *what) {
  CLI::App *sub = app.add_subcommand(name, what);
  sub->add_option("--dev-pin-file", opts->dev_pin_file,
                  "read the 24-byte developer PIN from FILE (mode 0600) instead of the terminal");
  sub->footer([] { return FolderFooter(); });
  sub->callback([&ctx, opts, method, issuing] { ctx.exit_code = Run(*opts, method, issuing); });
}

}  // namespace

void AddIssueCommands(CLI::App &app, CommandContext &ctx) {
  static IssueOptions issue, reset;
  AddOne(app, ctx, &issue, "issue", "InitKR460", true,
         "Issue the one attached token: verify the developer PIN, then load the eight issuing "
         "files (KeyIssuer InitKR460)");
  AddOne(app, ctx, &reset, "reset", "ResetPIN", false,
         "Reset the one attached token: verify the developer PIN, erase its file system and "
         "create an empty root directory (KeyIssuer ResetPIN)");
}

}  // namespace kr460::host
