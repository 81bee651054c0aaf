// The application control's COM form: its dual interface's vtable, made from
// the method table, and a call that the site lock refuses gives -3, as
// when no token is open.
#include "appcontrol/call.h"
#include "appcontrol/methods.h"
#include "component/win/com_module.h"

const kr460::component::win::ComModule kr460::component::win::kThisComModule = {
    kr460::component::win::kDualVtbl<kr460::app::kMethods>.data(), kr460::app::kNoToken};
