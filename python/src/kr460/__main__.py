"""python -m kr460 list [--json] | methods [app|issuer]"""

from __future__ import annotations

import argparse
import json
import sys
from dataclasses import asdict
from typing import List, Optional

from . import App, Issuer, TokenError, tokens


def _list(as_json: bool) -> int:
    try:
        found = tokens()
    except (TokenError, OSError) as e:
        print("kr460: %s" % e, file=sys.stderr)
        return 1
    if as_json:
        print(json.dumps([asdict(t) for t in found], indent=2))
        return 0
    if not found:
        print("no token found")
    for t in found:
        if t.error:
            print("%d  %s  %s" % (t.index, t.path, t.error))
        else:
            print("%d  serial %s  customer code %s  %s" % (t.index, t.serial, t.customer_code,
                                                          t.path))
    return 0


def _methods(which: str) -> int:
    cls = App if which == "app" else Issuer
    info = cls.type_info()
    print("%s (%s)" % (info.progid, cls.module_path()))
    for m in info.methods:
        print("  %2d  %s" % (m.dispid, m.declaration().split("  [")[0]))
    return 0


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m kr460")
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("list", help="the attached tokens: index, serial, customer code")
    p.add_argument("--json", action="store_true", help="print JSON")
    p = sub.add_parser("methods", help="a control's method table")
    p.add_argument("control", nargs="?", choices=("app", "issuer"), default="app")
    args = parser.parse_args(argv)
    try:
        if args.command == "list":
            return _list(args.json)
        return _methods(args.control)
    except OSError as e:
        print("kr460: %s" % e, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
