/* The four entry points that every KR460 control module exports
 * (libkr460app.so.1, libkr460issuer.so.1), as automation.h describes them.
 * Included by kr460app.h and keyissuer.h; a program that links both modules
 * reaches one module's entry points through that module's handle (dlsym).
 */
#ifndef KR460_MODULE_ENTRY_H
#define KR460_MODULE_ENTRY_H

#include "kr460/automation.h"

#ifdef __cplusplus
extern "C" {
#endif

/* On Windows the system's headers (objbase.h) declare them, as COM has them. */
#if !defined(_WIN32)
KR460_EXPORT HRESULT DllGetClassObject(const GUID *clsid, const GUID *iid, void **out);
KR460_EXPORT HRESULT DllCanUnloadNow(void);
KR460_EXPORT HRESULT DllRegisterServer(void);
KR460_EXPORT HRESULT DllUnregisterServer(void);
#endif

#ifdef __cplusplus
}
#endif

#endif /* KR460_MODULE_ENTRY_H */
