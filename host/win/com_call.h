// A call of a COM object's method with the host's values: the [in] values
// become VARIANTs of the parameters' types, the call goes to the method's
// slot of the dual interface (DispCallFunc), which keeps the method's own
// S_FALSE ("not done"), or, for a class with a plain dispinterface, through
// IDispatch::Invoke by DISPID; the result comes back as a value, and every
// text that crossed is wiped and freed.
#pragma once
#include <windows.h>
#include <oaidl.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "host/control.h"
#include "host/win/type_info_reader.h"
#include "platform/win/com_ptr.h"

namespace kr460::host::win {

class ComInstance : public Instance {
 public:
  // Takes disp and vtable (the dual interface, or empty); the table
  // outlives the instance.
  ComInstance(platform::ComPtr<IDispatch> disp, platform::ComPtr<IUnknown> vtable,
              const MethodTable *table)
      : disp_(std::move(disp)), vtable_(std::move(vtable)), table_(table) {}
  ComInstance(const ComInstance &) = delete;
  ComInstance &operator=(const ComInstance &) = delete;

  int32_t Invoke(const KRMethodInfo &method, const std::vector<Value> &args,
                 Value *retval) override;
  // From the thread's error information, which the controls set after a
  // call that was not done ("0xF0000018: text").
  bool LastResult(uint32_t *code, std::string *text) override;

 private:
  HRESULT CallSlot(const KRMethodInfo &method, long slot, std::vector<VARIANTARG> *in,
                   Value *retval);
  HRESULT CallDispatch(const KRMethodInfo &method, std::vector<VARIANTARG> *in, Value *retval);

  // vtable_ goes first, then disp_.
  platform::ComPtr<IDispatch> disp_;
  platform::ComPtr<IUnknown> vtable_;
  const MethodTable *table_;
};

}  // namespace kr460::host::win
