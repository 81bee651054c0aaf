// The subcommands of `kr460`, one file each.
#pragma once
#include <CLI/CLI.hpp>
#include <string>

namespace kr460::host {

// What the subcommands share: the exit status they leave for main().
struct CommandContext {
  int exit_code = 0;
};

// Adds the subcommands this system's form has (command_set.cpp, or
// win/command_set.cpp on Windows).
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
