// kr460 script: the JSON-RPC host over standard input and output.
#include <unistd.h>

#include "host/commands.h"
#include "host/hosts.h"
#include "host/module_resolver.h"
#include "platform/settings.h"

namespace kr460::host {
namespace {

int RunScript() {
  platform::Settings settings;
  std::string error;
  if (!platform::LoadSettings(&settings, &error)) return Fail(error);
  int out = ReserveStdout();
  if (out < 0) return Fail("cannot set standard output aside");
  ModuleResolver resolver(settings.registry_read, DefaultBuiltins());
  int rc = RunScriptHost(STDIN_FILENO, out, &resolver);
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
      "\"params\":{\"progid\":\"KR460App.KR460\",\"method\":\"Enum\",\"args\":[]}}' | kr460 "
      "script");
  sub->callback([&ctx] { ctx.exit_code = RunScript(); });
}

}  // namespace kr460::host
