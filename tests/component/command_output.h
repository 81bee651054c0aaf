// What a shell command prints on standard output ("" when it cannot run).
#pragma once
#include <cstdio>
#include <string>

namespace kr460::tests {

inline std::string CommandOutput(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
  pclose(p);
  return out;
}

}  // namespace kr460::tests
