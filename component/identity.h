// A control module's identity. Both controls are the same class of the same
// framework: class CKR460, coclass KR460 ("KR460 Class"), interface IKR460
// ("IKR460 Interface"), apartment-threaded, type library 1.0 with locale 0.
// What differs is the project name, from which the ProgIDs, the type
// library's help string and the module description follow as the framework
// forms them, and the module version, type library name and GUIDs:
//
//   constexpr char kProject[] = KR460APP_PROJECT;  // "KR460App"
//   constexpr KRTypeInfo kTypeInfo = component::ControlTypeInfo<kProject, kMethods>(
//       KR460APP_MODULE_VERSION, KR460APP_TYPELIB_NAME, KR460APP_CLSID_TEXT,
//       KR460APP_IID_TEXT, KR460APP_LIBID_TEXT);
//
// gives "KR460App.KR460.1", "KR460App.KR460", "KR460App 1.0 Type Library"
// and "KR460App Module", with the CLSID, IID and LIBID in their registry
// form and the type information of the method table kMethods
// (method_table.h), whose rows must come in DISPID order. The values are
// the module's public header's (kr460app.h), its one place; IdentityAgrees
// checks at compile time that the header's GUID and ProgIDs are these.
#pragma once
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "component/guid.h"
#include "component/method_table.h"
#include "kr460/automation.h"

namespace kr460::component {

namespace names {

consteval size_t Length(const char *s) {
  size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

// The two texts one after the other, as constant data of the module.
template <const char *A, const char *B>
inline constexpr auto kJoined = [] {
  std::array<char, Length(A) + Length(B) + 1> out{};
  size_t n = 0;
  for (const char *p = A; *p != '\0'; ++p) out[n++] = *p;
  for (const char *p = B; *p != '\0'; ++p) out[n++] = *p;
  return out;
}();

inline constexpr char kProgIdTail[] = ".KR460.1";
inline constexpr char kVersionIndependentTail[] = ".KR460";
inline constexpr char kTypeLibraryTail[] = " 1.0 Type Library";
inline constexpr char kModuleTail[] = " Module";

}  // namespace names

// The type information of a method table, as constant data of the module.
template <const auto &Rows>
inline constexpr auto kMethodInfoOf = MethodInfos(Rows);

template <const char *Project, const auto &Rows>
consteval KRTypeInfo ControlTypeInfo(const char *module_version, const char *typelib_name,
                                     std::string_view clsid, std::string_view iid,
                                     std::string_view libid) {
  static_assert(InDispidOrder(Rows), "the rows come in DISPID order 1, 2, ...");
  constexpr std::span<const KRMethodInfo> methods = kMethodInfoOf<Rows>;
  return {
      "CKR460",
      "KR460",
      "KR460 Class",
      GuidOf(clsid),
      names::kJoined<Project, names::kProgIdTail>.data(),
      names::kJoined<Project, names::kVersionIndependentTail>.data(),
      "Apartment",
      "IKR460",
      "IKR460 Interface",
      GuidOf(iid),
      typelib_name,
      names::kJoined<Project, names::kTypeLibraryTail>.data(),
      GuidOf(libid),
      1,
      0,
      0,
      Project,
      module_version,
      names::kJoined<Project, names::kModuleTail>.data(),
      static_cast<uint32_t>(methods.size()),
      methods.data(),
  };
}

namespace names {
constexpr bool SameText(const char *a, const char *b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}
}  // namespace names

// True when the header's CLSID (its GUID form) and ProgIDs are those of the
// type information.
constexpr bool IdentityAgrees(const KRTypeInfo &info, const GUID &clsid, const char *progid,
                              const char *version_independent_progid) {
  bool same = info.clsid.Data1 == clsid.Data1 && info.clsid.Data2 == clsid.Data2 &&
              info.clsid.Data3 == clsid.Data3;
  for (size_t i = 0; i < 8; ++i) same = same && info.clsid.Data4[i] == clsid.Data4[i];
  return same && names::SameText(info.progid, progid) &&
         names::SameText(info.version_independent_progid, version_independent_progid);
}

}  // namespace kr460::component
