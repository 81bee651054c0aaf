// The initialization control's COM form: its dual interface's vtable, made
// from the method table, and a call that the site lock refuses gives -12, as
// when no token is present (without the message).
#include "component/win/com_module.h"
#include "issuer/codes.h"
#include "issuer/methods.h"

const kr460::component::win::ComModule kr460::component::win::kThisComModule = {
    kr460::component::win::kDualVtbl<kr460::issuer::kMethods>.data(), kr460::issuer::kNotOneToken};
