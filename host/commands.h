// The subcommands of `kr460`, one file each.
#pragma once
#include <CLI/CLI.hpp>
#include <string>

namespace kr460::host {

// What the subcommands share: the exit status they leave for main().
struct CommandContext {
  int exit_code = 0;
};

// Adds every subcommand (command_set.cpp, the same on both systems). Each
// Add...Command below is defined once for both systems (cmd_*.cpp) or once
// per system (linux/cmd_*.cpp and win/cmd_*.cpp); on Windows
// AddRegisterCommands adds `secure-folder` too (win/cmd_register.cpp).
void AddCommands(CLI::App &app, CommandContext &ctx);

void AddDemoCommand(CLI::App &app, CommandContext &ctx);
void AddListCommand(CLI::App &app, CommandContext &ctx);
void AddScriptCommand(CLI::App &app, CommandContext &ctx);
void AddNativeHostCommand(CLI::App &app, CommandContext &ctx);
void AddRegisterCommands(CLI::App &app, CommandContext &ctx);
void AddIssueCommands(CLI::App &app, CommandContext &ctx);
void AddBrowserHostCommands(CLI::App &app, CommandContext &ctx);
void AddDoctorCommand(CLI::App &app, CommandContext &ctx);

// Prints "kr460: <message>" as one line on standard error and returns 1.
int Fail(const std::string &message);

}  // namespace kr460::host
