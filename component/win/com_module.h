// What a control module's COM form defines besides its method table: the
// vtable of its dual interface (dual_interface.h, from the rows) and what a
// method gives when the site lock refuses the call.
//
//   const component::win::ComModule component::win::kThisComModule = {
//       component::win::kDualVtbl<kMethods>.data(), app::kNoToken};
#pragma once
#include <cstdint>

#include "component/win/dual_interface.h"

namespace kr460::component::win {

struct ComModule {
  const DualSlot *dual_vtbl;
  // The status a refused status method gives (with S_FALSE), as when no
  // token is open; a refused Enum counts 0 and a refused string method
  // leaves its result unwritten.
  int32_t refused_status;
};

// Defined by the module being built.
extern const ComModule kThisComModule;

}  // namespace kr460::component::win
