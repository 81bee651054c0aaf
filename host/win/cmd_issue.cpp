// kr460 issue / kr460 reset on Windows: InitKR460 and ResetPIN of the
// initialization control, created through COM like every other control.
// The developer PIN comes from --dev-pin-file (checked as the dev_pin_file
// setting is: the caller's own file, closed to others, 24 bytes) or from the
// console without echo. The control shows its own messages (message boxes).
#include <windows.h>

#include <cstdio>
#include <memory>

#include "crypto/wipe.h"
#include "host/class_source.h"
#include "host/commands.h"
#include "host/hex_code.h"
#include "host/issuer_codes.h"
#include "platform/settings.h"
#include "platform/win/wide_text.h"

namespace kr460::host {
namespace {

constexpr const char *kIssuerProgId = "KeyIssuer.KR460";
// Size of the buffer ReadPin fills from a file; a PIN typed at the console is not measured against
// it.
constexpr size_t kDevPinLength = 24;

// An empty dev_pin_file means the option was not given, and ReadPin then asks at the console.
struct IssueOptions {
  std::string dev_pin_file;
};

// One line from the console with echo off; the buffers are wiped.
bool ReadPinFromConsole(std::string *pin, std::string *error) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  // GetConsoleMode fails for a pipe or a file, so redirected input is refused before the prompt
  // appears and before a mode is changed.
  if (in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &mode)) {
    *error = "standard input is not a console: give the developer PIN with --dev-pin-file FILE";
    return false;
  }
  std::fprintf(stderr, "Developer PIN: ");
  std::fflush(stderr);
  // Line input makes the read return at Enter; the other mode bits stay as found. The saved mode
  // is put back right after the read and before its result is tested, so a failed read does not
  // leave the console without echo.
  SetConsoleMode(in, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT);
  wchar_t buf[128];
  DWORD got = 0;
  const BOOL ok = ReadConsoleW(in, buf, 128, &got, nullptr);
  SetConsoleMode(in, mode);
  std::fprintf(stderr, "\n");
  if (!ok) {
    *error = "cannot read the developer PIN from the console";
    return false;
  }
  while (got > 0 && (buf[got - 1] == L'\n' || buf[got - 1] == L'\r')) --got;
  // The first call measures, the second fills. For an empty line got is 0, the call yields 0, and
  // the function returns true with an empty PIN.
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(got), nullptr, 0, nullptr, nullptr);
  pin->assign(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(got), pin->data(), n, nullptr, nullptr);
  SecureWipe(buf, sizeof buf);
  return true;
}

bool ReadPin(const IssueOptions &o, const platform::Settings &settings, std::string *pin,
             std::string *error) {
  if (o.dev_pin_file.empty()) return ReadPinFromConsole(pin, error);
  // Overriding a copy sends the option through the same checks as the setting and leaves the
  // caller's settings alone.
  platform::Settings from_file = settings;
  from_file.dev_pin_file = o.dev_pin_file;
  uint8_t bytes[kDevPinLength];
  if (!platform::ReadDevPinFile(from_file, bytes, error)) return false;
  pin->assign(reinterpret_cast<const char *>(bytes), kDevPinLength);
  SecureWipe(bytes, sizeof bytes);
  return true;
}

int Run(const IssueOptions &o, const char *method, bool issuing) {
  platform::Settings settings;
  std::string error;
  if (!platform::LoadSettings(&settings, &error)) return Fail(error);
  // Class and method are looked up before the PIN is asked for, so an unregistered control fails
  // without anyone typing it. The resolver owns cls; obj is declared later and so destroyed first,
  // as it must be when the resolver's destructor leaves COM.
  std::unique_ptr<ClassResolver> resolver = MakeClassResolver(settings, &error);
  ControlClass *cls = resolver ? resolver->Resolve(kIssuerProgId, &error) : nullptr;
  if (cls == nullptr)
    return Fail(error + " (register KeyIssuer.DLL: kr460 register KeyIssuer.DLL)");
  const KRMethodInfo *m = FindMethod(cls->methods(), std::string(method));
  if (m == nullptr) return Fail(std::string(kIssuerProgId) + " has no method " + method);

  std::string pin;
  if (!ReadPin(o, settings, &pin, &error)) return Fail(error);
  std::unique_ptr<Instance> obj = cls->Create(&error);
  if (!obj) {
    SecureWipe(pin.data(), pin.size());
    return Fail(error);
  }
  std::vector<Value> args{Value::Text(pin)};
  // The call takes its text from args, so this buffer is wiped before Invoke, which can last as
  // long as a message box stays open.
  SecureWipe(pin.data(), pin.size());
  Value ret;
  const int32_t hr = obj->Invoke(*m, args, &ret);
  WipeValue(&args[0]);
  if (hr == 0) {
    std::printf(issuing ? "token issued\n" : "token reset: its file system is empty\n");
    return 0;
  }
  // An hr of 1 is S_FALSE, the control's "not done", and its result then holds the reason. A
  // result that is no integer counts as code 0, which is reported by the HRESULT instead.
  const int64_t code = ret.kind == Value::Kind::kInt ? ret.number : 0;
  if (hr != 1 || code == 0)
    return Fail(std::string(method) + " failed (" + HexCode(static_cast<uint32_t>(hr)) + ")");
  Fail(std::string(method) + " failed with code " + std::to_string(code) + ": " +
       IssuerCodeText(code));
  // The exit status is the code's magnitude (1..127).
  const int64_t status = code < 0 ? -code : code;
  // A code of -3 exits with 3; 300 does not fit below 128 and exits with 1.
  return static_cast<int>(status > 0 && status < 128 ? status : 1);
}

void AddOne(CLI::App &app, CommandContext &ctx, IssueOptions *opts, const char *name,
            const char *method, bool issuing, const char *what) {
  CLI::App *sub = app.add_subcommand(name, what);
  sub->add_option("--dev-pin-file", opts->dev_pin_file,
                  "read the 24-byte developer PIN from FILE (yours, closed to other accounts) "
                  "instead of the console");
  sub->footer(
      "The issuing files (0001.bin 0003.bin 0004.bin 0005.bin 0006.bin A082.bin 1006.dat "
      "20AA.dat) are read from beside the registered KeyIssuer.DLL.");
  // CLI11 runs this while parsing, after AddOne has returned, so opts and ctx must still exist
  // then.
  sub->callback([&ctx, opts, method, issuing] { ctx.exit_code = Run(*opts, method, issuing); });
}

}  // namespace

void AddIssueCommands(CLI::App &app, CommandContext &ctx) {
  // Static because the option bindings and callbacks keep pointers to them after this function
  // returns.
  static IssueOptions issue, reset;
  AddOne(app, ctx, &issue, "issue", "InitKR460", true,
         "Issue the one attached token: verify the developer PIN, then load the eight issuing "
         "files (KeyIssuer InitKR460)");
  AddOne(app, ctx, &reset, "reset", "ResetPIN", false,
         "Reset the one attached token: verify the developer PIN, erase its file system and "
         "create an empty root directory (KeyIssuer ResetPIN)");
}

}  // namespace kr460::host
