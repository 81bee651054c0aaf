// win_message_probe: the Windows side of the message box tests.
//
//   win_message_probe call DLL METHOD PIN OUT
//     creates the control of DLL through its own DllGetClassObject (no
//     registration needed), calls METHOD (InitKR460 or ResetPIN) with PIN
//     through IDispatch, and writes to OUT (UTF-8) "status N" and one
//     "debug TEXT" line for every debugger output string the call made
//     (caught in this process as the debugger would see it).
//   win_message_probe box-text TITLE OUT
//     writes the text of the message box titled TITLE (its static text) to
//     OUT (UTF-8); exit 1 when there is no such window.
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::vector<std::wstring> g_debug_output;

// OutputDebugString raises these for a debugger to read; a handler of the
// process's own sees them first and lets them go on.
constexpr DWORD kPrintWide = 0x4001000A;  // DBG_PRINTEXCEPTION_WIDE_C
constexpr DWORD kPrintAnsi = 0x40010006;  // DBG_PRINTEXCEPTION_C

LONG CALLBACK CatchDebugOutput(EXCEPTION_POINTERS *e) {
  const EXCEPTION_RECORD *r = e->ExceptionRecord;
  if (r->ExceptionCode == kPrintWide && r->NumberParameters >= 2) {
    g_debug_output.emplace_back(reinterpret_cast<const wchar_t *>(r->ExceptionInformation[1]));
  } else if (r->ExceptionCode == kPrintAnsi && r->NumberParameters >= 2) {
    const char *text = reinterpret_cast<const char *>(r->ExceptionInformation[1]);
    wchar_t wide[1024] = {};
    MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 1023);
    g_debug_output.emplace_back(wide);
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

std::string Utf8(const std::wstring &w) {
  std::string out(w.size() * 4 + 1, '\0');
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), out.data(),
                                    static_cast<int>(out.size()), nullptr, nullptr);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// A text without its line ends (the debugger output ends in CR LF).
std::wstring Trimmed(std::wstring s) {
  while (!s.empty() && (s.back() == L'\n' || s.back() == L'\r')) s.pop_back();
  return s;
}

int Call(const wchar_t *dll, const wchar_t *method, const wchar_t *pin, FILE *out) {
  AddVectoredExceptionHandler(1, &CatchDebugOutput);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  HMODULE module = LoadLibraryW(dll);
  using GetClassObject = HRESULT(STDAPICALLTYPE *)(REFCLSID, REFIID, void **);
  auto get_class = module == nullptr
                       ? nullptr
                       : reinterpret_cast<GetClassObject>(reinterpret_cast<void (*)()>(
                             GetProcAddress(module, "DllGetClassObject")));
  // KeyIssuer's CLSID.
  const CLSID clsid = {
      0xFDE438C5, 0x7862, 0x406B, {0x89, 0x2F, 0x4D, 0x2D, 0x7F, 0x4A, 0x1C, 0x80}};
  IClassFactory *factory = nullptr;
  IDispatch *object = nullptr;
  if (get_class == nullptr ||
      FAILED(get_class(clsid, IID_IClassFactory, reinterpret_cast<void **>(&factory))) ||
      FAILED(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void **>(&object)))) {
    std::fprintf(out, "error cannot create the control\n");
    return 1;
  }
  DISPID id = 0;
  LPOLESTR name = const_cast<LPOLESTR>(method);
  VARIANT arg, result;
  VariantInit(&arg);
  VariantInit(&result);
  V_VT(&arg) = VT_BSTR;
  V_BSTR(&arg) = SysAllocString(pin);
  DISPPARAMS params = {&arg, nullptr, 1, 0};
  HRESULT hr = object->GetIDsOfNames(IID_NULL, &name, 1, 0, &id);
  if (SUCCEEDED(hr))
    hr = object->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
  if (FAILED(hr) || V_VT(&result) != VT_I4) {
    std::fprintf(out, "error 0x%08lX\n", static_cast<unsigned long>(hr));
    return 1;
  }
  std::fprintf(out, "status %ld\n", V_I4(&result));
  for (const std::wstring &text : g_debug_output)
    std::fprintf(out, "debug %s\n", Utf8(Trimmed(text)).c_str());
  VariantClear(&arg);
  object->Release();
  factory->Release();
  return 0;
}

BOOL CALLBACK LongestText(HWND child, LPARAM found) {
  wchar_t cls[32] = {}, text[1024] = {};
  GetClassNameW(child, cls, 32);
  GetWindowTextW(child, text, 1024);
  auto *best = reinterpret_cast<std::wstring *>(found);
  if (_wcsicmp(cls, L"Static") == 0 && std::wcslen(text) > best->size()) *best = text;
  return TRUE;
}

int BoxText(const wchar_t *title, FILE *out) {
  HWND box = FindWindowW(nullptr, title);
  if (box == nullptr) return 1;
  std::wstring text;
  EnumChildWindows(box, &LongestText, reinterpret_cast<LPARAM>(&text));
  std::fprintf(out, "%s\n", Utf8(text).c_str());
  return text.empty() ? 1 : 0;
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
  const bool call = argc == 6 && std::wcscmp(argv[1], L"call") == 0;
  const bool box = argc == 4 && std::wcscmp(argv[1], L"box-text") == 0;
  if (!call && !box) {
    std::fprintf(stderr, "usage: win_message_probe call DLL METHOD PIN OUT | box-text TITLE OUT\n");
    return 2;
  }
  FILE *out = _wfopen(argv[argc - 1], L"wb");
  if (out == nullptr) return 2;
  const int rc = call ? Call(argv[2], argv[3], argv[4], out) : BoxText(argv[2], out);
  std::fclose(out);
  return rc;
}
