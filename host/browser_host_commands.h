// install-browser-host and uninstall-browser-host, the same pair on every
// system: each form gives its options and what installing and removing do
// (cmd_browser_host.cpp, win/cmd_browser_host.cpp).
#pragma once
#include "host/commands.h"

namespace kr460::host {

template <typename Options>
struct BrowserHostForm {
  const char *install_help;
  void (*add_options)(CLI::App *sub, Options &o);
  int (*install)(const Options &o);
  int (*uninstall)(const Options &o);
};

template <typename Options>
void AddBrowserHostPair(CLI::App &app, CommandContext &ctx, const BrowserHostForm<Options> &form) {
  static Options install, uninstall;
  CLI::App *in = app.add_subcommand("install-browser-host", form.install_help);
  form.add_options(in, install);
  in->callback([&ctx, run = form.install] { ctx.exit_code = run(install); });
  CLI::App *un =
      app.add_subcommand("uninstall-browser-host", "Remove what install-browser-host wrote");
  form.add_options(un, uninstall);
  un->callback([&ctx, run = form.uninstall] { ctx.exit_code = run(uninstall); });
}

}  // namespace kr460::host
