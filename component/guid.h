// GUID comparison and the registry's text form "{9222986D-9A56-...}".
#pragma once
#include <string>
#include <string_view>

#include "kr460/automation.h"

namespace kr460::component {

bool GuidEqual(const GUID &a, const GUID &b);

// Upper-case, in braces: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
std::string FormatGuid(const GUID &g);

// Accepts the form above with or without braces, either case.
bool ParseGuid(std::string_view text, GUID *out);

}  // namespace kr460::component
