/* The plain automation interface shared by the KR460 control modules.
 *
 * A control module (libkr460app.so.1, libkr460issuer.so.1) is an in-process
 * server with four entry points:
 *
 *   HRESULT DllGetClassObject(const GUID *clsid, const GUID *iid, void **out);
 *   HRESULT DllCanUnloadNow(void);
 *   HRESULT DllRegisterServer(void);
 *   HRESULT DllUnregisterServer(void);
 *
 * DllGetClassObject hands out the module's class object (a KRClassObject,
 * asked for with IID_IClassFactory or IID_IUnknown) for the module's own
 * CLSID and CLASS_E_CLASSNOTAVAILABLE for any other. The class object is
 * static: AddRef/Release need not be balanced for it to stay valid while the
 * module is loaded. Its CreateInstance makes a control object (a KRObject
 * with one reference); LockServer(1)/LockServer(0) keep the module loaded;
 * GetTypeInfo gives the class's identity and method table.
 *
 * A KRObject is the control's dispatch form: a host that knows nothing of
 * the methods reads the method table and calls Invoke by DISPID with the
 * [in] arguments as KRValue items, in declaration order. Each module also
 * has one plain C function per method (kr460app.h), which is the same call.
 *
 * Strings: UTF-8, NUL-terminated; a NULL pointer is the null automation
 * string. A string result is a new string owned by the caller, freed with
 * the object's FreeString (or the module's own free function). Results are
 * written only when the method returns S_OK, except status results (long)
 * and Enum's count, which are always written.
 *
 * Methods never return an error HRESULT: S_OK means done, S_FALSE not done.
 * Error HRESULTs come only from the component machinery (bad DISPID, bad
 * argument types, null pointers).
 *
 * Calls into one module are serialised by one lock per module held for the
 * whole of each call; the module's token state is shared by every object.
 */
#ifndef KR460_AUTOMATION_H
#define KR460_AUTOMATION_H

#include <stdint.h>

#if defined(_WIN32)
/* On Windows HRESULT, GUID and the S_ and E_ codes are the system's own. */
#include <windef.h>
#include <winerror.h>
#include <guiddef.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A DLL's exports are those its .def file lists. */
#if defined(__GNUC__) && !defined(_WIN32)
#define KR460_EXPORT __attribute__((visibility("default")))
#else
#define KR460_EXPORT
#endif

/* ---- result values -------------------------------------------------- */

#ifndef _HRESULT_DEFINED
#define _HRESULT_DEFINED
typedef int32_t HRESULT;
#endif

#define KR_HR(x) ((HRESULT)(int32_t)(uint32_t)(x))
#ifndef S_OK
#define S_OK                      KR_HR(0x00000000u)
#define S_FALSE                   KR_HR(0x00000001u)
#define E_NOTIMPL                 KR_HR(0x80004001u)
#define E_NOINTERFACE             KR_HR(0x80004002u)
#define E_POINTER                 KR_HR(0x80004003u)
#define E_FAIL                    KR_HR(0x80004005u)
#define E_UNEXPECTED              KR_HR(0x8000FFFFu)
#define E_OUTOFMEMORY             KR_HR(0x8007000Eu)
#define E_INVALIDARG              KR_HR(0x80070057u)
#define CLASS_E_NOAGGREGATION     KR_HR(0x80040110u)
#define CLASS_E_CLASSNOTAVAILABLE KR_HR(0x80040111u)
#define SELFREG_E_CLASS           KR_HR(0x80040201u)
#define DISP_E_UNKNOWNNAME        KR_HR(0x80020006u)
#define DISP_E_MEMBERNOTFOUND     KR_HR(0x80020003u)
#define DISP_E_TYPEMISMATCH       KR_HR(0x80020005u)
#define DISP_E_BADPARAMCOUNT      KR_HR(0x8002000Eu)
#define DISP_E_OVERFLOW           KR_HR(0x8002000Au)
#endif

/* ---- identifiers ---------------------------------------------------- */

#ifndef GUID_DEFINED
#define GUID_DEFINED
typedef struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} GUID;
#endif

/* The standard interface identifiers the modules know. */
static const GUID KR_IID_IUnknown = {
    0x00000000u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
static const GUID KR_IID_IClassFactory = {
    0x00000001u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
static const GUID KR_IID_IDispatch = {
    0x00020400u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
static const GUID KR_IID_IPersistStreamInit = {
    0x7FD52380u, 0x4E07u, 0x101Bu, {0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13}};
static const GUID KR_IID_IProvideClassInfo = {
    0xB196B283u, 0xBAB4u, 0x101Au, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
static const GUID KR_IID_IObjectSafety = {
    0xCB5BDC81u, 0x93C1u, 0x11CFu, {0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64}};

/* Object safety options. */
#ifndef INTERFACESAFE_FOR_UNTRUSTED_CALLER /* objsafe.h has them on Windows */
#define INTERFACESAFE_FOR_UNTRUSTED_CALLER 0x00000001u
#define INTERFACESAFE_FOR_UNTRUSTED_DATA   0x00000002u
#endif

/* ---- the tagged value ----------------------------------------------- */

/* Value types, numbered as automation numbers them. */
typedef enum KRValueType {
  KR_VT_EMPTY = 0,    /* nothing: an unwritten result */
  KR_VT_I4 = 3,       /* long */
  KR_VT_BSTR = 8,     /* string (UTF-8; NULL is the null string) */
  KR_VT_VARIANT = 12, /* only in parameter types: a VARIANT* result */
  KR_VT_UI1 = 17,     /* unsigned char */
  KR_VT_UI2 = 18,     /* unsigned short */
  KR_VT_UI4 = 19      /* unsigned long */
} KRValueType;

typedef struct KRValue {
  uint16_t vt; /* KRValueType */
  uint16_t reserved;
  union {
    int32_t i4;
    uint32_t ui4;
    uint16_t ui2;
    uint8_t ui1;
    char *str; /* KR_VT_BSTR; an input may point to const text */
  } u;
} KRValue;

/* ---- type information ----------------------------------------------- */

#define KR_PARAM_IN     0x1u
#define KR_PARAM_OUT    0x2u
#define KR_PARAM_RETVAL 0x8u

typedef struct KRParamInfo {
  const char *name;      /* "pbPIN" */
  const char *type_name; /* as the type library writes it: "BSTR", "long*" */
  uint16_t vt;           /* KR_VT_* of the value (the pointee for results) */
  uint16_t flags;        /* KR_PARAM_IN, or KR_PARAM_OUT | KR_PARAM_RETVAL */
} KRParamInfo;

typedef struct KRMethodInfo {
  int32_t dispid;       /* 1.. in slot order */
  const char *name;     /* "GetSN" */
  const char *help;     /* "method GetSN" */
  uint32_t param_count; /* including the [out,retval] parameter, which is last */
  const KRParamInfo *params;
} KRMethodInfo;

typedef struct KRTypeInfo {
  /* the class */
  const char *class_name;   /* "CKR460" */
  const char *coclass_name; /* "KR460" */
  const char *coclass_help; /* "KR460 Class" */
  GUID clsid;
  const char *progid;                     /* "KR460App.KR460.1" */
  const char *version_independent_progid; /* "KR460App.KR460" */
  const char *threading_model;            /* "Apartment" */
  /* the interface */
  const char *interface_name; /* "IKR460" */
  const char *interface_help; /* "IKR460 Interface" */
  GUID iid;
  /* the type library */
  const char *typelib_name; /* "KR460APPLib" */
  const char *typelib_help; /* "KR460App 1.0 Type Library" */
  GUID libid;
  uint16_t typelib_major, typelib_minor;
  uint32_t typelib_lcid;
  /* the module */
  const char *project_name;       /* "KR460App" */
  const char *module_version;     /* "1.0.0.8" */
  const char *module_description; /* "KR460App Module" */
  /* the methods, in DISPID order */
  uint32_t method_count;
  const KRMethodInfo *methods;
} KRTypeInfo;

/* ---- objects -------------------------------------------------------- */

typedef struct KRObject KRObject;
typedef struct KRObjectVtbl {
  /* Answers IID_IUnknown, the control's own IID, IID_IDispatch,
   * IID_IObjectSafety and IID_IProvideClassInfo with the object itself;
   * E_NOINTERFACE (and *out = NULL) otherwise. */
  HRESULT (*QueryInterface)(KRObject *self, const GUID *iid, void **out);
  uint32_t (*AddRef)(KRObject *self);
  uint32_t (*Release)(KRObject *self);
  /* Type information of the class (static data of the module). */
  HRESULT (*GetTypeInfo)(KRObject *self, const KRTypeInfo **out);
  /* DISPID of a method name (case-insensitive); DISP_E_UNKNOWNNAME. */
  HRESULT (*GetIDOfName)(KRObject *self, const char *name, int32_t *dispid);
  /* Calls method `dispid` with its [in] arguments in declaration order.
   * Numbers may come as any of the integer types if the value fits
   * (DISP_E_OVERFLOW otherwise); strings as KR_VT_BSTR or KR_VT_EMPTY (the
   * null string). *result receives the [out,retval] value: KR_VT_I4 for
   * long, KR_VT_UI4 for unsigned long, KR_VT_BSTR for strings and VARIANTs,
   * or KR_VT_EMPTY where the method left it unwritten. Returns the method's
   * S_OK / S_FALSE, or DISP_E_MEMBERNOTFOUND, DISP_E_BADPARAMCOUNT,
   * DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW, E_POINTER. Free the result with
   * ClearValue. */
  HRESULT (*Invoke)(KRObject *self, int32_t dispid, const KRValue *args, uint32_t arg_count,
                    KRValue *result);
  /* Object safety: supported = 1 (safe for untrusted callers), enabled =
   * the instance's current options (0 for a new object). E_POINTER for a
   * null pointer; E_NOINTERFACE (both set to 0) for an interface that the
   * control does not have. */
  HRESULT (*GetInterfaceSafetyOptions)(KRObject *self, const GUID *iid, uint32_t *supported,
                                       uint32_t *enabled);
  /* E_NOINTERFACE for an interface that the control does not have; E_FAIL
   * when mask has a bit other than 1; else current := (mask & enabled) |
   * (current & ~mask). */
  HRESULT (*SetInterfaceSafetyOptions)(KRObject *self, const GUID *iid, uint32_t mask,
                                       uint32_t enabled);
  /* Frees a string result of this module (NULL is fine). */
  void (*FreeString)(char *s);
  /* Frees what a value holds and sets it to KR_VT_EMPTY. */
  void (*ClearValue)(KRValue *v);
} KRObjectVtbl;

struct KRObject {
  const KRObjectVtbl *vtbl;
};

/* ---- the class object ----------------------------------------------- */

typedef struct KRClassObject KRClassObject;
typedef struct KRClassObjectVtbl {
  HRESULT (*QueryInterface)(KRClassObject *self, const GUID *iid, void **out);
  uint32_t (*AddRef)(KRClassObject *self);
  uint32_t (*Release)(KRClassObject *self);
  /* outer must be NULL (CLASS_E_NOAGGREGATION otherwise); iid one the
   * object answers (E_NOINTERFACE otherwise). *out gets a KRObject with one
   * reference. */
  HRESULT (*CreateInstance)(KRClassObject *self, void *outer, const GUID *iid, void **out);
  /* lock nonzero: the module stays loaded (DllCanUnloadNow S_FALSE) until
   * the matching LockServer(0). */
  HRESULT (*LockServer)(KRClassObject *self, int32_t lock);
  HRESULT (*GetTypeInfo)(KRClassObject *self, const KRTypeInfo **out);
} KRClassObjectVtbl;

struct KRClassObject {
  const KRClassObjectVtbl *vtbl;
};

/* ---- host callbacks ------------------------------------------------- */

/* A message for the user (UTF-8). The call returns once the user has
 * acknowledged it; the method goes on only then. */
typedef void (*KRMessageCallback)(void *user, const char *text);

/* Progress of a multi-step operation: the on-token identifier ("0001"), the
 * bytes just loaded and the step's index (1-based) out of total. */
typedef void (*KRProgressCallback)(void *user, const char *file_id, uint32_t bytes, uint32_t index,
                                   uint32_t total);

/* ---- entry points (each module exports them) ------------------------ */

typedef HRESULT (*KRDllGetClassObjectFn)(const GUID *clsid, const GUID *iid, void **out);
typedef HRESULT (*KRDllCanUnloadNowFn)(void);
typedef HRESULT (*KRDllRegisterServerFn)(void);
typedef HRESULT (*KRDllUnregisterServerFn)(void);

#ifdef __cplusplus
}
#endif

#endif /* KR460_AUTOMATION_H */
