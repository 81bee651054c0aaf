// kr460 script: the JSON-RPC host over standard input and output.
#include <unistd.h>

#include "host/commands.h"
#include "host/hosts.h"
#include "kr460/kr460app.h"
#include "host/class_source.h"
#include "platform/settings.h"

namespace kr460::host {
namespace {

// Settings and stream modes come first, while a plain return is enough; once the output descriptor
// is reserved, each way out has to close it.
int RunScript() {
  platform::Settings settings;
  std::string error;
  if (!platform::LoadSettings(&settings, &error)) return Fail(error);
  if (!UseBinaryMode(STDIN_FILENO) || !UseBinaryMode(STDOUT_FILENO))
    return Fail("cannot put standard input and output into binary mode");
  // Set aside before the resolver is made, so that text printed by a control's module cannot land
  // among the response lines.
  int out = ReserveStdout();
  if (out < 0) return Fail("cannot set standard output aside");
  std::unique_ptr<ClassResolver> resolver = MakeClassResolver(settings, &error);
  if (!resolver) {
    close(out);
    return Fail(error);
  }
  // The host borrows the resolver, which owns the control classes, so it has to outlive this call.
  int rc = RunScriptHost(STDIN_FILENO, out, resolver.get());
  close(out);
  return rc;
}

}  // namespace

void AddScriptCommand(CLI::App &app, CommandContext &ctx) {
  CLI::App *sub = app.add_subcommand(
      "script",
      "JSON-RPC 2.0 host: one request per line on standard input (create, invoke, release, "
      "methods), one response per line on standard output");
  sub->footer(
      "Example:\n"
      "  printf '%s\\n' '{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"invoke\","
      "\"params\":{\"progid\":\"" KR460APP_VERSION_INDEPENDENT_PROGID
      "\",\"method\":\"Enum\",\"args\":[]}}' | kr460 "
      "script");
  // Runs during parsing, so ctx must still be alive then.
  sub->callback([&ctx] { ctx.exit_code = RunScript(); });
}

}  // namespace kr460::host
