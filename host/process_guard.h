// What a command that holds PINs does first: on Linux it makes its process
// non-dumpable (as ssh-agent does), so that no core file is written and no
// process of the same user may attach to it or read its memory through
// /proc. Per system: process_guard.cpp (Linux), win/process_guard.cpp.
#pragma once

namespace kr460::host {

void GuardSecretsInThisProcess();

}  // namespace kr460::host
