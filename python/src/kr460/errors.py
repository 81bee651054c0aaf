"""Failures of the controls' methods, raised as TokenError subclasses.

A method that is not done returns S_FALSE; a status method also gives a small
negative code. Each code has its class, so that callers catch what they can
handle (``except kr460.PinRefusedError``) and still see everything the control
said: the method, the status code, the HRESULT and the [out,retval] value.
"""

from __future__ import annotations

from typing import Dict, List, Optional, Tuple, Type

from . import _native as n
from ._messages import LIBRARY_MESSAGES


class TokenError(Exception):
    """A control method that was not done.

    Attributes: ``method`` (the control's name, "VerifyPIN"), ``dispid``,
    ``status`` (the status code, -1 ... -17, or None for a method without a
    status result), ``hr`` (S_FALSE, or an error HRESULT of the component
    machinery), ``retval`` (the [out,retval] value as the control left it:
    None where unwritten), ``control_messages`` (the texts the control showed
    the user during the call), ``library_message`` (the token library's
    message, for a status that is one of the library's own codes; else None)
    and ``library_code`` / ``library_text`` (the token library's result behind
    a call that was not done and its text, which tell apart what one status
    cannot: docs/methods.md; None when the control gives none).
    """

    def __init__(self, message: str, *, method: str = "", dispid: int = 0,
                 status: Optional[int] = None, hr: int = n.S_FALSE, retval=None,
                 control_messages: Tuple[str, ...] = (),
                 library_message: Optional[str] = None,
                 library_code: Optional[int] = None, library_text: Optional[str] = None) -> None:
        super().__init__(message)
        self.method = method
        self.dispid = dispid
        self.status = status
        self.hr = hr
        self.retval = retval
        self.control_messages = tuple(control_messages)
        self.library_message = library_message
        self.library_code = library_code
        self.library_text = library_text


class NotDoneError(TokenError):
    """S_FALSE from a method without a status result (string results, Enum):
    the control does not say why."""


class InterfaceError(TokenError):
    """An error HRESULT (DISP_E_*, E_POINTER): the call did not reach the
    method."""


class DiscoveryError(TokenError):
    """-1: the token scan reported an error."""


class CustomerCodeError(TokenError):
    """-2: the customer text is missing, or the token's customer code differs."""


class NoTokenError(TokenError):
    """-3 (application control): no token is open through the control, none
    was found, none is at the index asked for, or opening it failed."""


class OpenError(TokenError):
    """-3 (initialization control): opening the token or selecting its root
    directory failed."""


class MissingTextError(TokenError):
    """-4: a text argument is missing (None, or not convertible to the code
    page), or memory ran out."""


class PinRefusedError(TokenError):
    """-5: the token refused the PIN."""


class WriteError(TokenError):
    """-6: writing a file on the token failed."""


class SeedRefusedError(TokenError):
    """-7: the token refused the customer seed."""


class PinChangeRefusedError(TokenError):
    """-8: the token refused the PIN change."""


class WrongLengthError(TokenError):
    """-9: a text has the wrong length, or the PIN type is neither 0 nor 1."""


class KeyGenerationError(TokenError):
    """-10: the token failed to generate the key pair."""


class DevPinNotVerifiedError(TokenError):
    """-11 (application control): the developer PIN has not been verified."""


class DevPinLengthError(WrongLengthError):
    """-11 (initialization control): the developer PIN is not 24 bytes long in
    the code page."""


class TokenCountError(TokenError):
    """-12: not exactly one token is plugged in."""


class IssuingFileError(TokenError):
    """-13: an issuing file is missing or empty."""


class EraseError(TokenError):
    """-15: the token could not erase its file system."""


class RootError(TokenError):
    """-16: the token could not create its new root directory."""


class ModuleFolderError(TokenError):
    """-17: the module's own folder cannot be used for the issuing files."""


# Each control's status codes: class and English text. Keyed by the module's
# project name (the type information's project_name).
_Row = Tuple[Type[TokenError], str]
STATUS_CODES: Dict[str, Dict[int, _Row]] = {
    "KR460App": {
        -1: (DiscoveryError, "the token scan reported an error"),
        -2: (CustomerCodeError, "the customer text is missing or the token's customer code differs"),
        -3: (NoTokenError, "no token is open through the control, none was found, or it could not be opened"),
        -4: (MissingTextError, "a text argument is missing or cannot be converted to the code page"),
        -5: (PinRefusedError, "the token refused the PIN"),
        -6: (WriteError, "writing the file on the token failed"),
        -7: (SeedRefusedError, "the token refused the customer seed"),
        -8: (PinChangeRefusedError, "the token refused the PIN change"),
        -9: (WrongLengthError, "a text has the wrong length, or the PIN type is neither 0 nor 1"),
        -10: (KeyGenerationError, "the token failed to generate the key pair"),
        -11: (DevPinNotVerifiedError, "the developer PIN has not been verified"),
    },
    "KeyIssuer": {
        -1: (DiscoveryError, "the token scan failed"),
        -3: (OpenError, "the token could not be opened, or its root directory not selected"),
        -4: (MissingTextError, "the developer PIN is missing or cannot be converted"),
        -5: (PinRefusedError, "the token refused the developer PIN"),
        -6: (WriteError, "writing an issuing file onto the token failed"),
        -11: (DevPinLengthError, "the developer PIN is not 24 bytes long"),
        -12: (TokenCountError, "exactly one token must be plugged in"),
        -13: (IssuingFileError, "an issuing file is missing or empty"),
        -15: (EraseError, "the token could not erase its file system"),
        -16: (RootError, "the token could not create its new root directory"),
        -17: (ModuleFolderError, "the module's own folder cannot be used for the issuing files"),
    },
}

# The token library's message table: entry 0 for code 0, entry k for
# 0xF0000000 + k (k = 1 to 26), entry 27 for every other code.
_LIBRARY_MESSAGES = LIBRARY_MESSAGES


def is_library_code(code: int) -> bool:
    """True for the token library's own codes 0xF0000001 ... 0xF000001A (as
    unsigned numbers or as the signed form a long result carries)."""
    return 0xF0000001 <= (code & 0xFFFFFFFF) <= 0xF000001A


def library_message(code: int) -> str:
    """The token library's message for a result code (UTF-8 text): for
    example the library's close result that Close() returns."""
    code &= 0xFFFFFFFF
    if code == 0:
        return _LIBRARY_MESSAGES[0]
    if is_library_code(code):
        return _LIBRARY_MESSAGES[code & 0xFF]
    return _LIBRARY_MESSAGES[27]


def status_text(project: str, status: int) -> str:
    """The English text of a control's status code."""
    row = STATUS_CODES.get(project, {}).get(status)
    if row:
        return row[1]
    if is_library_code(status):
        return "the token library reported 0x%08X" % (status & 0xFFFFFFFF)
    return "the control gave status %d" % status


def method_error(project: str, method: str, dispid: int, hr: int, retval,
                 has_status: bool, control_messages: List[str],
                 library: Optional[Tuple[int, str]] = None) -> TokenError:
    """The exception for a call that returned hr (not S_OK)."""
    if hr != n.S_FALSE:
        cls: Type[TokenError] = InterfaceError
        status = None
        text = "%s: the call failed with %s" % (method, n.hresult_text(hr))
    elif has_status and isinstance(retval, int):
        status = retval
        cls = STATUS_CODES.get(project, {}).get(status, (TokenError, ""))[0]
        text = "%s: %s (status %d, S_FALSE)" % (method, status_text(project, status), status)
    else:
        cls, status = NotDoneError, None
        text = "%s: not done (S_FALSE)" % method
    lib = library_message(status) if status is not None and is_library_code(status) else None
    if lib:
        text += " - " + lib
    code, why = library if library and library[0] != 0 else (None, None)
    if code is not None:
        text += " - library 0x%08X %s" % (code, why)
    for m in control_messages:
        text += " - " + m
    return cls(text, method=method, dispid=dispid, status=status, hr=hr, retval=retval,
               control_messages=tuple(control_messages), library_message=lib,
               library_code=code, library_text=why)


# Raised from the package's top level: shown as kr460.<Name> in tracebacks.
for _cls in list(globals().values()):
    if isinstance(_cls, type) and issubclass(_cls, TokenError):
        _cls.__module__ = "kr460"
del _cls
