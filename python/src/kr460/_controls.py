"""The two controls: kr460.App (KR460App) and kr460.Issuer (KeyIssuer)."""

from __future__ import annotations

import ctypes
import sys
import threading
from typing import Callable, List, Optional, Tuple

from . import _native as n
from ._control import Control, _CallContext
from ._generated import AppMethods, IssuerMethods
from ._pythonic import APP_ADAPTERS, APP_ALIASES


class App(Control, AppMethods):
    """The application control KR460App (libkr460app.so.1).

    Every App object of the process works on the module's one token state:
    the open token, the current index and the two PIN marks. Leaving a
    ``with`` block calls Close() (which closes the token for every App of the
    process, as the control's Close does) and releases the object, also when
    the block ends with an exception.

    Methods: the control's names (``VerifyPIN(dwFlags, pbPIN)``, returning the
    control's values) and snake_case ones (``verify_pin(flags, pin)``, with
    bytes for binary data); ``app.raw.Name(...)`` gives ``(hr, retval)``.
    """

    _library = "libkr460app.so.1"
    _project = "KR460App"
    _adapters = APP_ADAPTERS
    _aliases = APP_ALIASES

    def __exit__(self, *exc) -> None:
        try:
            if not self.released:
                self.invoke("Close")
        finally:
            self.release()


MessageHandler = Callable[[str], None]
ProgressHandler = Callable[[str, int, int, int], None]


def print_message(text: str) -> None:
    """The default for on_message: the text on standard error, as the
    control itself shows it when no host takes its messages."""
    print(text, file=sys.stderr, flush=True)


def print_progress(file_id: str, nbytes: int, index: int, total: int) -> None:
    """The default for on_progress: one line per load on standard error."""
    print("InitKR460: %s loaded, %d bytes (%d of %d)" % (file_id, nbytes, index, total),
          file=sys.stderr, flush=True)


# The calls in progress on this thread, innermost last: the module's callbacks
# arrive on the calling thread while its method runs.
_local = threading.local()


def _current() -> Optional[Tuple["Issuer", _CallContext]]:
    stack = getattr(_local, "stack", None)
    return stack[-1] if stack else None


def _deliver(handler_name: str, args: tuple, message: Optional[str] = None) -> None:
    top = _current()
    if top is None:
        # Not inside one of our calls (another host of the same module).
        if message is not None:
            print_message(message)
        return
    issuer, ctx = top
    if message is not None:
        ctx.messages.append(message)
    handler = getattr(issuer, handler_name)
    if handler is None:
        return
    try:
        handler(*args)
    except BaseException as e:  # raised again once the method has returned
        if ctx.error is None:
            ctx.error = e


@n.MESSAGE_CALLBACK
def _on_message(user, text):
    t = text.decode("utf-8", errors="replace") if text else ""
    _deliver("on_message", (t,), message=t)


@n.PROGRESS_CALLBACK
def _on_progress(user, file_id, nbytes, index, total):
    fid = file_id.decode("utf-8", errors="replace") if file_id else ""
    _deliver("on_progress", (fid, nbytes, index, total))


_registered: List[n.Module] = []
_register_lock = threading.Lock()


class Issuer(Control, IssuerMethods):
    """The initialization control KeyIssuer (libkr460issuer.so.1).

    ``on_message(text)`` gets the texts the control shows the user (the
    method goes on when it returns); ``on_progress(file_id, nbytes, index,
    total)`` is told after each of InitKR460's eight loads. Both default to a
    line on standard error; None drops them. An exception a handler raises is
    raised again once the method has returned. Leaving a ``with`` block
    releases the object (the control keeps no token open between calls).

    The issuing files are looked for beside the module's file only.
    """

    _library = "libkr460issuer.so.1"
    _project = "KeyIssuer"

    def __init__(self, on_message: Optional[MessageHandler] = print_message,
                 on_progress: Optional[ProgressHandler] = print_progress) -> None:
        self.on_message = on_message
        self.on_progress = on_progress
        super().__init__()
        module = type(self)._module()
        with _register_lock:
            if module not in _registered:
                set_message = module.entry("SetMessageCallback")
                set_progress = module.entry("SetProgressCallback")
                if set_message is not None:
                    set_message.argtypes = [n.MESSAGE_CALLBACK, ctypes.c_void_p]
                    set_message.restype = None
                    set_message(_on_message, None)
                if set_progress is not None:
                    set_progress.argtypes = [n.PROGRESS_CALLBACK, ctypes.c_void_p]
                    set_progress.restype = None
                    set_progress(_on_progress, None)
                _registered.append(module)

    def _enter_call(self, ctx: _CallContext) -> None:
        stack = getattr(_local, "stack", None)
        if stack is None:
            stack = _local.stack = []
        stack.append((self, ctx))

    def _leave_call(self, ctx: _CallContext) -> None:
        _local.stack.pop()
