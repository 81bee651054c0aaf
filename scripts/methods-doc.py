#!/usr/bin/env python3
"""Makes docs/methods.md from the controls' method rows and method texts.

The rows (appcontrol/methods.h, issuer/methods.h) give each method's DISPID,
name, parameters, types and directions; the method texts
(appcontrol/methods.txt, issuer/methods.txt) give its help string and the
hand-written description. Both are the only place of what they hold.

    scripts/methods-doc.py            rewrite docs/methods.md
    scripts/methods-doc.py --check    exit 1 when docs/methods.md is not up to date
"""
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
OUT = ROOT / "docs" / "methods.md"

CONTROLS = [
    # (title, ProgID, rows, texts)
    ("The application control KR460App", "KR460App.KR460",
     "appcontrol/methods.h", "appcontrol/methods.txt"),
    ("The initialization control KeyIssuer", "KeyIssuer.KR460",
     "issuer/methods.h", "issuer/methods.txt"),
]

# component/param_types.h: the type library's names of the row types.
TYPE_NAMES = {
    "kLong": "long", "kULong": "unsigned long", "kUShort": "unsigned short",
    "kUChar": "unsigned char", "kBstr": "BSTR", "kVariant": "VARIANT",
}

INTRO = """# Methods of the two controls

Made by `scripts/methods-doc.py` from the method rows (`appcontrol/methods.h`, `issuer/methods.h`)
and the method texts (`appcontrol/methods.txt`, `issuer/methods.txt`); do not edit: change those
and run the script (`methods_doc_test` checks that this file is up to date). The help strings
(the first sentence of each section) are the ones the type libraries, the modules' type
information, `kr460 script`'s `methods` answer and the Python package's docstrings carry.

Every method returns `S_OK` (0) when it has done its work and `S_FALSE` (1) when it has not; none
returns an error HRESULT, so a script sees no exception for a failed call. A status result
(`long*`) is always written: 0 with `S_OK`, a negative code with `S_FALSE` (`Close`: always `S_OK`
with the library's close result). A string or `VARIANT` result is written only with `S_OK`: from a
script under COM a string method that was not done gives an empty string and a `VARIANT` method
(`ReadData2`, `ExportPubKey`) `undefined` (JScript) or `Empty` (VBScript); `kr460 script` answers
`"retval":null`.

**Why a call was not done.** Beside the status, the control keeps the token library's result
behind the object's last call: the code of the failing library call, or for a refusal of the
control's own the library's code of the same meaning (0xF0000019 no token open, 0xF0000002 an
argument out of range or null, 0xF0000006 / 0xF0000007 the developer / user PIN not verified), or 0
when there is none. It reaches the caller as

- `kr460 script` / `kr460 native-host`: `"library":{"code":"0xF0000018","text":"PIN码锁死"}` in
  the answer of a call with `"hr":1` (docs/script-host.md);
- the plain C interface: `KR460App_GetLastResult(obj, &code, &text)`,
  `KeyIssuer_GetLastResult(obj, &code, &text)` (include/kr460/kr460app.h);
- the Python package: `library_code` and `library_text` of the raised `TokenError`
  (docs/python.md);
- Windows (COM): the thread's error information right after a call that was not done:
  `GetErrorInfo` gives the description "0xF0000018: PIN码锁死" and the source, the
  version-independent ProgID; a call that was done leaves none. The HRESULT stays `S_FALSE` (and
  `ITypeInfo::Invoke` reports `S_OK` to `IDispatch` callers), so JScript and VBScript never raise
  and never read it: their `Err` object stays empty, and a script tells a failure by the status or
  the empty result. C and C++ callers, and `kr460.exe script`, read it (docs/windows.md).

The texts are the library's (docs/library.md lists them all). Arguments are counted in bytes of
the `codepage` setting (docs/settings.md); a text argument stops at its first NUL character.

A token must be issued (`InitKR460`), opened (`Open`/`OpenDevice`), its PINs verified and, for
`Sign`, `RSAEncrypt` and `RSADecrypt`, given a key pair (`GenRSAKey`) before the cryptographic
methods work: `examples/` shows the whole path on a simulated token.
"""


def rows(path):
    """The method rows of a methods.h: (dispid, name, [(dir, type, name)])."""
    text = (ROOT / path).read_text(encoding="utf-8")
    out = []
    for m in re.finditer(r"KR460_METHOD\(\s*(\w+),\s*(\d+),\s*(\w+),(.*?)\)\),?\n", text, re.S):
        params = [(d, TYPE_NAMES[t], n)
                  for d, t, n in re.findall(r'(In|Ret)\((k\w+), "(\w+)"\)', m.group(4) + ")")]
        out.append((int(m.group(2)), m.group(3), params))
    return out


def texts(path):
    """The sections of a methods.txt: name -> (help, body)."""
    lines = [l for l in (ROOT / path).read_text(encoding="utf-8").splitlines()
             if not l.startswith("%")]
    out, name, body = {}, None, []
    for line in lines + ["@@ "]:
        if line.startswith("@@ "):
            if name is not None:
                if not body or not body[0].startswith("help: "):
                    sys.exit(f"{path}: {name} has no help: line")
                out[name] = (body[0][len("help: "):], "\n".join(body[1:]).strip())
            name, body = line[3:].strip(), []
        elif name is not None:
            body.append(line)
    return out


def check_help(path, name, help_text):
    if re.search(r'["\\;]', help_text) or not help_text.endswith(".") or len(help_text) > 120:
        sys.exit(f"{path}: the help of {name} must be one sentence of at most 120 characters "
                 "ending in a full stop, without double quotes, backslashes or semicolons")


def signature(name, params):
    parts = []
    for d, t, n in params:
        parts.append(f"[out,retval] {t}* {n}" if d == "Ret" else f"[in] {t} {n}")
    return f"HRESULT {name}({', '.join(parts)})"


def document():
    out = [INTRO]
    for title, progid, rows_path, texts_path in CONTROLS:
        sections = texts(texts_path)
        table = rows(rows_path)
        names = [r[1] for r in table]
        if sorted(names) != sorted(sections):
            sys.exit(f"{texts_path}: sections {sorted(sections)} are not the rows {sorted(names)}")
        out.append(f"\n## {title} (`{progid}`)\n")
        out.append("| DISPID | Method | Help |\n|---|---|---|")
        for dispid, name, _ in table:
            out.append(f"| {dispid} | [`{name}`](#{name.lower()}) | {sections[name][0]} |")
        for dispid, name, params in table:
            help_text, body = sections[name]
            check_help(texts_path, name, help_text)
            out.append(f"\n### {name}\n")
            out.append(f"DISPID {dispid}: `{signature(name, params)}`\n")
            out.append(f"{help_text}\n")
            out.append(body)
    return "\n".join(out) + "\n"


def main():
    text = document()
    if sys.argv[1:] == ["--check"]:
        if OUT.read_text(encoding="utf-8") != text:
            sys.exit("docs/methods.md is not up to date: run scripts/methods-doc.py")
        return
    OUT.write_text(text, encoding="utf-8")


if __name__ == "__main__":
    main()
