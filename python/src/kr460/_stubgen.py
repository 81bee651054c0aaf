"""Writes _generated.pyi, the methods of App and Issuer for type checkers and
editors, from the controls' type information:

    python -m kr460._stubgen > src/kr460/_generated.pyi

(with the modules loadable: KR460_LIBDIR or the loader's search path). A test
compares the committed file with this output."""

from __future__ import annotations

import inspect
import sys
import textwrap

from ._controls import App, Issuer

HEADER = '''\
# The methods that App and Issuer get from their controls' type information.
# Made by `python -m kr460._stubgen` from the built modules; do not edit.
from typing import Optional, Union

'''


def _method(f) -> str:
    sig = str(inspect.signature(f))
    doc = textwrap.indent('"""%s\n"""' % f.__doc__.rstrip(), " " * 8)
    return "    def %s%s:\n%s\n" % (f.__name__, sig, doc)


def _class(name: str, cls) -> str:
    cls._install()
    out = []
    for m in cls.type_info().methods:
        out.append(_method(getattr(cls, m.name)))
        out.append(_method(getattr(cls, m.snake_name)))
        alias = cls._aliases.get(m.name)
        if alias:
            out.append("    %s = %s\n" % (alias, m.snake_name))
    return "class %s:\n" % name + "\n".join(out)


def stub() -> str:
    return HEADER + _class("AppMethods", App) + "\n\n" + _class("IssuerMethods", Issuer)


if __name__ == "__main__":
    sys.stdout.write(stub())
