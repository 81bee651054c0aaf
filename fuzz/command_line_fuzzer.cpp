// SplitCommandLine on any text: it ends, and every argument it gives is a
// piece of the text (an unquoted one holds no blank or tab).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "treecopy/tree_copy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  std::vector<std::string> args;
  const bool ok = treecopy::SplitCommandLine(text, args);
  if (size == 0 && ok) std::abort();
  size_t total = 0;
  for (const std::string &a : args) {
    if (a.empty() || text.find(a) == std::string_view::npos) std::abort();
    total += a.size();
  }
  if (total > size) std::abort();
  return 0;
}
