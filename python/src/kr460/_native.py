"""The plain C interface of the control modules, through ctypes.

Only what the package needs is declared here: the tagged value, the type
information, the object's function table, the host callbacks and the few
named entry points (<Project>_TypeInfo, _Create, _SetMessageCallback,
_SetProgressCallback). Everything about the methods themselves is read from
the type information at run time.
"""

from __future__ import annotations

import ctypes
import os
import threading
from ctypes import (CFUNCTYPE, POINTER, Structure, Union, c_char_p, c_int32,
                    c_uint8, c_uint16, c_uint32, c_void_p)
from typing import Dict, Optional

from . import _trust

# HRESULTs (as signed 32-bit numbers).
S_OK = 0
S_FALSE = 1


def hresult(value: int) -> int:
    """An HRESULT as the signed 32-bit number the C interface returns."""
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value & 0x80000000 else value


E_POINTER = hresult(0x80004003)
E_UNEXPECTED = hresult(0x8000FFFF)
E_OUTOFMEMORY = hresult(0x8007000E)
DISP_E_MEMBERNOTFOUND = hresult(0x80020003)
DISP_E_TYPEMISMATCH = hresult(0x80020005)
DISP_E_OVERFLOW = hresult(0x8002000A)
DISP_E_BADPARAMCOUNT = hresult(0x8002000E)

HRESULT_NAMES = {
    S_OK: "S_OK",
    S_FALSE: "S_FALSE",
    hresult(0x80004001): "E_NOTIMPL",
    hresult(0x80004002): "E_NOINTERFACE",
    E_POINTER: "E_POINTER",
    hresult(0x80004005): "E_FAIL",
    E_UNEXPECTED: "E_UNEXPECTED",
    E_OUTOFMEMORY: "E_OUTOFMEMORY",
    hresult(0x80070057): "E_INVALIDARG",
    hresult(0x80040110): "CLASS_E_NOAGGREGATION",
    hresult(0x80040111): "CLASS_E_CLASSNOTAVAILABLE",
    hresult(0x80020006): "DISP_E_UNKNOWNNAME",
    DISP_E_MEMBERNOTFOUND: "DISP_E_MEMBERNOTFOUND",
    DISP_E_TYPEMISMATCH: "DISP_E_TYPEMISMATCH",
    DISP_E_BADPARAMCOUNT: "DISP_E_BADPARAMCOUNT",
    DISP_E_OVERFLOW: "DISP_E_OVERFLOW",
}


def hresult_text(hr: int) -> str:
    """"S_FALSE", or "0x80020005 (DISP_E_TYPEMISMATCH)"."""
    name = HRESULT_NAMES.get(hr)
    if hr in (S_OK, S_FALSE):
        return name or str(hr)
    text = "0x%08X" % (hr & 0xFFFFFFFF)
    return "%s (%s)" % (text, name) if name else text


# Value types, numbered as automation numbers them.
VT_EMPTY = 0
VT_I4 = 3
VT_BSTR = 8
VT_VARIANT = 12
VT_UI1 = 17
VT_UI2 = 18
VT_UI4 = 19

PARAM_IN = 0x1
PARAM_OUT = 0x2
PARAM_RETVAL = 0x8


class GUID(Structure):
    _fields_ = [("Data1", c_uint32), ("Data2", c_uint16), ("Data3", c_uint16),
                ("Data4", c_uint8 * 8)]

    def __str__(self) -> str:
        d4 = bytes(self.Data4)
        return "{%08X-%04X-%04X-%s-%s}" % (self.Data1, self.Data2, self.Data3,
                                           d4[:2].hex().upper(), d4[2:].hex().upper())


class _ValueUnion(Union):
    _fields_ = [("i4", c_int32), ("ui4", c_uint32), ("ui2", c_uint16),
                ("ui1", c_uint8), ("str", c_void_p)]


class KRValue(Structure):
    _fields_ = [("vt", c_uint16), ("reserved", c_uint16), ("u", _ValueUnion)]


class KRParamInfo(Structure):
    _fields_ = [("name", c_char_p), ("type_name", c_char_p), ("vt", c_uint16),
                ("flags", c_uint16)]


class KRMethodInfo(Structure):
    _fields_ = [("dispid", c_int32), ("name", c_char_p), ("help", c_char_p),
                ("param_count", c_uint32), ("params", POINTER(KRParamInfo))]


class KRTypeInfo(Structure):
    _fields_ = [
        ("class_name", c_char_p), ("coclass_name", c_char_p), ("coclass_help", c_char_p),
        ("clsid", GUID),
        ("progid", c_char_p), ("version_independent_progid", c_char_p),
        ("threading_model", c_char_p),
        ("interface_name", c_char_p), ("interface_help", c_char_p), ("iid", GUID),
        ("typelib_name", c_char_p), ("typelib_help", c_char_p), ("libid", GUID),
        ("typelib_major", c_uint16), ("typelib_minor", c_uint16), ("typelib_lcid", c_uint32),
        ("project_name", c_char_p), ("module_version", c_char_p),
        ("module_description", c_char_p),
        ("method_count", c_uint32), ("methods", POINTER(KRMethodInfo)),
    ]


class KRObject(Structure):
    pass


_HR = c_int32
_Obj = POINTER(KRObject)


class KRObjectVtbl(Structure):
    _fields_ = [
        ("QueryInterface", CFUNCTYPE(_HR, _Obj, POINTER(GUID), POINTER(c_void_p))),
        ("AddRef", CFUNCTYPE(c_uint32, _Obj)),
        ("Release", CFUNCTYPE(c_uint32, _Obj)),
        ("GetTypeInfo", CFUNCTYPE(_HR, _Obj, POINTER(POINTER(KRTypeInfo)))),
        ("GetIDOfName", CFUNCTYPE(_HR, _Obj, c_char_p, POINTER(c_int32))),
        ("Invoke", CFUNCTYPE(_HR, _Obj, c_int32, POINTER(KRValue), c_uint32,
                             POINTER(KRValue))),
        ("GetInterfaceSafetyOptions", CFUNCTYPE(_HR, _Obj, POINTER(GUID), POINTER(c_uint32),
                                                POINTER(c_uint32))),
        ("SetInterfaceSafetyOptions", CFUNCTYPE(_HR, _Obj, POINTER(GUID), c_uint32, c_uint32)),
        ("FreeString", CFUNCTYPE(None, c_void_p)),
        ("ClearValue", CFUNCTYPE(None, POINTER(KRValue))),
    ]


KRObject._fields_ = [("vtbl", POINTER(KRObjectVtbl))]

MESSAGE_CALLBACK = CFUNCTYPE(None, c_void_p, c_char_p)
PROGRESS_CALLBACK = CFUNCTYPE(None, c_void_p, c_char_p, c_uint32, c_uint32, c_uint32)

LIBDIR_VARIABLE = "KR460_LIBDIR"


class Module:
    """One loaded control module and its named entry points."""

    def __init__(self, handle: ctypes.CDLL, project: str, path: str) -> None:
        self.handle = handle
        self.project = project
        self.path = path
        self.folder = -1  # the checked folder it was loaded through, kept open
        type_info = getattr(handle, project + "_TypeInfo")
        type_info.restype = POINTER(KRTypeInfo)
        type_info.argtypes = []
        info = type_info()
        if not info:
            raise OSError("%s gives no type information" % path)
        self.type_info: KRTypeInfo = info.contents
        self._create = getattr(handle, project + "_Create")
        self._create.restype = c_int32
        self._create.argtypes = [POINTER(_Obj)]

    def create(self) -> "ctypes._Pointer[KRObject]":
        obj = _Obj()
        hr = self._create(ctypes.byref(obj))
        if hr != S_OK or not obj:
            raise OSError("%s_Create failed with %s" % (self.project, hresult_text(hr)))
        return obj

    def last_result(self, obj) -> Optional[tuple]:
        """(code, text): the token library's result behind the object's last
        call (<Project>_GetLastResult), or None when the module has none."""
        fn = self.entry("GetLastResult")
        if fn is None:
            return None
        fn.restype = c_int32
        fn.argtypes = [ctypes.c_void_p, POINTER(ctypes.c_uint32), POINTER(c_char_p)]
        code, text = ctypes.c_uint32(0), c_char_p()
        if fn(obj, ctypes.byref(code), ctypes.byref(text)) != S_OK:
            return None
        return code.value, (text.value or b"").decode("utf-8", errors="replace")

    def entry(self, name: str) -> Optional[ctypes._CFuncPtr]:
        """The module's optional entry point <Project>_<name>, or None."""
        try:
            return getattr(self.handle, self.project + "_" + name)
        except AttributeError:
            return None


_modules: Dict[str, Module] = {}
_modules_lock = threading.Lock()


def _candidates(file_name: str) -> list:
    dirs = os.environ.get(LIBDIR_VARIABLE, "")
    found = [os.path.join(d, file_name) for d in dirs.split(os.pathsep) if d]
    return [p for p in found if os.path.exists(p)]


def load(file_name: str, project: str) -> Module:
    """Loads a control module once per process: from the first folder of
    KR460_LIBDIR (a colon-separated list) that holds it, else by the dynamic
    loader's usual search (LD_LIBRARY_PATH, the ld.so cache, /usr/lib...).

    A module from KR460_LIBDIR is held to the host's rules first (see
    _trust): refused, naming the file and why, when anybody but the caller
    and root could have put it there; the file checked is the file loaded."""
    with _modules_lock:
        module = _modules.get(file_name)
        if module is not None:
            return module
        candidates = _candidates(file_name)
        folder = -1
        if candidates:
            target = os.path.abspath(candidates[0])
            try:
                folder, name, _ = _trust.open_trusted(target)
            except OSError as e:
                raise OSError("cannot load %s from %s: %s"
                              % (file_name, LIBDIR_VARIABLE, e.strerror or e)) from None
            loaded_by = _trust.path_through_folder(folder, name)
        else:
            target = loaded_by = file_name
        try:
            handle = ctypes.CDLL(loaded_by, mode=ctypes.RTLD_LOCAL)
        except OSError as e:
            if folder >= 0:
                os.close(folder)
            where = ("the folders of %s" % LIBDIR_VARIABLE if os.environ.get(LIBDIR_VARIABLE)
                     else "the dynamic loader's search path")
            raise OSError("cannot load %s (looked in %s): %s" % (file_name, where, e)) from None
        path = target
        if not candidates:
            path = _loaded_path(handle) or file_name
        module = Module(handle, project, path)
        # The module is known to the loader, and finds its own folder (the
        # issuing files beside the initialization module), through the
        # checked folder's descriptor: open for as long as the process runs.
        module.folder = folder
        _modules[file_name] = module
        return module


class _DlInfo(Structure):
    _fields_ = [("dli_fname", c_char_p), ("dli_fbase", c_void_p),
                ("dli_sname", c_char_p), ("dli_saddr", c_void_p)]


def _loaded_path(handle: ctypes.CDLL) -> Optional[str]:
    """Where the loader found a module (dladdr on one of its symbols)."""
    try:
        libc = ctypes.CDLL(None)
        dladdr = libc.dladdr
    except (OSError, AttributeError):
        return None
    dladdr.argtypes = [c_void_p, POINTER(_DlInfo)]
    dladdr.restype = ctypes.c_int
    info = _DlInfo()
    symbol = ctypes.cast(handle.DllGetClassObject, c_void_p)
    if dladdr(symbol, ctypes.byref(info)) and info.dli_fname:
        return os.path.abspath(info.dli_fname.decode(errors="surrogateescape"))
    return None
