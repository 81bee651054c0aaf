// A control's method table: one constant row per method, in DISPID order,
// holding its DISPID, name, help string, parameters (types and directions,
// as the type library declares them) and the plain function it calls.
//
//   constexpr component::MethodRow kMethods[] = {
//       KR460_METHOD(KR460App, 4, VerifyPIN,
//                    In(kULong, "dwFlags"), In(kBstr, "pbPIN"), Ret(kLong, "lRet")),
//   };
//
// KR460_METHOD names the plain function by pasting the module's prefix to
// the method's name (KR460App_VerifyPIN), so the row's name and the
// function's cannot differ; the help string is KR460App_HELP_VerifyPIN,
// which the build makes from the control's method texts (methods.txt,
// cmake/kr460MethodHelp.cmake) into the module's method_help.h. The
// row is made at compile time, and a row whose parameters are not the
// function's (count, order, types, directions) does not compile.
//
// Everything else follows from the rows: the type information that hosts
// read (MethodInfos), the dispatch form's Invoke (the row's call), and the
// hosts' marshalling, which reads that type information.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "component/method_thunk.h"
#include "component/param_types.h"

namespace kr460::component {

inline constexpr uint32_t kMaxParams = 8;

struct MethodRow {
  int32_t dispid;
  const char *name;
  const char *help;
  uint32_t param_count;  // including the [out,retval] parameter, which is last
  KRParamInfo params[kMaxParams];
  MethodThunk call;  // the plain function, through the dispatch form
};

namespace row {
// Called only when a row is wrong, which stops the compilation there: a
// consteval function cannot call it.
void ParametersDifferFromTheFunction();
void TooManyParameters();
}  // namespace row

template <auto Fn>
consteval MethodRow Method(int32_t dispid, const char *name, const char *help,
                           std::initializer_list<KRParamInfo> params) {
  MethodRow r{dispid, name, help, 0, {}, &Thunk<Fn>};
  if (params.size() > kMaxParams) row::TooManyParameters();
  for (const KRParamInfo &p : params) r.params[r.param_count++] = p;
  if (!RowAgreesWithFunction<Fn>(r.params, r.param_count)) row::ParametersDifferFromTheFunction();
  return r;
}

#define KR460_METHOD(prefix, dispid, name, ...) \
  ::kr460::component::Method<&prefix##_##name>(dispid, #name, prefix##_HELP_##name, {__VA_ARGS__})

// The type information of the rows, as KRTypeInfo hands it out.
template <size_t N>
constexpr std::array<KRMethodInfo, N> MethodInfos(const MethodRow (&rows)[N]) {
  std::array<KRMethodInfo, N> out{};
  for (size_t i = 0; i < N; ++i)
    out[i] = {rows[i].dispid, rows[i].name, rows[i].help, rows[i].param_count, rows[i].params};
  return out;
}

// DISPIDs 1, 2, ... in row order: the interface's slot order.
template <size_t N>
constexpr bool InDispidOrder(const MethodRow (&rows)[N]) {
  for (size_t i = 0; i < N; ++i)
    if (rows[i].dispid != static_cast<int32_t>(i + 1)) return false;
  return true;
}

// The row of a DISPID, or of a name (ASCII case ignored); nullptr for none.
const MethodRow *FindRow(std::span<const MethodRow> rows, int32_t dispid);
const MethodRow *FindRow(std::span<const MethodRow> rows, const char *name);

}  // namespace kr460::component
