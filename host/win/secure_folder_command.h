// kr460 secure-folder (Windows only; the installer's helper, added beside
// register and unregister).
#pragma once
#include <CLI/CLI.hpp>

#include "host/commands.h"

namespace kr460::host {

void AddSecureFolderCommand(CLI::App &app, CommandContext &ctx);

}  // namespace kr460::host
