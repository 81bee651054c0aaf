/* The initialization control KeyIssuer (libkr460issuer.so.1): plain C
 * interface.
 *
 * Identity (KEYISSUER_* below): coclass KR460 ("KR460 Class"), its CLSID
 * and ProgIDs, interface IKR460, type library KEYISSUERLib 1.0, the module
 * version, threading model Apartment. DllGetClassObject answers this CLSID
 * only (CLASS_E_CLASSNOTAVAILABLE for any other, the application control's
 * included).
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

/* ---- identity -------------------------------------------------------- */

/* The class's identity, written only here: the module's type information,
 * its registration, the Windows build (type library, version resource) and
 * the hosts take it from these lines. */
#define KEYISSUER_PROJECT                    "KeyIssuer"
#define KEYISSUER_PROGID                     KEYISSUER_PROJECT ".KR460.1"
#define KEYISSUER_VERSION_INDEPENDENT_PROGID KEYISSUER_PROJECT ".KR460"
#define KEYISSUER_CLSID_TEXT                 "{FDE438C5-7862-406B-892F-4D2D7F4A1C80}"
#define KEYISSUER_IID_TEXT                   "{56C071CE-8F55-4525-A9D0-CBD3B7537AB3}"
#define KEYISSUER_LIBID_TEXT                 "{5DD5E228-67E6-4D2A-96FE-9587C9AF3015}"
#define KEYISSUER_TYPELIB_NAME               "KEYISSUERLib"
#define KEYISSUER_MODULE_VERSION             "1.0.0.1"

/* The CLSID for DllGetClassObject (the module's build checks that it is
 * KEYISSUER_CLSID_TEXT). */
/* clang-format off */
#define KEYISSUER_CLSID_INIT \
  {0xFDE438C5u, 0x7862u, 0x406Bu, {0x89, 0x2F, 0x4D, 0x2D, 0x7F, 0x4A, 0x1C, 0x80}}
/* clang-format on */
static const GUID KEYISSUER_CLSID = KEYISSUER_CLSID_INIT;

/* The status codes of InitKR460 and ResetPIN (lRetval); a failing load
 * passes on KRLoadFile's own result (-13 or -6). */
enum KeyIssuerStatus {
  KEYISSUER_STATUS_DONE = 0,
  KEYISSUER_STATUS_SCAN_FAILED = -1,
  KEYISSUER_STATUS_OPEN_FAILED = -3, /* the open, or selecting the root */
  KEYISSUER_STATUS_PIN_MISSING = -4, /* null, or not convertible */
  KEYISSUER_STATUS_PIN_REFUSED = -5,
  KEYISSUER_STATUS_LOAD_WRITE = -6,  /* writing an issuing file */
  KEYISSUER_STATUS_PIN_LENGTH = -11, /* not 24 bytes */
  KEYISSUER_STATUS_NOT_ONE_TOKEN = -12,
  KEYISSUER_STATUS_LOAD_OPEN = -13, /* an issuing file missing or empty */
  KEYISSUER_STATUS_ERASE_FAILED = -15,
  KEYISSUER_STATUS_ROOT_FAILED = -16,
  KEYISSUER_STATUS_FOLDER_UNUSABLE = -17 /* the module's path unreadable or too long */
};

/* ---- the class ------------------------------------------------------- */

/* The class's identity values and method table; a new control object with
 * one reference (E_OUTOFMEMORY, E_POINTER); dropping one reference (the
 * object is gone at zero, NULL is fine). */
KR460_EXPORT const KRTypeInfo *KeyIssuer_TypeInfo(void);
KR460_EXPORT HRESULT KeyIssuer_Create(KRObject **out);
KR460_EXPORT void KeyIssuer_Release(KRObject *obj);

/* The token library's result behind the object's last method call, and its
 * message text (UTF-8, static; text may be NULL): 0 ("操作成功") when that
 * call was done; else the code of the failing library call, or for a
 * refusal of the control's own the library's code of the same meaning
 * (0xF0000019 no token open, 0xF0000002 an argument out of range,
 * 0xF0000006 / 0xF0000007 the developer / user PIN not verified), or 0 when
 * it has none. It tells apart what one status cannot: VerifyPIN's -5 with
 * 0xF0000018 is a locked PIN, with 0xF0000CCn a wrong one (n tries left),
 * with 0xFFFFFFFF, 0xF0000003 or 0xF0000001 a token gone.
 * The statuses and HRESULTs of the methods are not changed by it. Other
 * objects' calls do not change it. E_POINTER for a null code or an object
 * that is not this module's. */
KR460_EXPORT HRESULT KeyIssuer_GetLastResult(KRObject *obj, uint32_t *code, const char **text);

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
