// token_com.cpp: a KR460 token from blank to signing, from C++ through the
// controls' COM interfaces (Windows; build with MinGW-w64 or MSVC against
// the installed include\KR460App.h, link ole32 oleaut32 uuid).
//
//   token_com.exe USER_PIN DEV_PIN
//
// What the token must be: exactly one KR460 plugged in, factory-blank, with
// the given PINs (a simulated one: examples/sim-token.sh). The program
// issues it first, through KeyIssuer's IDispatch by name (late binding: a
// source file includes one control's header, and both name their interface
// IKR460), then drives KR460App through its vtable (early binding, the
// header's IKR460): verify both PINs, generate the key pair, sign. Never run
// it on a token in use: InitKR460 rewrites an issued token's files.
// docs/methods.md tells every method.
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "KR460App.h"

namespace {

// A BSTR that frees itself.
struct Bstr {
  BSTR s = nullptr;
  explicit Bstr(const wchar_t *text = nullptr) : s(text ? SysAllocString(text) : nullptr) {}
  Bstr(const Bstr &) = delete;
  Bstr &operator=(const Bstr &) = delete;
  ~Bstr() { SysFreeString(s); }
};

// A status method returns S_OK with 0 when done, S_FALSE with a negative
// code otherwise; it never raises an error.
bool Must(const char *what, HRESULT hr, LONG status) {
  if (FAILED(hr) || status != 0) {
    std::printf("%s failed: hr 0x%08lX, status %ld\n", what, static_cast<unsigned long>(hr),
                static_cast<long>(status));
    return false;
  }
  return true;
}

// KeyIssuer.InitKR460(dev_pin) by name, through IDispatch.
bool Issue(const wchar_t *dev_pin) {
  CLSID clsid;
  if (FAILED(CLSIDFromProgID(L"KeyIssuer.KR460", &clsid))) return false;
  IDispatch *issuer = nullptr;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                              reinterpret_cast<void **>(&issuer))))
    return false;
  OLECHAR name[] = L"InitKR460";
  LPOLESTR names[] = {name};
  DISPID id = 0;
  HRESULT hr = issuer->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  Bstr pin(dev_pin);
  VARIANT arg, result;
  VariantInit(&arg);
  VariantInit(&result);
  arg.vt = VT_BSTR;
  arg.bstrVal = pin.s;
  DISPPARAMS params = {&arg, nullptr, 1, 0};
  if (SUCCEEDED(hr))
    hr = issuer->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result,
                        nullptr, nullptr);
  const LONG status = result.vt == VT_I4 ? result.lVal : -1;
  VariantClear(&result);
  issuer->Release();
  return Must("InitKR460", hr, status);
}

// Prints a BSTR result (called after the method, never in one expression
// with it); false when the method did not run ("").
bool Show(const char *what, HRESULT hr, BSTR text) {
  const bool ran = hr == S_OK && text != nullptr && SysStringLen(text) > 0;
  if (ran)
    std::printf("%s: %ls\n", what, text);
  else
    std::printf("%s did not run (hr 0x%08lX)\n", what, static_cast<unsigned long>(hr));
  SysFreeString(text);
  return ran;
}

bool Session(IKR460 *app, const wchar_t *user_pin, const wchar_t *dev_pin) {
  LONG status = 0;
  if (!Must("Open", app->Open(&status), status)) return false;
  BSTR serial = nullptr;
  HRESULT hr = app->GetSN(&serial);
  if (!Show("serial", hr, serial)) return false;
  Bstr user(user_pin), dev(dev_pin);
  if (!Must("VerifyPIN(user)", app->VerifyPIN(0, user.s, &status), status)) return false;
  if (!Must("VerifyPIN(developer)", app->VerifyPIN(1, dev.s, &status), status)) return false;
  // The key pair: once after issuing; Sign and the RSA methods need it.
  if (!Must("GenRSAKey", app->GenRSAKey(&status), status)) return false;
  Bstr data(L"pay 100 to alice");
  BSTR signature = nullptr;
  hr = app->Sign(data.s, static_cast<LONG>(SysStringLen(data.s)), &signature);
  if (!Show("signature", hr, signature)) return false;
  Bstr plain(L"a secret");
  BSTR cipher = nullptr;
  hr = app->RSAEncrypt(plain.s, &cipher);
  BSTR back = nullptr;
  if (hr == S_OK) hr = app->RSADecrypt(cipher, &back);
  SysFreeString(cipher);
  const bool round = hr == S_OK && back != nullptr && std::wcscmp(back, L"a secret") == 0;
  SysFreeString(back);
  std::printf("RSA round trip: %s\n", round ? "ok" : "failed");
  return Must("Close", app->Close(&status), status) && round;
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
  if (argc != 3) {
    std::printf("usage: token_com.exe USER_PIN DEV_PIN\n");
    return 2;
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  bool ok = Issue(argv[2]);
  IKR460 *app = nullptr;
  if (ok)
    ok = SUCCEEDED(CoCreateInstance(__uuidof(KR460), nullptr, CLSCTX_INPROC_SERVER,
                                    __uuidof(IKR460), reinterpret_cast<void **>(&app)));
  if (ok) ok = Session(app, argv[1], argv[2]);
  if (app != nullptr) app->Release();
  CoUninitialize();
  if (ok) std::printf("token_com.exe: done\n");
  return ok ? 0 : 1;
}
