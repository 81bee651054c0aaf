/* The application control KR460App (libkr460app.so.1): plain C interface.
 *
 * Identity (KR460APP_* below): coclass KR460 ("KR460 Class"), its CLSID and
 * ProgIDs, interface IKR460, type library KR460APPLib 1.0, the module
 * version, threading model Apartment.
 *
 * Get an object either through the entry points (automation.h:
 * DllGetClassObject, then the class object's CreateInstance) or with
 * KR460App_Create, which does the same. Then call the methods below, one C
 * function per method in DISPID order (1 GetSN ... 21 ExportPubKey), or
 * Invoke them by DISPID through the object's dispatch form.
 *
 * Every method takes the object, its [in] parameters and the pointer of its
 * [out,retval] result, and returns S_OK (done) or S_FALSE (not done); a null
 * object or result pointer gives E_POINTER. Status results (int32_t *lRet)
 * are always written: 0 with S_OK, a negative code with S_FALSE (Close: S_OK
 * and the library's close result). String results (char **) are written only
 * with S_OK: a new UTF-8 string that the caller frees with
 * KR460App_FreeString. Texts are UTF-8; NULL is the null string. Texts cross
 * to the token in the `codepage` setting (default: the calling thread's
 * locale codeset); lengths are byte counts in that code page.
 *
 * Status codes: KR460APP_STATUS_* below.
 *
 * All objects of one loaded module share one token state (token list,
 * current token, the two PIN marks). Calls from several threads are
 * serialised by the module's lock.
 */
#ifndef KR460_KR460APP_H
#define KR460_KR460APP_H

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
#define KR460APP_PROJECT                    "KR460App"
#define KR460APP_PROGID                     KR460APP_PROJECT ".KR460.1"
#define KR460APP_VERSION_INDEPENDENT_PROGID KR460APP_PROJECT ".KR460"
#define KR460APP_CLSID_TEXT                 "{9222986D-9A56-4324-99E0-FDAC970EE0B0}"
#define KR460APP_IID_TEXT                   "{FC91CB94-6BA4-48E9-919C-F418CC5B2D9A}"
#define KR460APP_LIBID_TEXT                 "{BA76FCA8-CC44-4678-B483-B305198CACB2}"
#define KR460APP_TYPELIB_NAME               "KR460APPLib"
#define KR460APP_MODULE_VERSION             "1.0.0.8"

/* The CLSID for DllGetClassObject (the module's build checks that it is
 * KR460APP_CLSID_TEXT). */
/* clang-format off */
#define KR460APP_CLSID_INIT \
  {0x9222986Du, 0x9A56u, 0x4324u, {0x99, 0xE0, 0xFD, 0xAC, 0x97, 0x0E, 0xE0, 0xB0}}
/* clang-format on */
static const GUID KR460APP_CLSID = KR460APP_CLSID_INIT;

/* The methods' status codes (lRet). */
enum KR460AppStatus {
  KR460APP_STATUS_DONE = 0,
  KR460APP_STATUS_DISCOVERY_ERROR = -1,
  KR460APP_STATUS_CUSTOMER_MISMATCH = -2, /* customer code missing or different */
  KR460APP_STATUS_NO_TOKEN = -3,          /* no token open / no token / open failed */
  KR460APP_STATUS_MISSING = -4,           /* text missing or no memory */
  KR460APP_STATUS_PIN_REFUSED = -5,
  KR460APP_STATUS_WRITE_FAILED = -6,        /* file write failed */
  KR460APP_STATUS_SEED_REFUSED = -7,        /* customer seed refused */
  KR460APP_STATUS_CHANGE_REFUSED = -8,      /* PIN change refused */
  KR460APP_STATUS_WRONG_LENGTH = -9,        /* wrong length or PIN type */
  KR460APP_STATUS_KEYGEN_FAILED = -10,      /* key generation failed */
  KR460APP_STATUS_DEVPIN_NOT_VERIFIED = -11 /* developer PIN not verified */
};

/* ---- the class ------------------------------------------------------- */

/* The class's identity values and method table; a new control object with
 * one reference (E_OUTOFMEMORY, E_POINTER); dropping one reference (the
 * object is gone at zero, NULL is fine). */
KR460_EXPORT const KRTypeInfo *KR460App_TypeInfo(void);
KR460_EXPORT HRESULT KR460App_Create(KRObject **out);
KR460_EXPORT void KR460App_Release(KRObject *obj);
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
KR460_EXPORT HRESULT KR460App_GetLastResult(KRObject *obj, uint32_t *code, const char **text);

/* Frees a string result. NULL is fine. */
KR460_EXPORT void KR460App_FreeString(char *s);

/* The 21 methods, in DISPID order. */
KR460_EXPORT HRESULT KR460App_GetSN(KRObject *obj, char **pVal);      /* 1 */
KR460_EXPORT HRESULT KR460App_Enum(KRObject *obj, uint32_t *dwCount); /* 2 */
KR460_EXPORT HRESULT KR460App_Open(KRObject *obj, int32_t *lRet);     /* 3 */
KR460_EXPORT HRESULT KR460App_VerifyPIN(KRObject *obj, uint32_t dwFlags, const char *pbPIN,
                                        int32_t *lRet); /* 4 */
KR460_EXPORT HRESULT KR460App_Write(KRObject *obj, uint32_t dwOffset, uint32_t dwLen,
                                    const char *bstrData, int32_t *lRet); /* 5 */
KR460_EXPORT HRESULT KR460App_Read(KRObject *obj, uint16_t Offset, uint8_t bLen,
                                   char **bstrData); /* 6 */
KR460_EXPORT HRESULT KR460App_RSAEncrypt(KRObject *obj, const char *bstrInData,
                                         char **bstrOutData); /* 7 */
KR460_EXPORT HRESULT KR460App_RSADecrypt(KRObject *obj, const char *bstrInData,
                                         char **bstrOutData); /* 8 */
KR460_EXPORT HRESULT KR460App_SetTDESKey(KRObject *obj, const char *pbTDesKey,
                                         int32_t *lRet); /* 9 */
KR460_EXPORT HRESULT KR460App_TDESEncrypt(KRObject *obj, const char *bstrInData,
                                          char **bstrOutData); /* 10 */
KR460_EXPORT HRESULT KR460App_TDESDecrypt(KRObject *obj, const char *bstrInData,
                                          char **bstrOutData);             /* 11 */
KR460_EXPORT HRESULT KR460App_GetCustomerName(KRObject *obj, char **pVal); /* 12 */
KR460_EXPORT HRESULT KR460App_SetCustomerName(KRObject *obj, const char *pCustomerSeed,
                                              int32_t *lRet); /* 13 */
KR460_EXPORT HRESULT KR460App_ChangPIN(KRObject *obj, uint32_t dwPinType, const char *pbOldPin,
                                       const char *pbNewPin, uint8_t byPinTryCount,
                                       int32_t *lRet);                 /* 14 */
KR460_EXPORT HRESULT KR460App_GenRSAKey(KRObject *obj, int32_t *lRet); /* 15 */
KR460_EXPORT HRESULT KR460App_ReadData(KRObject *obj, int32_t lOffset, int32_t lLen,
                                       char **pOutData);           /* 16 */
KR460_EXPORT HRESULT KR460App_Close(KRObject *obj, int32_t *lRet); /* 17 */
/* VARIANT result: a string as above (type VT_BSTR through Invoke). */
KR460_EXPORT HRESULT KR460App_ReadData2(KRObject *obj, uint16_t Offset, uint8_t bLen,
                                        char **pBuffer); /* 18 */
KR460_EXPORT HRESULT KR460App_OpenDevice(KRObject *obj, uint8_t bIndex, const char *pCustomer,
                                         int32_t *lRet); /* 19 */
KR460_EXPORT HRESULT KR460App_Sign(KRObject *obj, const char *inData, int32_t lLen,
                                   char **pOutData); /* 20 */
/* VARIANT result: a string as above (type VT_BSTR through Invoke). */
KR460_EXPORT HRESULT KR460App_ExportPubKey(KRObject *obj, const char *pbUserPIN,
                                           char **pBuffer); /* 21 */

#ifdef __cplusplus
}
#endif

#endif /* KR460_KR460APP_H */
