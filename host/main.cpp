// kr460: the command that reaches the controls from a terminal, a script or a
// browser extension.
#include <CLI/CLI.hpp>
#include <clocale>
#include <cstdio>

#include "host/commands.h"

namespace kr460::host {

int Fail(const std::string &message) {
  std::fprintf(stderr, "kr460: %s\n", message.c_str());
  return 1;
}

}  // namespace kr460::host

int main(int argc, char **argv) {
  // Argument texts follow the user's locale unless the codepage setting says otherwise.
  std::setlocale(LC_ALL, "");
  using namespace kr460::host;
  CLI::App app{"kr460: use KR460 tokens through the KR460App and KeyIssuer controls", "kr460"};
  app.require_subcommand(1);
  // `kr460 --version` prints "kr460 VERSION" and needs no command.
  app.set_version_flag("--version", "kr460 " KR460_VERSION, "print the version and exit");
  CommandContext ctx;
  AddCommands(app, ctx);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp &e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion &e) {
    return app.exit(e);
  } catch (const CLI::ParseError &e) {
    auto known = [&app](const char *name) {
      for (const CLI::App *sub : app.get_subcommands({}))
        if (sub->get_name() == name) return true;
      return false;
    };
    if (argc > 1 && argv[1][0] != '-' && !known(argv[1])) {
      std::fprintf(stderr, "kr460: unknown command \"%s\" (see kr460 --help)\n", argv[1]);
      return 2;
    }
    std::fprintf(stderr, "kr460: %s (see kr460 --help)\n", e.what());
    return 2;
  }
  return ctx.exit_code;
}
