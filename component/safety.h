// Object safety: the only supported option is "safe for untrusted callers".
#pragma once
#include <cstdint>

#include "kr460/automation.h"

namespace kr460::component {

// The interfaces a control answers: its own IID, IDispatch, IUnknown and the
// control framework's interfaces (view, in-place, OLE object and control,
// persistence, property pages, quick activation, data object, class
// information, object safety).
bool AnswersInterface(const GUID &control_iid, const GUID &iid);

// The options a control supports, in both forms: safe for untrusted callers,
// nothing else. A new object has none enabled.
inline constexpr uint32_t kSupportedSafety = INTERFACESAFE_FOR_UNTRUSTED_CALLER;

// SetInterfaceSafetyOptions on an object's options: the options in mask
// become those of enabled, the others stay. False (E_FAIL, nothing changed)
// when mask names an option that is not supported.
constexpr bool ChangeSafety(uint32_t *current, uint32_t mask, uint32_t enabled) {
  if ((mask & ~kSupportedSafety) != 0) return false;
  *current = (mask & enabled) | (*current & ~mask);
  return true;
}

HRESULT GetSafetyOptions(const GUID &control_iid, uint32_t current, const GUID *iid,
                         uint32_t *supported, uint32_t *enabled);
HRESULT SetSafetyOptions(const GUID &control_iid, uint32_t *current, const GUID *iid, uint32_t mask,
                         uint32_t enabled);

}  // namespace kr460::component
