// Shared objects that the resolver must turn away: one without the entry
// points, and one whose DllGetClassObject answers for no class the host knows.
#include "kr460/automation.h"

#ifdef KR460_WITH_ENTRY_POINT
extern "C" KR460_EXPORT HRESULT DllGetClassObject(const GUID *, const GUID *, void **out) {
  *out = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}
#else
extern "C" KR460_EXPORT int NotAControl(void) { return 1; }
#endif
