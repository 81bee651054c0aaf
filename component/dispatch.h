// The dispatch form: DISPID lookup and Invoke over KRValue, driven by a
// control's method table rows.
#pragma once
#include <cstdint>

#include "component/control_class.h"
#include "kr460/automation.h"

namespace kr460::component {

// Coerces one [in] argument to the parameter's type: any integer type whose
// value fits (DISP_E_OVERFLOW otherwise), strings from KR_VT_BSTR or
// KR_VT_EMPTY (the null string). DISP_E_TYPEMISMATCH for the rest.
HRESULT CoerceArgument(const KRParamInfo &param, const KRValue &in, KRValue *out);

// Checks the DISPID and the argument count, coerces the arguments and calls
// the row's function. *result is emptied first.
HRESULT Invoke(const ControlClass &cls, KRObject *obj, int32_t dispid, const KRValue *args,
               uint32_t arg_count, KRValue *result);

// Frees a value's string (KR_VT_BSTR) and empties it.
void ClearValue(KRValue *v);

}  // namespace kr460::component
