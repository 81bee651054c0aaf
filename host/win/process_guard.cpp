// Windows writes no core file of a process on its own, and another user's
// process cannot open this one: nothing to do.
#include "host/process_guard.h"

namespace kr460::host {

void GuardSecretsInThisProcess() {}

}  // namespace kr460::host
