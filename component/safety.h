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

HRESULT GetSafetyOptions(const GUID &control_iid, uint32_t current, const GUID *iid,
                         uint32_t *supported, uint32_t *enabled);
HRESULT SetSafetyOptions(const GUID &control_iid, uint32_t *current, const GUID *iid, uint32_t mask,
                         uint32_t enabled);

}  // namespace kr460::component
