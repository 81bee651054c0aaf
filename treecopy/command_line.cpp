// SplitCommandLine: the command-line rules of treecopy.
//
// The text is consumed from the front with two flags, in-quote and
// separators-skipped; each step does the first of these that applies:
//   1. in-quote: the argument runs to the next double quote (which is
//      removed) or to the end; it is kept only if it holds something other
//      than blanks and tabs; both flags are cleared;
//   2. separators not yet skipped: skip the blanks and tabs, set the flag;
//   3. a double quote: remove it, set in-quote;
//   4. otherwise the argument runs to the next blank or tab and is kept.
// So a quote inside an unquoted word is an ordinary character, and whatever
// follows a closing quote begins a new argument even without a separator.
#include <string>
#include <string_view>
#include <vector>

#include "treecopy/tree_copy.h"

namespace treecopy {
namespace {

constexpr std::string_view kSeparators = " \t";
constexpr char kQuote = '"';

}  // namespace

bool SplitCommandLine(std::string_view text, std::vector<std::string> &arguments) {
  arguments.clear();
  if (text.empty()) return false;
  bool in_quote = false;
  bool separators_skipped = false;
  while (!text.empty()) {
    if (in_quote) {
      const std::size_t close = text.find(kQuote);
      const std::string_view argument = text.substr(0, close);
      if (argument.find_first_not_of(kSeparators) != std::string_view::npos) {
        arguments.emplace_back(argument);
      }
      text.remove_prefix(close == std::string_view::npos ? text.size() : close + 1);
      in_quote = false;
      separators_skipped = false;
    } else if (!separators_skipped) {
      const std::size_t start = text.find_first_not_of(kSeparators);
      text.remove_prefix(start == std::string_view::npos ? text.size() : start);
      separators_skipped = true;
    } else if (text.front() == kQuote) {
      text.remove_prefix(1);
      in_quote = true;
    } else {
      const std::size_t end = text.find_first_of(kSeparators);
      arguments.emplace_back(text.substr(0, end));
      text.remove_prefix(end == std::string_view::npos ? text.size() : end);
      separators_skipped = false;
    }
  }
  return true;
}

}  // namespace treecopy
