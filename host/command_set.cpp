/*
 * Registers the subcommands in turn on one app, handing each the shared context that takes its
 * exit status.
 */
#include "host/commands.h"

namespace kr460::host {

void AddCommands(CLI::App &app, CommandContext &ctx) {
  AddDemoCommand(app, ctx);
  AddListCommand(app, ctx);
  AddScriptCommand(app, ctx);
  AddNativeHostCommand(app, ctx);
  AddRegisterCommands(app, ctx);
  AddIssueCommands(app, ctx);
  AddBrowserHostCommands(app, ctx);
  AddDoctorCommand(app, ctx);
}

}  // namespace kr460::host
