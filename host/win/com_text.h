// The texts of the COM host: UTF-8 to and from BSTRs and wide strings, a
// GUID's registry form and an HRESULT's code.
#pragma once
#include <windows.h>
#include <oaidl.h>

#include <cstddef>
#include <string>

namespace kr460::host::win {

// UTF-8 to a new BSTR; the caller frees it with WipeBstr (the texts may be
// PINs or keys).
BSTR ToBstr(const std::string &utf8);

// Wipes and frees a BSTR (nullptr is fine).
void WipeBstr(BSTR b);

std::string FromWide(const wchar_t *w, size_t len);
std::string FromBstr(BSTR b);  // nullptr gives ""

std::string GuidText(const GUID &g);  // "{9222986D-...}"
std::string HrText(HRESULT hr);       // "0x80004005"

}  // namespace kr460::host::win
