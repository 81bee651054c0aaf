// The token store: one state file per token, "<store>/<name>.token", mode
// 0600, JSON. Saving is atomic: a temporary file in the same directory is
// written and fsync'ed, renamed over the state file, and the directory is
// fsync'ed, so a crash at any moment leaves either the old or the new state.
#pragma once

#include <filesystem>
#include <string>

#include "simulator/token_state.h"

namespace kr460sim {

bool ValidTokenName(const std::string& name);
std::filesystem::path TokenFile(const std::filesystem::path& store, const std::string& name);

TokenState LoadToken(const std::filesystem::path& store, const std::string& name);
void SaveToken(const std::filesystem::path& store, const TokenState& state);

// Removes temporary files a killed server left behind for this token.
void RemoveStaleTemporaries(const std::filesystem::path& store, const std::string& name);

}  // namespace kr460sim
