"""Byte lengths of texts in the code page the controls convert them to.

The controls take UTF-8 and convert every text to the `codepage` setting
(default: the locale's codeset); their length arguments (Write's dwLen,
Sign's lLen) count bytes in that code page. The Pythonic methods that fill in
a length for the caller find the code page the way the settings do: the
KR460_CODEPAGE variable, else the `codepage` key of the configuration files,
else the locale's codeset.
"""

from __future__ import annotations

import codecs
import locale
import os
from typing import Optional


def _config_files() -> list:
    files = ["/etc/kr460/kr460.conf"]
    named = os.environ.get("KR460_CONFIG")
    if named:
        files.append(named)
    else:
        base = os.environ.get("XDG_CONFIG_HOME", "")
        if not os.path.isabs(base):
            home = os.environ.get("HOME", "")
            base = os.path.join(home, ".config") if home else ""
        if base:
            files.append(os.path.join(base, "kr460", "kr460.conf"))
    return files


def _configured_codepage() -> Optional[str]:
    value = None
    for path in _config_files():
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                for line in f:
                    line = line.strip()
                    if not line or line.startswith("#") or "=" not in line:
                        continue
                    key, _, v = line.partition("=")
                    if key.strip() == "codepage":
                        value = v.strip() or None
        except OSError:
            continue
    return value


def codepage() -> str:
    """The name of the code page that the controls convert texts to."""
    env = os.environ.get("KR460_CODEPAGE", "").strip()
    if env:
        return env
    configured = _configured_codepage()
    if configured:
        return configured
    return locale.nl_langinfo(locale.CODESET) or "ANSI_X3.4-1968"


def encode(text: str) -> bytes:
    """The text's bytes in the code page, as the controls make them: up to
    its first NUL, characters the code page cannot represent as "?"."""
    name = codepage()
    try:
        codecs.lookup(name)
    except LookupError:
        raise ValueError("the code page %r is unknown to Python: give the length explicitly"
                         % name) from None
    return text.split("\0", 1)[0].encode(name, errors="replace")


def byte_length(text: str) -> int:
    """The number of bytes of the text in the code page."""
    return len(encode(text))
