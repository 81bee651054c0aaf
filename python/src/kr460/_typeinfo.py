"""The method table of a control, as its module's type information gives it."""

from __future__ import annotations

import re
from dataclasses import dataclass
from typing import Optional, Tuple

from . import _native as n

# The Python type of each automation type, and the range of the numbers.
_RANGES = {
    n.VT_I4: (-(1 << 31), (1 << 31) - 1),
    n.VT_UI4: (0, (1 << 32) - 1),
    n.VT_UI2: (0, (1 << 16) - 1),
    n.VT_UI1: (0, (1 << 8) - 1),
}


def snake_case(name: str) -> str:
    """GetSN -> get_sn, VerifyPIN -> verify_pin, RSAEncrypt -> rsa_encrypt,
    InitKR460 -> init_kr460, ReadData2 -> read_data2."""
    s = re.sub(r"(.)([A-Z][a-z]+)", r"\1_\2", name)
    return re.sub(r"([a-z0-9])([A-Z])", r"\1_\2", s).lower()


def _text(p: Optional[bytes]) -> str:
    return p.decode("utf-8") if p else ""


@dataclass(frozen=True)
class Param:
    """One parameter as the type library declares it."""

    name: str        # "pbPIN"
    type_name: str   # "BSTR", "unsigned long", "long*"
    vt: int          # KR_VT_* of the value (the pointee for the result)
    retval: bool     # [out,retval]; otherwise [in]

    @property
    def direction(self) -> str:
        return "out,retval" if self.retval else "in"

    @property
    def range(self) -> Optional[Tuple[int, int]]:
        """The range of a number parameter; None for a text."""
        return _RANGES.get(self.vt)

    def declaration(self) -> str:
        """"[in] unsigned long dwFlags", as the type library writes it."""
        return "[%s] %s %s" % (self.direction, self.type_name, self.name)


@dataclass(frozen=True)
class Method:
    """One method of the control's interface."""

    dispid: int
    name: str
    help: str
    params: Tuple[Param, ...]

    @property
    def inputs(self) -> Tuple[Param, ...]:
        return tuple(p for p in self.params if not p.retval)

    @property
    def result(self) -> Optional[Param]:
        for p in self.params:
            if p.retval:
                return p
        return None

    @property
    def has_status(self) -> bool:
        """A status result (long*): always written, 0 or a negative code."""
        r = self.result
        return r is not None and r.vt == n.VT_I4

    @property
    def snake_name(self) -> str:
        return snake_case(self.name)

    def declaration(self) -> str:
        """"HRESULT VerifyPIN([in] unsigned long dwFlags, ...)" [DISPID 4]."""
        return "HRESULT %s(%s)  [DISPID %d]" % (
            self.name, ", ".join(p.declaration() for p in self.params), self.dispid)

    def as_dict(self) -> dict:
        """The form of the script host's "methods" answer."""
        return {
            "dispid": self.dispid,
            "name": self.name,
            "params": [{"name": p.name, "type": p.type_name, "direction": p.direction}
                       for p in self.params],
            "help": self.help,
        }


@dataclass(frozen=True)
class ClassInfo:
    """A control class: its identity and its method table in DISPID order."""

    progid: str
    version_independent_progid: str
    clsid: str
    interface_name: str
    iid: str
    typelib_name: str
    project_name: str
    module_version: str
    methods: Tuple[Method, ...]

    def find(self, name_or_dispid) -> Optional[Method]:
        """A method by DISPID, by name (case-insensitive, as GetIDOfName), or
        by its snake_case name."""
        for m in self.methods:
            if isinstance(name_or_dispid, int):
                if m.dispid == name_or_dispid:
                    return m
            elif m.name.lower() == name_or_dispid.lower() or m.snake_name == name_or_dispid:
                return m
        return None


def read_class_info(ti: n.KRTypeInfo) -> ClassInfo:
    methods = []
    for i in range(ti.method_count):
        km = ti.methods[i]
        params = tuple(
            Param(_text(km.params[j].name), _text(km.params[j].type_name), km.params[j].vt,
                  bool(km.params[j].flags & n.PARAM_RETVAL))
            for j in range(km.param_count))
        methods.append(Method(km.dispid, _text(km.name), _text(km.help), params))
    return ClassInfo(
        progid=_text(ti.progid),
        version_independent_progid=_text(ti.version_independent_progid),
        clsid=str(ti.clsid),
        interface_name=_text(ti.interface_name),
        iid=str(ti.iid),
        typelib_name=_text(ti.typelib_name),
        project_name=_text(ti.project_name),
        module_version=_text(ti.module_version),
        methods=tuple(methods),
    )
