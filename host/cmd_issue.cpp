// kr460 issue / kr460 reset: InitKR460 and ResetPIN of the initialization
// control on the one attached token; with --each, the same steps on every
// attached token at once. The same command on every system: where the
// control comes from is issuer_source.h's, the PIN reading pin_input.h's
// (PIN files: platform/pin_file.h) and the terminal terminal.h's.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

#include "component/scan.h"
#include "component/text.h"
#include "crypto/wipe.h"
#include "host/batch_run.h"
#include "host/batch_view.h"
#include "host/commands.h"
#include "host/process_guard.h"
#include "host/hex_code.h"
#include "host/issued_probe.h"
#include "host/issuer_codes.h"
#include "host/issuer_source.h"
#include "issuer/codes.h"
#include "host/pin_input.h"
#include "platform/pin_file.h"
#include "host/terminal.h"
#include "platform/settings.h"

namespace kr460::host {
namespace {

// Sizes the progress bar and bounds each walk over the issuing file names, so these follow the
// issuer's own count.
constexpr uint32_t kLoads = issuer::kIssuingLoads;

// The exit status of a batch: the number of tokens that failed, at most
// kMostFailures; kNotStarted when no token was tried at all.
constexpr int kMostFailures = 100;
// One above kMostFailures, so a capped count cannot be taken for it: 150 failed tokens give 100.
constexpr int kNotStarted = 101;

struct IssueOptions {
  std::string dev_pin_file;
  bool each = false;
  bool json = false;
  bool reissue = false;
};

// The settings and where the control comes from; null with a reason.
std::unique_ptr<IssuerSource> OpenIssuerSource(std::string *error) {
  platform::Settings settings;
  if (!platform::LoadSettings(&settings, error)) return nullptr;
  return MakeIssuerSource(settings);
}

// Message sink for Run. It waits for Enter only when standard input is a terminal, so a piped run
// neither stops here nor loses input.
void ShowMessage(const std::string &text) {
  WriteText(stdout, "\n" + text + "\n");
  if (IsTerminal(stdin)) {
    std::printf("Press Enter to continue.");
    std::fflush(stdout);
    int c;
    // Takes the whole line, so extra characters do not answer a later prompt; end of input ends
    // the wait too.
    while ((c = std::getchar()) != EOF && c != '\n') {
    }
  }
  std::fflush(stdout);
}

// index counts the loads done: with eight loads, index 3 draws ###..... and 3/8.
void ShowProgress(const std::string &id, uint32_t bytes, uint32_t index) {
  if (IsTerminal(stdout)) {
    // The extra zeroed element ends the string for printf.
    char bar[kLoads + 1] = {};
    for (uint32_t i = 0; i < kLoads; ++i) bar[i] = i < index ? '#' : '.';
    // The carriage return redraws the same line, and the trailing spaces cover what a slightly
    // longer line left. The newline comes only with the last load.
    std::printf("\r[%s] %u/%u  %s (%u bytes)   ", bar, index, kLoads, id.c_str(), bytes);
    if (index == kLoads) std::printf("\n");
  } else {
    std::printf("loaded %s (%u bytes), %u of %u\n", id.c_str(), bytes, index, kLoads);
  }
  std::fflush(stdout);
}

// The issuing folder beside the module, opened and checked with its eight
// files: the one check that plain issuing (whose control reads the files
// under the same rules) and --each go through. False with the reason.
bool OpenIssuingFolder(const std::string &folder, issuer::IssuingFiles *files, uint64_t *bytes,
                       std::string *why) {
  if (issuer::OpenIssuingFiles(folder, files, bytes, why)) return true;
  *why += " (the issuing files are read from beside the KeyIssuer module)";
  return false;
}

bool ReadDevPin(const IssueOptions &o, std::string *pin, std::string *error) {
  return !o.dev_pin_file.empty() ? platform::ReadPinFile(o.dev_pin_file, "the PIN file", pin, error)
                                 : ReadPinFromTerminal("Developer PIN: ", pin, error);
}

// Plain issuing without --reissue: the one attached token looked at before
// the PIN is asked for (host/issued_probe.h). 0 to go on, also when there is
// not exactly one token (the control itself says so); else the exit status,
// the refusal said.
int RefuseIssued() {
  uint32_t count = 0;
  if (!component::ScanSucceeded(KREnumTokens(nullptr, &count)) || count != 1) return 0;
  KRContext record{};
  uint32_t n = 1;
  if (!component::ScanSucceeded(KREnumTokens(&record, &n)) || n != 1) return 0;
  std::string detail;
  const IssuedState state = ProbeIssued(&record, &detail);
  if (state == IssuedState::kBlank) return 0;
  if (state == IssuedState::kOpenFailed) {
    Fail("InitKR460 not called: " + RefusalText(state, detail));
    return -issuer::kOpenFailed;
  }
  Fail("token " + component::HexForm(record.serial, sizeof record.serial) + " " +
       RefusalText(state, detail));
  return -kRefusedIssued;
}

int Run(const IssueOptions &o, const char *method, bool issuing) {
  std::string error;
  std::unique_ptr<IssuerSource> source = OpenIssuerSource(&error);
  if (!source) return Fail(error);
  const std::string folder = source->ModuleFolder(&error);
  if (folder.empty()) return Fail(error + source->RegisterHint());
  if (issuing) {
    issuer::IssuingFiles files;
    uint64_t bytes = 0;
    if (!OpenIssuingFolder(folder, &files, &bytes, &error)) return Fail(error);
  }
  ControlClass *cls = source->Class(&error);
  if (cls == nullptr) return Fail(error + source->RegisterHint());
  const KRMethodInfo *m = FindMethod(cls->methods(), std::string(method));
  if (m == nullptr) return Fail(std::string(kIssuerProgId) + " has no method " + method);
  if (issuing && !o.reissue) {
    const int refused = RefuseIssued();
    if (refused != 0) return refused;
  }

  std::string pin;
  if (!ReadDevPin(o, &pin, &error)) return Fail(error);
  std::unique_ptr<Instance> obj = cls->Create(&error);
  if (!obj) {
    SecureWipe(pin.data(), pin.size());
    return Fail(error);
  }
  cls->SetSinks(ShowMessage, issuing ? ProgressSink(ShowProgress) : ProgressSink());
  // The PIN's one buffer moves into the argument (a braced list would copy
  // it, and the copy would go unwiped); WipeValue wipes it.
  std::vector<Value> args;
  args.reserve(1);
  args.push_back(Value::Text(std::move(pin)));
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

int NotStarted(const std::string &why) {
  Fail(why);
  return kNotStarted;
}

// --each: the control's steps on every attached token at once.
int RunEach(const IssueOptions &o, BatchJob job) {
  std::string error;
  // Held open from its check to the last load: every worker reads the
  // files inside this very folder.
  issuer::IssuingFiles folder;
  uint64_t total_bytes = 0;
  if (job == BatchJob::kIssue) {
    std::unique_ptr<IssuerSource> source = OpenIssuerSource(&error);
    const std::string dir = source ? source->ModuleFolder(&error) : std::string();
    if (dir.empty()) return NotStarted(error);
    // The control's own limit on the paths of the issuing files.
    issuer::IssuingFolder fits{};
    if (!issuer::MakeIssuingFolder(dir.data(), dir.size(), &fits))
      return NotStarted("the folder of the KeyIssuer module is too long for the issuing files: " +
                        dir);
    if (!OpenIssuingFolder(dir, &folder, &total_bytes, &error)) return NotStarted(error);
  }
  platform::Settings settings;
  if (!platform::LoadSettings(&settings, &error)) return NotStarted(error);

  std::string pin;
  if (!ReadDevPin(o, &pin, &error)) return NotStarted(error);
  BatchTokens tokens;
  if (!ScanTokens(&tokens, &error)) {
    SecureWipe(pin.data(), pin.size());
    return NotStarted(error);
  }

  // The live lines go to standard output, or with --json (which owns
  // standard output) to standard error when that is a terminal.
  FILE *display = stdout;
  int width = 80;
  ViewMode mode = ViewMode::kSilent;
  if (!o.json) {
    mode = ChooseViewMode(stdout, tokens.paths.size(), &width);
  } else if (IsTerminal(stderr) &&
             ChooseViewMode(stderr, tokens.paths.size(), &width) == ViewMode::kLive) {
    display = stderr;
    mode = ViewMode::kLive;
  }
  std::vector<TokenOutcome> outcomes;
  {
    BatchView view(job, mode, display, width, tokens.paths, total_bytes);
    view.Start();
    outcomes = RunBatch(job, &tokens, pin.c_str(), job == BatchJob::kIssue ? &folder : nullptr,
                        &view, o.reissue);
    view.Stop();
  }
  SecureWipe(pin.data(), pin.size());

  const std::string report = o.json ? ResultJson(job, outcomes) : ResultTable(job, outcomes);
  WriteText(stdout, report);
  std::fflush(stdout);
  const std::size_t failed = static_cast<std::size_t>(std::count_if(
      outcomes.begin(), outcomes.end(), [](const TokenOutcome &t) { return t.code != 0; }));
  if (failed == 0) return 0;
  Fail(std::to_string(failed) + " of " + std::to_string(outcomes.size()) + " token" +
       (outcomes.size() == 1 ? " was" : "s were") +
       (job == BatchJob::kIssue ? " not issued" : " not reset") +
       (o.json ? "" : " (see the table above)"));
  return static_cast<int>(std::min<std::size_t>(failed, kMostFailures));
}

std::string FolderFooter() {
  std::string error;
  std::unique_ptr<IssuerSource> source = OpenIssuerSource(&error);
  const std::string folder = source ? source->ModuleFolder(&error) : std::string();
  if (folder.empty()) return "The KeyIssuer module was not found: " + error;
  return "The issuing files (0001.bin 0003.bin 0004.bin 0005.bin 0006.bin A082.bin 1006.dat "
         "20AA.dat) are read from beside the KeyIssuer module: " +
         folder;
}

void AddOne(CLI::App &app, CommandContext &ctx, IssueOptions *opts, const char *name,
            const char *method, bool issuing, const char *what) {
  CLI::App *sub = app.add_subcommand(name, what);
  sub->add_option("--dev-pin-file", opts->dev_pin_file,
                  "read the 24-byte developer PIN from FILE (closed to other users: mode 0600) "
                  "instead of the terminal");
  CLI::Option *each = sub->add_flag(
      "--each", opts->each,
      "every attached token, all at once: one live line per token on a terminal, then a "
      "table; exit status 0 when all succeeded, else the number that failed (at most 100), "
      "101 when none was tried");
  sub->add_flag("--json", opts->json, "with --each: print the results as JSON")->needs(each);
  if (issuing)
    sub->add_flag("--reissue", opts->reissue,
                  "issue a token that is already issued, too: its eight files are written anew "
                  "from the issuing files, so its data file (20AA) and triple-DES key (1006) "
                  "become the issuing set's again; without it such a token is refused (exit "
                  "status 100, or with --each counted as failed with code -100)");
  sub->footer([] { return FolderFooter(); });
  sub->callback([&ctx, opts, method, issuing] {
    GuardSecretsInThisProcess();  // the developer PIN
    ctx.exit_code = opts->each ? RunEach(*opts, issuing ? BatchJob::kIssue : BatchJob::kReset)
                               : Run(*opts, method, issuing);
  });
}

}  // namespace

void AddIssueCommands(CLI::App &app, CommandContext &ctx) {
  // Static, because the options and callbacks keep addresses into these objects after the function
  // returns; two objects keep the options of one command out of the other.
  static IssueOptions issue, reset;
  AddOne(app, ctx, &issue, "issue", "InitKR460", true,
         "Issue the one attached token (with --each: every attached token): verify the "
         "developer PIN, then load the eight issuing files (KeyIssuer InitKR460)");
  AddOne(app, ctx, &reset, "reset", "ResetPIN", false,
         "Reset the one attached token (with --each: every attached token): verify the "
         "developer PIN, erase its file system and create an empty root directory (KeyIssuer "
         "ResetPIN)");
}

}  // namespace kr460::host
