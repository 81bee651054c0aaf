#include "host/process_guard.h"

#include <sys/prctl.h>

namespace kr460::host {

void GuardSecretsInThisProcess() {
  // Cannot fail for the value 0.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace kr460::host
