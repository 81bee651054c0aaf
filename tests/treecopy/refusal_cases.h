// A destination inside the source directory, for both forms: the pairs
// both refuse before anything is created and the look-alikes both copy
// into, with "/" between the components of the paths (relative to the test
// tree). Each form's refusal_test.cpp runs them in its own spelling
// (Form::Native) beside the pairs of its system alone.
#pragma once
#include <ostream>
#include <string>
#include <vector>

namespace treecopy::testing {

struct RefusalCase {
  std::string name;
  std::string source;  // inside the test tree (or absolute, where a form says so)
  std::string destination;
  bool refused;
};

inline void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

// The shared rows, in the form's spelling, followed by `own` as written.
template <typename Form>
std::vector<RefusalCase> RefusalCases(std::vector<RefusalCase> own) {
  const RefusalCase shared[] = {
      {"same", "src", "src", true},
      {"same_trailing", "src", "src/", true},
      {"child", "src/", "src/inner", true},
      {"below_subdirectory", "src", "src/sub/new/deeper", true},
      {"dot", "src", "src/./x", true},
      {"dot_dot_back_in", "src", "src/new/../x", true},
      {"missing_then_dot_dot_in", "src", "elsewhere/../src/x", true},
      {"sibling_with_prefix", "src", "src2", false},
      {"sibling_with_prefix_below", "src", "srcx/y", false},
      {"subdirectory_sibling", "src/sub", "src/sub2", false},
      {"dot_dot_out", "src", "src/../out", false},
  };
  std::vector<RefusalCase> all;
  for (const RefusalCase &c : shared)
    all.push_back({c.name, Form::Native(c.source), Form::Native(c.destination), c.refused});
  all.insert(all.end(), own.begin(), own.end());
  return all;
}

}  // namespace treecopy::testing
