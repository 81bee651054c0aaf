// kr460 native-host: the same host with the browser's native messaging
// framing, started by Chromium, Chrome or Firefox for the kr460 extension.
//
// The browsers name the caller in the arguments: Chromium and Chrome pass
// the extension's origin (chrome-extension://ID/), Firefox the path of the
// host manifest and the extension's ID. Neither names the page: a page's
// origin comes only with each request, as the browser reported the sender
// to the extension.
#include <unistd.h>

#include "host/commands.h"
#include "host/process_guard.h"
#include "host/hosts.h"
#include "host/class_source.h"
#include "platform/settings.h"

namespace kr460::host {
namespace {

int RunNative() {
  // Frames are binary: no byte of a length may be translated.
  if (!UseBinaryMode(STDIN_FILENO) || !UseBinaryMode(STDOUT_FILENO))
    return Fail("cannot put standard input and output into binary mode");
  // Standard output carries frames only: set it aside before anything can print.
  int out = ReserveStdout();
  if (out < 0) return Fail("cannot set standard output aside");
  platform::Settings settings;
  std::string error;
  if (!platform::LoadSettings(&settings, &error)) {
    close(out);
    return Fail(error);
  }
  std::unique_ptr<ClassResolver> resolver = MakeClassResolver(settings, &error);
  if (!resolver) {
    close(out);
    return Fail(error);
  }
  int rc = RunNativeHost(STDIN_FILENO, out, resolver.get(), settings.web_origins);
  close(out);
  return rc;
}

}  // namespace

void AddNativeHostCommand(CLI::App &app, CommandContext &ctx) {
  static std::vector<std::string> caller;
  CLI::App *sub = app.add_subcommand(
      "native-host",
      "Native messaging host for the kr460 browser extension (4-byte length, then JSON). Each "
      "request carries \"origin\", the sending page's origin; only origins in the web_origins "
      "setting (KR460_WEB_ORIGINS) reach a control");
  sub->add_option("CALLER", caller,
                  "how the browser names the caller: the extension's origin "
                  "chrome-extension://ID/ (Chromium, Chrome), or the host manifest's path and "
                  "the extension's ID (Firefox)")
      ->expected(0, 2);
  // Browsers may pass further arguments of their own (Chrome on Windows:
  // --parent-window=N).
  sub->allow_extras();
  sub->callback([&ctx] {
    GuardSecretsInThisProcess();  // pages pass PINs
    ctx.exit_code = RunNative();
  });
}

}  // namespace kr460::host
