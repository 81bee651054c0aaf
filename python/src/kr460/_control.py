"""A control object and the methods built from its type information.

Every method of a control class is made when the class is first used, from
the method table that the module's type information holds: its name, DISPID,
parameters (names, types, directions) and help string. Each one exists in
three forms:

* the control's own name (``VerifyPIN``) with the type library's
  parameters: returns the control's value, raises a TokenError when the
  method is not done;
* the snake_case name (``verify_pin``): the same call with Python's
  conventions (status methods return None; binary data as bytes where the
  package knows the method's data is binary, see _pythonic.py);
* ``obj.raw.VerifyPIN(...)``: returns ``(hr, retval)`` exactly as the script
  host answers, without raising.
"""

from __future__ import annotations

import contextlib
import ctypes
import inspect
import re
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple, Union

from . import _native as n
from . import errors
from ._typeinfo import ClassInfo, Method, Param, read_class_info, snake_case

# Hungarian prefixes the type library's parameter names carry; the snake_case
# methods name their parameters without them (pbPIN -> pin).
_PREFIX = re.compile(r"^(?:dw|pb|bstr|by|b|l|p)(?=[A-Z])")
_RENAMES = {"len": "length", "t_des_key": "tdes_key"}


def python_param_name(name: str) -> str:
    """dwFlags -> flags, pbPIN -> pin, bLen -> length, inData -> in_data."""
    s = snake_case(_PREFIX.sub("", name))
    return _RENAMES.get(s, s)


def _annotation(p: Param):
    if p.vt in (n.VT_BSTR, n.VT_VARIANT):
        return str if p.retval else Optional[str]
    return int


class _CallContext:
    """What one call collects: the texts the control showed, and an exception
    a callback raised (raised again once the call has returned)."""

    def __init__(self) -> None:
        self.messages: List[str] = []
        self.error: Optional[BaseException] = None


def _check(method: Method, values: Sequence[Any]) -> None:
    """Checks [in] arguments as the script host does: count, type and range."""
    ins = method.inputs
    if len(values) != len(ins):
        raise TypeError("%s takes %d argument%s, got %d" % (
            method.name, len(ins), "" if len(ins) == 1 else "s", len(values)))
    for p, a in zip(ins, values):
        rng = p.range
        if rng is not None:
            if not isinstance(a, int) or isinstance(a, bool):
                raise TypeError("%s: parameter %s must be an int (%s)" % (
                    method.name, p.name, p.type_name))
            if not rng[0] <= a <= rng[1]:
                raise ValueError("%s: parameter %s is out of range for %s (%d..%d)" % (
                    method.name, p.name, p.type_name, rng[0], rng[1]))
        elif p.vt == n.VT_BSTR:
            if a is not None and not isinstance(a, str):
                raise TypeError("%s: parameter %s must be a str or None (%s)" % (
                    method.name, p.name, p.type_name))
        else:
            raise TypeError("%s: parameter %s has a type the package cannot pass (%s)" % (
                method.name, p.name, p.type_name))


class _ControlMeta(type):
    """Makes the generated methods visible on the class itself (help(),
    dir(), App.verify_pin) by loading the module when they are first asked
    for."""

    def __getattr__(cls, name: str):
        if name.startswith("_") or not cls.__dict__.get("_library"):
            raise AttributeError(name)
        cls._install()
        try:
            return type.__getattribute__(cls, name)
        except AttributeError:
            raise AttributeError("%s has no method %r" % (cls.__name__, name)) from None

    def __dir__(cls):
        if cls.__dict__.get("_library"):
            with contextlib.suppress(OSError):
                cls._install()
        return super().__dir__()


class Control(metaclass=_ControlMeta):
    """A control object of a loaded module. Objects of one module share the
    module's token state, as the control's objects do."""

    _library = ""   # file name of the module
    _project = ""   # its project name: <Project>_TypeInfo, _Create
    _adapters: Dict[str, Callable] = {}
    _aliases: Dict[str, str] = {}

    # ---- the class -----------------------------------------------------

    @classmethod
    def _module(cls) -> n.Module:
        return n.load(cls._library, cls._project)

    @classmethod
    def type_info(cls) -> ClassInfo:
        """The class's identity and method table, from the module."""
        info = cls.__dict__.get("_class_info")
        if info is None:
            info = read_class_info(cls._module().type_info)
            cls._class_info = info
        return info

    @classmethod
    def module_path(cls) -> str:
        """The file the module was loaded from."""
        return cls._module().path

    @classmethod
    def _install(cls) -> None:
        if cls.__dict__.get("_installed"):
            return
        info = cls.type_info()
        for m in info.methods:
            setattr(cls, m.name, _original_method(m))
            snake = m.snake_name
            adapter = cls._adapters.get(m.name)
            f = _adapted_method(m, adapter) if adapter else _snake_method(m)
            setattr(cls, snake, f)
            alias = cls._aliases.get(m.name)
            if alias:
                setattr(cls, alias, f)
        cls._installed = True

    # ---- the object ----------------------------------------------------

    def __init__(self) -> None:
        cls = type(self)
        cls._install()
        self._info = cls.type_info()
        self._obj: Optional[ctypes._Pointer] = cls._module().create()
        self._vtbl = self._obj.contents.vtbl.contents

    @property
    def raw(self) -> "RawView":
        """The raw view: the methods returning (hr, retval), never raising
        for the method's outcome."""
        return RawView(self)

    def _call_context(self) -> _CallContext:
        return _CallContext()

    def _enter_call(self, ctx: _CallContext) -> None:
        pass

    def _leave_call(self, ctx: _CallContext) -> None:
        pass

    def _invoke(self, method: Optional[Method], dispid: int, values: Sequence[Any],
                ctx: _CallContext) -> Tuple[int, Any]:
        """One call through the dispatch form: (hr, retval)."""
        obj = self._obj
        if obj is None:
            raise ValueError("the %s object has been released" % type(self).__name__)
        if method is not None:
            _check(method, values)
            ins: Tuple[Param, ...] = method.inputs
        else:
            ins = ()
        args = (n.KRValue * max(1, len(ins)))()
        texts = []
        for i, (p, a) in enumerate(zip(ins, values)):
            v = args[i]
            v.vt = p.vt
            if p.vt == n.VT_BSTR:
                if a is None:
                    v.vt = n.VT_EMPTY  # the null string
                else:
                    buf = ctypes.create_string_buffer(a.encode("utf-8", "surrogateescape"))
                    texts.append(buf)
                    v.u.str = ctypes.addressof(buf)
            elif p.vt == n.VT_I4:
                v.u.i4 = a
            elif p.vt == n.VT_UI4:
                v.u.ui4 = a
            elif p.vt == n.VT_UI2:
                v.u.ui2 = a
            elif p.vt == n.VT_UI1:
                v.u.ui1 = a
        out = n.KRValue()
        self._enter_call(ctx)
        try:
            hr = self._vtbl.Invoke(obj, dispid, args, len(ins), ctypes.byref(out))
        finally:
            self._leave_call(ctx)
            # PINs and keys travel as texts: no copy of ours outlives the call.
            for buf in texts:
                ctypes.memset(buf, 0, len(buf))
        retval: Any = None
        if out.vt == n.VT_I4:
            retval = out.u.i4
        elif out.vt == n.VT_UI4:
            retval = out.u.ui4
        elif out.vt == n.VT_UI2:
            retval = out.u.ui2
        elif out.vt == n.VT_UI1:
            retval = out.u.ui1
        elif out.vt == n.VT_BSTR and out.u.str:
            data = ctypes.string_at(out.u.str)
            retval = data.decode("utf-8", errors="surrogateescape")
            ctypes.memset(out.u.str, 0, len(data))
        self._vtbl.ClearValue(ctypes.byref(out))
        return hr, retval

    def _raw(self, method: Method, values: Sequence[Any]) -> Tuple[int, Any]:
        ctx = self._call_context()
        result = self._invoke(method, method.dispid, values, ctx)
        if ctx.error is not None:
            raise ctx.error
        return result

    def _call(self, method: Method, values: Sequence[Any]) -> Any:
        """The call with the control's values: raises unless S_OK."""
        ctx = self._call_context()
        hr, retval = self._invoke(method, method.dispid, values, ctx)
        if ctx.error is not None:
            if hasattr(ctx.error, "add_note"):
                ctx.error.add_note("raised in a callback during %s, which then returned %s"
                                   % (method.name, n.hresult_text(hr)))
            raise ctx.error
        if hr != n.S_OK:
            library = type(self)._module().last_result(self._obj) if hr == n.S_FALSE else None
            raise errors.method_error(self._info.project_name, method.name, method.dispid, hr,
                                      retval, method.has_status, ctx.messages, library)
        return retval

    def invoke(self, method: Union[str, int], *args: Any) -> Any:
        """Calls a method by name or DISPID with its [in] arguments in the
        type library's order; returns the control's value or raises. An
        unknown DISPID goes to the control as it is (DISP_E_MEMBERNOTFOUND,
        raised as kr460.InterfaceError)."""
        m = self._info.find(method)
        if m is not None:
            return self._call(m, args)
        if not isinstance(method, int):
            raise AttributeError("%s has no method %r" % (type(self).__name__, method))
        ctx = self._call_context()
        hr, retval = self._invoke(None, method, (), ctx)
        raise errors.method_error(self._info.project_name, "DISPID %d" % method, method, hr,
                                  retval, False, ctx.messages)

    # ---- lifetime ------------------------------------------------------

    @property
    def released(self) -> bool:
        return self._obj is None

    def release(self) -> None:
        """Drops the object (its one reference). The module's token state
        stays as it is: a token left open stays open for the module's other
        objects. Calling it again does nothing."""
        obj, self._obj = getattr(self, "_obj", None), None
        if obj is not None:
            self._vtbl.Release(obj)

    def __enter__(self):
        return self

    def __exit__(self, *exc) -> None:
        self.release()

    def __del__(self) -> None:
        with contextlib.suppress(Exception):
            self.release()

    def __repr__(self) -> str:
        state = "released" if self.released else "live"
        return "<kr460.%s %s %s>" % (type(self).__name__, self._info.progid, state)


class RawView:
    """``obj.raw``: every method by its name (either form) or DISPID, with the
    type library's parameters, returning ``(hr, retval)`` exactly as the script
    host answers: hr 0 (done) or 1 (not done), or an error HRESULT; retval
    the [out,retval] value, or None where the method left it unwritten."""

    def __init__(self, control: Control) -> None:
        self._control = control

    def invoke(self, method: Union[str, int], *args: Any) -> Tuple[int, Any]:
        """(hr, retval) of a method by name or DISPID."""
        c = self._control
        m = c._info.find(method)
        if m is not None:
            return c._raw(m, args)
        if not isinstance(method, int):
            raise AttributeError("%s has no method %r" % (type(c).__name__, method))
        return c._invoke(None, method, (), c._call_context())

    def __getattr__(self, name: str) -> Callable[..., Tuple[int, Any]]:
        m = self._control._info.find(name) if not name.startswith("_") else None
        if m is None:
            raise AttributeError("%s has no method %r" % (type(self._control).__name__, name))
        c = self._control

        def raw(*args: Any) -> Tuple[int, Any]:
            return c._raw(m, args)

        raw.__name__ = m.name
        raw.__doc__ = "%s -> (hr, retval)\n\n%s" % (m.declaration(), m.help)
        raw.__signature__ = _signature(m, [p.name for p in m.inputs], Tuple[int, Any],
                                       with_self=False)
        return raw

    def __dir__(self):
        names = [m.name for m in self._control._info.methods]
        return sorted(set(names + [m.snake_name for m in self._control._info.methods] +
                          ["invoke"]))


# ---- making the methods ----------------------------------------------------

def _signature(m: Method, names: List[str], returns, with_self: bool = True) -> inspect.Signature:
    params = [inspect.Parameter("self", inspect.Parameter.POSITIONAL_OR_KEYWORD)] \
        if with_self else []
    for p, name in zip(m.inputs, names):
        params.append(inspect.Parameter(name, inspect.Parameter.POSITIONAL_OR_KEYWORD,
                                        annotation=_annotation(p)))
    return inspect.Signature(params, return_annotation=returns)


def table_doc(m: Method) -> str:
    """What every docstring takes from the method table."""
    lines = [m.help, "", "The control's %s, DISPID %d (docs/methods.md)." % (m.name, m.dispid), ""]
    for p in m.params:
        lines.append("    %s" % p.declaration())
    return "\n".join(lines)


def _failure_doc(m: Method) -> str:
    if m.has_status:
        return ("Raises the kr460.TokenError subclass of the status code when the\n"
                "method returns S_FALSE.")
    return "Raises kr460.NotDoneError when the method returns S_FALSE."


def _original_result(m: Method):
    r = m.result
    return _annotation(r) if r is not None else None


def _make(m: Method, name: str, sig: inspect.Signature, doc: str, body: Callable) -> Callable:
    def method(self, *args: Any, **kwargs: Any):
        try:
            bound = sig.bind(self, *args, **kwargs)
        except TypeError as e:
            raise TypeError("%s(): %s" % (name, e)) from None
        bound.apply_defaults()
        return body(self, list(bound.arguments.values())[1:])

    method.__name__ = name
    method.__qualname__ = name
    method.__module__ = "kr460"
    method.__doc__ = doc
    method.__signature__ = sig
    method.__annotations__ = {p.name: p.annotation for p in list(sig.parameters.values())[1:]}
    method.__annotations__["return"] = sig.return_annotation
    method._method = m
    return method


def _original_method(m: Method) -> Callable:
    """The control's name and parameters; returns the control's value."""
    names = [p.name for p in m.inputs]
    sig = _signature(m, names, _original_result(m))
    result = "the status (0)" if m.has_status else "the [out,retval] value"
    doc = "%s\n\nReturns %s.\n%s" % (table_doc(m), result, _failure_doc(m))
    return _make(m, m.name, sig, doc, lambda self, values: self._call(m, values))


def _snake_method(m: Method) -> Callable:
    """snake_case name and parameters; status methods return None."""
    names = [python_param_name(p.name) for p in m.inputs]
    returns = None if m.has_status else _original_result(m)
    sig = _signature(m, names, returns)
    result = "None" if m.has_status else "the [out,retval] value"
    doc = "%s\n\nReturns %s.\n%s" % (table_doc(m), result, _failure_doc(m))

    def body(self, values):
        value = self._call(m, values)
        return None if m.has_status else value

    return _make(m, m.snake_name, sig, doc, body)


def _adapted_method(m: Method, adapter: Callable) -> Callable:
    """snake_case name with the Python types of the adapter."""
    asig = inspect.signature(adapter)
    params = list(asig.parameters.values())[1:]  # drop `call`
    sig = inspect.Signature(
        [inspect.Parameter("self", inspect.Parameter.POSITIONAL_OR_KEYWORD)] + params,
        return_annotation=asig.return_annotation)
    note = inspect.cleandoc(adapter.__doc__ or "")
    doc = "%s\n\n%s\n\n%s" % (table_doc(m), note, _failure_doc(m))

    def body(self, values):
        return adapter(lambda *a: self._call(m, a), *values)

    return _make(m, m.snake_name, sig, doc, body)
