"""KR460 tokens from Python: the application control KR460App and the
initialization control KeyIssuer through their plain C interface.

    import kr460
    with kr460.App() as app:
        app.open()
        app.verify_pin(kr460.USER_PIN, "12345678")
        print(app.get_sn(), app.read_data(0, 100))

The methods come from the controls' method tables; see help(kr460.App).
"""

from enum import IntEnum

from ._controls import App, Issuer, print_message, print_progress
from ._native import LIBDIR_VARIABLE, S_FALSE, S_OK, hresult_text
from ._text import codepage
from ._tokens import Token, tokens
from ._typeinfo import ClassInfo, Method, Param
from .errors import (CustomerCodeError, DevPinLengthError, DevPinNotVerifiedError,
                     DiscoveryError, EraseError, InterfaceError, IssuingFileError,
                     KeyGenerationError, MissingTextError, ModuleFolderError, NoTokenError,
                     NotDoneError, OpenError, PinChangeRefusedError, PinRefusedError,
                     RootError, SeedRefusedError, TokenCountError, TokenError,
                     WriteError, WrongLengthError, library_message)

__version__ = "0.1.0"


class PinType(IntEnum):
    """The PIN types of VerifyPIN and ChangPIN."""

    USER = 0  # 8 bytes
    DEV = 1   # 24 bytes, the developer PIN


USER_PIN = PinType.USER
DEV_PIN = PinType.DEV

__all__ = [
    "App", "Issuer", "tokens", "Token", "PinType", "USER_PIN", "DEV_PIN",
    "ClassInfo", "Method", "Param", "codepage", "library_message", "hresult_text",
    "print_message", "print_progress", "S_OK", "S_FALSE", "LIBDIR_VARIABLE",
    "TokenError", "NotDoneError", "InterfaceError", "DiscoveryError", "CustomerCodeError",
    "NoTokenError", "OpenError", "MissingTextError", "PinRefusedError", "WriteError",
    "SeedRefusedError", "PinChangeRefusedError", "WrongLengthError", "KeyGenerationError",
    "DevPinNotVerifiedError", "DevPinLengthError", "TokenCountError", "IssuingFileError",
    "EraseError", "RootError", "ModuleFolderError",
]
