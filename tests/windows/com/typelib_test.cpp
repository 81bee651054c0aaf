// The registered type library, the version resource and the other
// resources of one control DLL against the module's own method table and
// identity (KRTypeInfo, made from the rows of methods.h): every method's
// DISPID, name, help string, vtable slot, parameter names, types and
// directions, and the library's, interface's and coclass's names, GUIDs,
// version and help strings. Built once per control: windows_typelib_app_test
// links KR460App's method code, windows_typelib_issuer_test KeyIssuer's.
// And that identity against the module's public header. With
// KR460_TLB_FILE set (windows_typelib_*_file), the same checks read the
// stand-alone .tlb file that the installers ship, loaded by its path with
// LoadTypeLibEx(REGKIND_NONE) and so registering nothing.
#include "tests/windows/com/com_support.h"
// com_support.h first: it brings Winsock before windows.h.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kr460/automation.h"
#if defined(KR460_TYPELIB_APP)
#include "kr460/kr460app.h"
#define KR460_TYPE_INFO KR460App_TypeInfo
#define KR460_CONTROL   AppControl
#define KR460_FILE_NAME L"KR460App.dll"
#define KR460_ID(name)  KR460APP_##name
#else
#include "kr460/keyissuer.h"
#define KR460_TYPE_INFO KeyIssuer_TypeInfo
#define KR460_CONTROL   IssuerControl
#define KR460_FILE_NAME L"KeyIssuer.DLL"
#define KR460_ID(name)  KEYISSUER_##name
#endif

namespace kr460::testing {
namespace {

// Widens byte by byte without a code page, which holds for ASCII text; s must not be null.
std::wstring Wide(const char *s) { return std::wstring(s, s + std::char_traits<char>::length(s)); }

class TypeLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    info_ = KR460_TYPE_INFO();
    if (const wchar_t *file = _wgetenv(L"KR460_TLB_FILE"); file != nullptr && *file != L'\0') {
      ASSERT_EQ(LoadTypeLibEx(file, REGKIND_NONE, library_.out()), S_OK) << "no type library file";
      return;
    }
    ASSERT_EQ(LoadRegTypeLib(info_->libid, info_->typelib_major, info_->typelib_minor,
                             info_->typelib_lcid, library_.out()),
              S_OK)
        << "is the type library registered?";
  }
  // Name and help string of a type information or of one of its members.
  std::pair<std::wstring, std::wstring> Documentation(ITypeInfo *t, MEMBERID id) {
    Bstr name, help;
    EXPECT_EQ(t->GetDocumentation(id, name.out(), help.out(), nullptr, nullptr), S_OK);
    return {name.text(), help.text()};
  }
  Apartment apartment_;
  const KRTypeInfo *info_ = nullptr;
  Com<ITypeLib> library_;
};

std::wstring GuidText(const GUID &g) {
  wchar_t text[40] = {};
  return StringFromGUID2(g, text, 40) > 0 ? text : L"";
}

// The module's identity is its public header's, from which the build also
// made the type library and the resources that the tests below compare.
TEST_F(TypeLibrary, TheModulesIdentityIsTheHeaders) {
  EXPECT_STREQ(info_->project_name, KR460_ID(PROJECT));
  EXPECT_STREQ(info_->progid, KR460_ID(PROGID));
  EXPECT_STREQ(info_->version_independent_progid, KR460_ID(VERSION_INDEPENDENT_PROGID));
  EXPECT_EQ(GuidText(info_->clsid), Wide(KR460_ID(CLSID_TEXT)));
  EXPECT_TRUE(IsEqualGUID(info_->clsid, KR460_ID(CLSID)));
  EXPECT_EQ(GuidText(info_->iid), Wide(KR460_ID(IID_TEXT)));
  EXPECT_EQ(GuidText(info_->libid), Wide(KR460_ID(LIBID_TEXT)));
  EXPECT_STREQ(info_->typelib_name, KR460_ID(TYPELIB_NAME));
  EXPECT_STREQ(info_->module_version, KR460_ID(MODULE_VERSION));
}

TEST_F(TypeLibrary, LibraryCoclassAndInterfaceAreTheModules) {
  TLIBATTR *lib = nullptr;
  ASSERT_EQ(library_->GetLibAttr(&lib), S_OK);
  EXPECT_TRUE(IsEqualGUID(lib->guid, info_->libid));
  EXPECT_EQ(lib->wMajorVerNum, info_->typelib_major);
  EXPECT_EQ(lib->wMinorVerNum, info_->typelib_minor);
  EXPECT_EQ(lib->lcid, info_->typelib_lcid);
#if defined(_WIN64)
  EXPECT_EQ(lib->syskind, SYS_WIN64);
#else
  EXPECT_EQ(lib->syskind, SYS_WIN32);  // 4-byte slots, filed under the win32 key
#endif
  library_->ReleaseTLibAttr(lib);
  Bstr name, help;
  ASSERT_EQ(library_->GetDocumentation(-1, name.out(), help.out(), nullptr, nullptr), S_OK);
  EXPECT_EQ(name.text(), Wide(info_->typelib_name));
  EXPECT_EQ(help.text(), Wide(info_->typelib_help));

  Com<ITypeInfo> coclass;
  ASSERT_EQ(library_->GetTypeInfoOfGuid(info_->clsid, coclass.out()), S_OK);
  EXPECT_EQ(Documentation(coclass.get(), MEMBERID_NIL),
            std::make_pair(Wide(info_->coclass_name), Wide(info_->coclass_help)));
  TYPEATTR *attr = nullptr;
  ASSERT_EQ(coclass->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->typekind, TKIND_COCLASS);
  EXPECT_EQ(attr->cImplTypes, 1);
  coclass->ReleaseTypeAttr(attr);
  INT flags = 0;
  ASSERT_EQ(coclass->GetImplTypeFlags(0, &flags), S_OK);
  EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT);
  HREFTYPE ref = 0;
  Com<ITypeInfo> implemented;
  ASSERT_EQ(coclass->GetRefTypeOfImplType(0, &ref), S_OK);
  ASSERT_EQ(coclass->GetRefTypeInfo(ref, implemented.out()), S_OK);
  ASSERT_EQ(implemented->GetTypeAttr(&attr), S_OK);
  EXPECT_TRUE(IsEqualGUID(attr->guid, info_->iid));
  implemented->ReleaseTypeAttr(attr);

  Com<ITypeInfo> dispatch;
  ASSERT_EQ(library_->GetTypeInfoOfGuid(info_->iid, dispatch.out()), S_OK);
  EXPECT_EQ(Documentation(dispatch.get(), MEMBERID_NIL),
            std::make_pair(Wide(info_->interface_name), Wide(info_->interface_help)));
  ASSERT_EQ(dispatch->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
  EXPECT_EQ(attr->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE),
            TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE);
  dispatch->ReleaseTypeAttr(attr);
}

// The vtable form of the dual interface, method by method, against the rows.
TEST_F(TypeLibrary, EveryMethodIsItsRow) {
  Com<ITypeInfo> dispatch, vtable;
  ASSERT_EQ(library_->GetTypeInfoOfGuid(info_->iid, dispatch.out()), S_OK);
  HREFTYPE ref = 0;
  // On a dual interface, index -1 gives the matching vtable form, where the HRESULT and the retval
  // parameter are spelled out.
  ASSERT_EQ(dispatch->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref), S_OK);
  ASSERT_EQ(dispatch->GetRefTypeInfo(ref, vtable.out()), S_OK);
  TYPEATTR *attr = nullptr;
  ASSERT_EQ(vtable->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->typekind, TKIND_INTERFACE);
  EXPECT_EQ(attr->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION),
            TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION);
  // ASSERT, because the loop below uses one index for both the library's functions and the rows.
  ASSERT_EQ(attr->cFuncs, static_cast<WORD>(info_->method_count));
  // IUnknown's three entries and IDispatch's four come first.
  EXPECT_EQ(attr->cbSizeVft, (7 + info_->method_count) * sizeof(void *));
  vtable->ReleaseTypeAttr(attr);
  // Pairs by position, so the rows must stand in vtable order; a swapped pair fails even if both
  // methods exist.
  for (uint32_t i = 0; i < info_->method_count; ++i) {
    const KRMethodInfo &row = info_->methods[i];
    SCOPED_TRACE(row.name);
    FUNCDESC *f = nullptr;
    ASSERT_EQ(vtable->GetFuncDesc(i, &f), S_OK);
    EXPECT_EQ(f->memid, row.dispid);
    // With 8-byte pointers, the first method (i = 0) lies at 7 * 8 = 56 and the fourth (i = 3) at
    // 10 * 8 = 80.
    EXPECT_EQ(f->oVft, static_cast<SHORT>((7 + i) * sizeof(void *)));
    EXPECT_EQ(f->funckind, FUNC_PUREVIRTUAL);
    EXPECT_EQ(f->invkind, INVOKE_FUNC);
    EXPECT_EQ(f->callconv, CC_STDCALL);
    EXPECT_EQ(f->elemdescFunc.tdesc.vt, VT_HRESULT);
    EXPECT_EQ(f->cParamsOpt, 0);
    // Must hold before the parameter loop, which reads lprgelemdescParam up to the row's count.
    ASSERT_EQ(static_cast<uint32_t>(f->cParams), row.param_count);
    EXPECT_EQ(Documentation(vtable.get(), f->memid),
              std::make_pair(Wide(row.name), Wide(row.help)));
    // Room for the method's name and nine parameters; a method with more needs a larger array and
    // a larger limit in the call.
    BSTR names[10] = {};
    UINT got = 0;
    ASSERT_EQ(vtable->GetNames(f->memid, names, 10, &got), S_OK);
    // The method's own name comes first, so a method with two parameters gives 3 names and
    // parameter p is names[p + 1].
    ASSERT_EQ(got, row.param_count + 1);
    for (uint32_t p = 0; p < row.param_count; ++p) {
      const KRParamInfo &param = row.params[p];
      SCOPED_TRACE(param.name);
      EXPECT_EQ(std::wstring(names[p + 1]), Wide(param.name));
      const ELEMDESC &e = f->lprgelemdescParam[p];
      const bool retval = (param.flags & KR_PARAM_RETVAL) != 0;
      // The whole flag word is compared, so an extra flag such as optional or a default value
      // fails.
      EXPECT_EQ(e.paramdesc.wParamFlags,
                retval ? PARAMFLAG_FOUT | PARAMFLAG_FRETVAL : PARAMFLAG_FIN);
      if (retval) {
        // The result is written through a pointer, so the row's type is one level down; lptdesc is
        // only meaningful when vt is VT_PTR.
        ASSERT_EQ(e.tdesc.vt, VT_PTR);
        EXPECT_EQ(e.tdesc.lptdesc->vt, param.vt);
      } else {
        EXPECT_EQ(e.tdesc.vt, param.vt);
      }
    }
    // GetNames allocates each string for the caller.
    for (UINT n = 0; n < got; ++n) SysFreeString(names[n]);
    // Comes after the parameter loop because e refers to memory inside f.
    vtable->ReleaseFuncDesc(f);
  }
}

// Looks in the string table for language 0409 (US English) and code page 04B0 (1200, Unicode);
// strings under another pair are not found.
std::wstring VersionString(const std::vector<BYTE> &block, const wchar_t *name) {
  void *value = nullptr;
  UINT length = 0;
  const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  // A missing entry turns into a visible mismatch instead of a null pointer.
  if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || value == nullptr)
    return L"(none)";
  // Copied, since value points into block.
  return std::wstring(static_cast<const wchar_t *>(value));
}

TEST_F(TypeLibrary, TheDllsResourcesAreTheModules) {
  const std::wstring path = RegisteredPath(KR460_CONTROL());
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.substr(path.find_last_of(L'\\') + 1), KR460_FILE_NAME);
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
  ASSERT_NE(size, 0u);
  std::vector<BYTE> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
  VS_FIXEDFILEINFO *fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void **>(&fixed), &length));
  const std::wstring version = std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
                               std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." +
                               std::to_wstring(HIWORD(fixed->dwFileVersionLS)) + L"." +
                               std::to_wstring(LOWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(version, Wide(info_->module_version));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
  EXPECT_EQ(VersionString(block, L"FileVersion"), Wide(info_->module_version));
  // The file version is the module's own; the product is the project.
  EXPECT_EQ(VersionString(block, L"ProductVersion"), Wide(KR460_VERSION));
  EXPECT_EQ(VersionString(block, L"CompanyName"), Wide(KR460_COMPANY));
  EXPECT_EQ(VersionString(block, L"LegalCopyright"), Wide(KR460_COPYRIGHT));
  EXPECT_EQ(VersionString(block, L"FileDescription"), Wide(info_->module_description));
  EXPECT_EQ(VersionString(block, L"ProductName"), Wide(info_->module_description));
  EXPECT_EQ(VersionString(block, L"InternalName"), Wide(info_->project_name));
  EXPECT_EQ(VersionString(block, L"OriginalFilename"), KR460_FILE_NAME);

  HMODULE dll = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(dll, nullptr);
  EXPECT_NE(FindResourceW(dll, MAKEINTRESOURCEW(1), L"TYPELIB"), nullptr);
  wchar_t project[64] = {};
  EXPECT_GT(LoadStringW(dll, 100, project, 64), 0);
  EXPECT_EQ(std::wstring(project), Wide(info_->project_name));
  // The toolbox bitmap that ToolboxBitmap32 names: 16 by 16, 4 bits a pixel.
  HRSRC bitmap = FindResourceW(dll, MAKEINTRESOURCEW(102), MAKEINTRESOURCEW(2));
  ASSERT_NE(bitmap, nullptr);
  const auto *header =
      static_cast<const BITMAPINFOHEADER *>(LockResource(LoadResource(dll, bitmap)));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->biWidth, 16);
  EXPECT_EQ(header->biHeight, 16);
  EXPECT_EQ(header->biBitCount, 4);
  HRSRC manifest = FindResourceW(dll, MAKEINTRESOURCEW(2), MAKEINTRESOURCEW(24));
  ASSERT_NE(manifest, nullptr);
  const std::string text(static_cast<const char *>(LockResource(LoadResource(dll, manifest))),
                         SizeofResource(dll, manifest));
  EXPECT_NE(text.find("level=\"asInvoker\" uiAccess=\"false\""), std::string::npos);
  FreeLibrary(dll);
}

}  // namespace
}  // namespace kr460::testing
