// A private /etc/kr460 for tests of what an administrator puts there (the
// policy file): a forked child in a mount namespace of its own, where
// /etc/kr460 is an empty tmpfs owned by root. The real /etc is never
// written: when it has no kr460 folder, the child's /etc is an overlay whose
// upper layer lives on a tmpfs too. Everything goes when the child exits.
#pragma once

#include <functional>
#include <string>

namespace kr460::testsupport {

// Why a private /etc/kr460 cannot be had here (not root, or no mount
// namespaces), for a skip; empty when it can.
std::string PrivateEtcUnavailable();

// Runs `body` in the child with /etc/kr460 private and empty; `scratch` is
// an empty folder of the caller's that the child mounts its layers on.
// Returns body's result, or 125 when the namespace could not be made (with
// the reason on standard error).
int RunWithPrivateEtc(const std::string &scratch, const std::function<int()> &body);

// Writes `text` to `path` with that mode and owner (for a body).
bool WriteOwnedFile(const std::string &path, const std::string &text, unsigned mode, unsigned uid);

}  // namespace kr460::testsupport
