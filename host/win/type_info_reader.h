// A class's method table as its type information describes it: DISPIDs,
// names, help strings, parameter names, types (named as the type library
// names them) and directions, and where each method sits in the class's
// dual interface. Restricted and hidden members are left out.
#pragma once
#include <windows.h>
#include <oaidl.h>

#include <cstdint>
#include <deque>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "kr460/automation.h"

namespace kr460::host::win {

class MethodTable {
 public:
  // Reads the table from a class's type information (an instance's
  // IDispatch::GetTypeInfo); false with a reason naming `what` when it
  // cannot be read.
  bool Read(ITypeInfo *info, const std::string &what, std::string *error);

  // In DISPID order; the rows' strings live as long as the table.
  std::span<const KRMethodInfo> methods() const { return methods_; }

  // The dual interface a call can go through directly, and each method's
  // slot in it (a byte offset; -1: none, call through IDispatch). A call
  // through the slot keeps the method's own HRESULT (S_FALSE: not done);
  // IDispatch::Invoke keeps only failures.
  bool VtableIid(IID *iid) const {
    *iid = vtable_iid_;
    return has_vtable_;
  }
  long Slot(int32_t dispid) const {
    auto it = slots_.find(dispid);
    return it == slots_.end() ? -1 : it->second;
  }

 private:
  struct Row {
    KRMethodInfo info;
    std::vector<KRParamInfo> params;
  };

  const char *Keep(std::string s) { return strings_.emplace_back(std::move(s)).c_str(); }
  void AddMethod(ITypeInfo *info, const FUNCDESC *f);

  std::deque<std::string> strings_;
  std::vector<Row> rows_;
  std::vector<KRMethodInfo> methods_;
  IID vtable_iid_{};
  bool has_vtable_ = false;
  std::map<int32_t, long> slots_;
};

}  // namespace kr460::host::win
