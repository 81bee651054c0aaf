// Runs the kr460 command as a child process over pipes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kr460::host::testing {

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

// Runs `argv` (argv[0] the program's path) with `input` on its standard
// input, in the test's own environment; with an address space limit (bytes,
// 0 for none) the program can map no more than that.
ProcessResult RunProcess(const std::vector<std::string> &argv, const std::string &input,
                         uint64_t address_space_limit = 0);

// The built kr460 command.
std::string Kr460Path();

}  // namespace kr460::host::testing
