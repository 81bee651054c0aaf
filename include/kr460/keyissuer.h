/* The initialization control KeyIssuer (libkr460issuer.so.1): plain C
 * interface.
 *
 * Identity: coclass KR460 ("KR460 Class"), CLSID
 * {FDE438C5-7862-406B-892F-4D2D7F4A1C80}, ProgIDs "KeyIssuer.KR460.1" and
 * "KeyIssuer.KR460", interface IKR460 {56C071CE-8F55-4525-A9D0-CBD3B7537AB3},
 * type library KEYISSUERLib {5DD5E228-67E6-4D2A-96FE-9587C9AF3015} 1.0,
 * module version 1.0.0.1, threading model Apartment. DllGetClassObject
 * answers this CLSID only (CLASS_E_CLASSNOTAVAILABLE for any other, the
 * application control's included).
 *
 * Get an object through the entry points (automation.h) or with
 * KeyIssuer_Create, then call the two methods below or Invoke them by DISPID
 * (1 InitKR460, 2 ResetPIN). Both take the developer PIN as UTF-8 text (NULL
 * is the null string), converted to the `codepage` setting (default: the
 * calling thread's locale codeset); it must come to exactly 24 bytes there.
 * Both return S_OK with *lRetval 0 when done, S_FALSE with a negative code
 * otherwise; a null object or lRetval gives E_POINTER.
 *
 * Every call needs exactly one token present; it opens it, selects the root,
 * verifies the developer PIN and closes the token before it returns.
 *
 * InitKR460 loads the eight issuing files, looked for only in the folder
 * that holds this module (not the program's folder nor the current
 * directory), in this order: 0001.bin 0003.bin 0004.bin 0005.bin 0006.bin
 * A082.bin (programs, kind 0), 1006.dat 20AA.dat (data files, kind 1), each
 * under its four-digit identifier. It only adds files; the first failing load
 * ends it and what was loaded stays. ResetPIN erases the token's file system
 * and creates an empty root directory 3F00.
 *
 * Codes: -1 the token scan failed; -12 not exactly one token present (with
 * a message); -3 the open or the root selection failed; -4 DevPIN null or
 * not convertible; -11 DevPIN not 24 bytes (with a message); -5 the token
 * refused the PIN; -17 the module's own path cannot be read, or it or an
 * issuing file's path does not fit in 260 bytes; -13 an issuing file is
 * missing or empty; -6 writing an issuing file failed; -15 the erase failed;
 * -16 creating the new root failed.
 *
 * The only texts shown are the two messages, as UTF-8:
 *   "检测到多支KR460，初始化时要求电脑上只能插1支KR460" (-12)
 *   "开发商密码输入长度不合法，请检查" (-11)
 * They go to the callback registered with KeyIssuer_SetMessageCallback, and
 * the method goes on only when it returns; with none registered they are
 * written to standard error. Nothing else is shown or logged, and the PIN is
 * never kept: its converted bytes are wiped before the method returns.
 *
 * All objects of one loaded module share its one token record; calls are
 * serialised by the module's lock, held through the callbacks (which may call
 * into the module again on the same thread).
 */
#ifndef KR460_KEYISSUER_H
#define KR460_KEYISSUER_H

#include <stdint.h>

#include "kr460/automation.h"
#include "kr460/module_entry.h" /* the entry points */

#ifdef __cplusplus
extern "C" {
#endif

/* The class's identity values and method table; a new control object with
 * one reference (E_OUTOFMEMORY, E_POINTER); dropping one reference (the
 * object is gone at zero, NULL is fine). */
KR460_EXPORT const KRTypeInfo *KeyIssuer_TypeInfo(void);
KR460_EXPORT HRESULT KeyIssuer_Create(KRObject **out);
KR460_EXPORT void KeyIssuer_Release(KRObject *obj);

/* Where the two messages go (NULL: standard error). The callback gets the
 * UTF-8 text and returns once the user has acknowledged it. */
KR460_EXPORT void KeyIssuer_SetMessageCallback(KRMessageCallback cb, void *user);
/* Told after each of InitKR460's eight loads: the identifier ("0001"), the
 * bytes loaded, the load's index (1..8) and the total (8). NULL: nobody. */
KR460_EXPORT void KeyIssuer_SetProgressCallback(KRProgressCallback cb, void *user);

/* The two methods, in DISPID order. */
KR460_EXPORT HRESULT KeyIssuer_InitKR460(KRObject *obj, const char *DevPIN,
                                         int32_t *lRetval); /* 1 */
KR460_EXPORT HRESULT KeyIssuer_ResetPIN(KRObject *obj, const char *DevPIN,
                                        int32_t *lRetval); /* 2 */

#ifdef __cplusplus
}
#endif

#endif /* KR460_KEYISSUER_H */
