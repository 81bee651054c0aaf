/*
 * Creates the registered controls and calls their methods by name, as a late-bound client does.
 * The other functions work from one of two static ControlId records or from an object made with
 * one. Status runs through Call, whose Result owns the returned VARIANT; reading it as the wrong
 * type fails the test. EntryPoint falls back on the registry path when the DLL is not loaded. The
 * calling thread needs an initialized apartment before CreateControl.
 */
#include "tests/windows/com/com_support.h"

#include <gtest/gtest.h>

namespace kr460::testing {

const ControlId &AppControl() {
  static const ControlId id = {
      L"KR460App.KR460",
      L"KR460App.dll",
      {0x9222986D, 0x9A56, 0x4324, {0x99, 0xE0, 0xFD, 0xAC, 0x97, 0x0E, 0xE0, 0xB0}},
      {0xFC91CB94, 0x6BA4, 0x48E9, {0x91, 0x9C, 0xF4, 0x18, 0xCC, 0x5B, 0x2D, 0x9A}},
      {0xBA76FCA8, 0xCC44, 0x4678, {0xB4, 0x83, 0xB3, 0x05, 0x19, 0x8C, 0xAC, 0xB2}}};
  return id;
}

const ControlId &IssuerControl() {
  static const ControlId id = {
      L"KeyIssuer.KR460",
      L"KeyIssuer.DLL",
      {0xFDE438C5, 0x7862, 0x406B, {0x89, 0x2F, 0x4D, 0x2D, 0x7F, 0x4A, 0x1C, 0x80}},
      {0x56C071CE, 0x8F55, 0x4525, {0xA9, 0xD0, 0xCB, 0xD3, 0xB7, 0x53, 0x7A, 0xB3}},
      {0x5DD5E228, 0x67E6, 0x4D2A, {0x96, 0xFE, 0x95, 0x87, 0xC9, 0xAF, 0x30, 0x15}}};
  return id;
}

// A failure is recorded but does not stop the test; the caller then gets a null pointer.
Com<IDispatch> CreateControl(const ControlId &control) {
  CLSID clsid;
  Com<IDispatch> object;
  EXPECT_EQ(CLSIDFromProgID(control.progid, &clsid), S_OK) << "is the control registered?";
  EXPECT_EQ(
      CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, object.out_void()),
      S_OK);
  return object;
}

// An unsigned result is reinterpreted in 32 bits, so 0xFFFFFFF3 reads as -13. A wrong type gives
// 0x7FFFFFFF, which no caller should take for a status.
long Result::Long() const {
  if (V_VT(&value) == VT_I4) return V_I4(&value);
  if (V_VT(&value) == VT_UI4) return static_cast<long>(V_UI4(&value));
  ADD_FAILURE() << "the result is of type " << V_VT(&value) << ", not a number";
  return 0x7FFFFFFF;
}

std::wstring Result::Text() const {
  if (V_VT(&value) != VT_BSTR) {
    ADD_FAILURE() << "the result is of type " << V_VT(&value) << ", not a string";
    return L"(not a string)";
  }
  return V_BSTR(&value) ? std::wstring(V_BSTR(&value), SysStringLen(V_BSTR(&value)))
                        : std::wstring();
}

Result Call(IDispatch *object, const wchar_t *method, const std::vector<Arg> &args) {
  Result r;
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR name = const_cast<LPOLESTR>(method);
  r.hr = object->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(r.hr)) return r;
  // DISPPARAMS holds the arguments last to first.
  std::vector<VARIANT> reversed(args.size());
  // These are shallow copies: args still owns the strings, so reversed must not be cleared. For
  // two arguments, number 0 goes to slot 1 and number 1 to slot 0.
  for (size_t i = 0; i < args.size(); ++i) reversed[args.size() - 1 - i] = args[i].v;
  DISPPARAMS params = {reversed.empty() ? nullptr : reversed.data(), nullptr,
                       static_cast<UINT>(args.size()), 0};
  r.hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &r.value,
                        nullptr, nullptr);
  return r;
}

long Status(IDispatch *object, const wchar_t *method, const std::vector<Arg> &args) {
  const Result r = Call(object, method, args);
  EXPECT_EQ(r.hr, S_OK) << method;
  return r.Long();
}

std::wstring RegisteredPath(const ControlId &control) {
  wchar_t clsid[64];
  StringFromGUID2(control.clsid, clsid, 64);
  const std::wstring key = std::wstring(L"CLSID\\") + clsid + L"\\InprocServer32";
  wchar_t path[MAX_PATH * 4];
  LONG size = sizeof path;
  if (RegQueryValueW(HKEY_CLASSES_ROOT, key.c_str(), path, &size) != ERROR_SUCCESS) return {};
  return path;
}

// A module already loaded gains no reference here, so the address is valid only while someone else
// holds the DLL.
FARPROC EntryPoint(const ControlId &control, const char *name) {
  HMODULE module = GetModuleHandleW(control.dll);
  if (module == nullptr) module = LoadLibraryW(RegisteredPath(control).c_str());
  return module == nullptr ? nullptr : GetProcAddress(module, name);
}

}  // namespace kr460::testing
