// Request texts as JSON values, parsed with a bound on nesting: no value
// deeper than kMaxJsonDepth levels is ever built, so nothing that walks a
// request recursively afterwards (copies, wiping, marshalling) can run out
// of stack, whatever a client sends.
#pragma once
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

namespace kr460::host {

// Arrays and objects inside each other, the outermost one counting as 1.
inline constexpr std::size_t kMaxJsonDepth = 64;

enum class JsonParse {
  kOk,
  kSyntax,   // not one JSON text
  kTooDeep,  // nested deeper than kMaxJsonDepth; parsing stopped there
};

// Parses one JSON text (white space around it allowed, nothing else) into
// *out. On failure *out is null, and what had been built is wiped first.
JsonParse ParseJsonText(std::string_view text, nlohmann::json *out);

// Wipes every string inside a JSON value: requests may carry PINs.
void WipeJson(nlohmann::json *j);

}  // namespace kr460::host
