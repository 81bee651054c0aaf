"""kr460.tokens(): the attached tokens, listed by the kr460 command.

The listing runs ``kr460 list --json`` in its own process. A scan inside this
process would go through the control module's device table, which its App
objects share: every scan returns the table's entries to the closed state, so
listing would break the token an App has open.
"""

from __future__ import annotations

import json
import os
import shutil
import subprocess
from dataclasses import dataclass
from typing import List, Optional

from .errors import DiscoveryError

COMMAND_VARIABLE = "KR460_COMMAND"


@dataclass(frozen=True)
class Token:
    """One attached token, in the order the library's scan lists them (the
    index that App.open_device takes)."""

    index: int
    serial: Optional[str]         # 16 hex digits; None when it could not be opened
    customer_code: Optional[str]  # 8 hex digits, as GetCustomerName gives it
    path: str                     # the device path ("/dev/hidraw3", "sim:/...")
    error: Optional[str] = None   # why it could not be opened


def command() -> str:
    """The kr460 program: $KR460_COMMAND, else kr460 on PATH, else the one
    that belongs with the loaded application module (bin/ of its prefix, or
    host/ of a build tree)."""
    named = os.environ.get(COMMAND_VARIABLE)
    if named:
        return named
    found = shutil.which("kr460")
    if found:
        return found
    from ._controls import App
    try:
        libdir = os.path.dirname(App.module_path())
    except OSError:
        libdir = ""
    if libdir:
        for candidate in (os.path.join(libdir, "..", "host", "kr460"),
                          os.path.join(libdir, "..", "bin", "kr460"),
                          os.path.join(libdir, "..", "..", "bin", "kr460")):
            if os.access(candidate, os.X_OK):
                return os.path.normpath(candidate)
    raise FileNotFoundError("the kr460 command was not found: put it on PATH or name it in %s"
                            % COMMAND_VARIABLE)


def tokens() -> List[Token]:
    """The attached tokens (index, serial number, customer code, device path)
    as the library's scan finds them with the current settings. Raises
    kr460.DiscoveryError when the scan fails and finds nothing."""
    run = subprocess.run([command(), "list", "--json"], capture_output=True, text=True,
                         encoding="utf-8", errors="replace", check=False)
    if run.returncode != 0:
        raise DiscoveryError("kr460 list failed: " + run.stderr.strip(), method="tokens",
                             status=None)
    data = json.loads(run.stdout)
    found = [Token(t["index"], t.get("serial"), t.get("customer_code"), t.get("path", ""),
                   t.get("error")) for t in data.get("tokens", [])]
    if not found and data.get("reason"):
        raise DiscoveryError("no token found: " + data["reason"], method="tokens")
    return found
