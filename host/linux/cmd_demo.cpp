// kr460 demo: a typical session on a simulated token, start to end.
#include "host/commands.h"
#include "host/linux/demo.h"

namespace kr460::host {

// Only declares the subcommand; the session itself is in RunDemo, whose result becomes the exit
// status.
void AddDemoCommand(CLI::App &app, CommandContext &ctx) {
  CLI::App *sub = app.add_subcommand(
      "demo",
      "Issue a simulated token and walk a script's typical session through the KR460App "
      "control; exit status 0 only when every step gives what it should. Never touches a real "
      "token");
  sub->footer(
      "The simulator (kr460-sim: $KR460_SIM_PROGRAM, else the one beside kr460) runs as a child "
      "process on a fresh temporary store and private sim directory, with only the sim backend; "
      "the token's PINs are random for each run and never shown.");
  // Runs only when the command line names demo. It holds ctx by reference, so ctx must still exist
  // when the arguments are parsed.
  sub->callback([&ctx] { ctx.exit_code = RunDemo(); });
}

}  // namespace kr460::host
