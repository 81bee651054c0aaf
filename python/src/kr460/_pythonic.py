"""Where the snake_case methods differ from the control's own form.

Every method gets its snake_case form from the method table; the ones below
also change how values look in Python: the control hands binary data out as
hex or Base64 text, here it is bytes; lengths that count the text's bytes in
the code page may be left out. Methods without an entry here take and return
what the control does (status methods return None).
"""

import base64
from typing import Callable, Dict, Optional, Union

from ._text import byte_length

Call = Callable[..., object]


def _hex(data: Union[bytes, bytearray, memoryview, str]) -> str:
    if isinstance(data, str):
        return data
    if isinstance(data, (bytes, bytearray, memoryview)):
        return bytes(data).hex().upper()
    raise TypeError("data must be bytes or the control's hex text (str)")


def write(call: Call, offset: int, data: str, length: Optional[int] = None) -> None:
    """Writes the text at offset in the data file. length counts bytes in the
    code page; by default the text's bytes and its terminating zero byte, so
    that the read methods stop there."""
    call(offset, byte_length(data) + 1 if length is None else length, data)


def rsa_encrypt(call: Call, text: str) -> bytes:
    """Returns the 128-byte ciphertext (the control's hex text, decoded)."""
    return bytes.fromhex(call(text))


def rsa_decrypt(call: Call, data: Union[bytes, str]) -> str:
    """data: the ciphertext as bytes, or as hex text passed on as it is."""
    return call(_hex(data))


def tdes_encrypt(call: Call, text: str) -> bytes:
    """Returns the ciphertext, a multiple of 128 bytes (the control's hex text,
    decoded)."""
    return bytes.fromhex(call(text))


def tdes_decrypt(call: Call, data: Union[bytes, str]) -> str:
    """data: the ciphertext as bytes, or as hex text passed on as it is."""
    return call(_hex(data))


def sign(call: Call, data: str, length: Optional[int] = None) -> bytes:
    """Returns the 128-byte signature (the control's Base64 text, decoded).
    length counts bytes in the code page; by default the whole text."""
    return base64.b64decode(call(data, byte_length(data) if length is None else length))


def close(call: Call) -> int:
    """Returns the token library's close result, 0 when the token closed
    (kr460.library_message() gives the library's text for another one)."""
    return call()


APP_ADAPTERS: Dict[str, Callable] = {
    "Write": write,
    "RSAEncrypt": rsa_encrypt,
    "RSADecrypt": rsa_decrypt,
    "TDESEncrypt": tdes_encrypt,
    "TDESDecrypt": tdes_decrypt,
    "Sign": sign,
    "Close": close,
}

# Further snake_case names for a method.
APP_ALIASES: Dict[str, str] = {"ChangPIN": "change_pin"}
