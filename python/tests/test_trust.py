"""The package holds a module from KR460_LIBDIR to the host's rules before
loading it: the same case table as the host's own check
(tests/platform/module_trust_cases.txt), and another user's module in an
open folder named by KR460_LIBDIR."""

import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

from conftest import APP_DIR, SOURCE, child_env
from kr460 import _trust

OTHER_USER = 65534
CASES = SOURCE / "tests" / "platform" / "module_trust_cases.txt"

needs_root = pytest.mark.skipif(os.geteuid() != 0,
                                reason="another user's files are staged with chown")


def read_cases():
    cases = []
    for line in CASES.read_text().splitlines():
        words = line.split(None, 1)
        if not words or words[0].startswith("#"):
            continue
        word, rest = words[0], (words[1] if len(words) > 1 else "")
        if word == "case":
            cases.append({"name": rest, "entries": []})
        elif word in ("dir", "file", "link"):
            path, owner, mode_or_target = rest.split()
            cases[-1]["entries"].append((word, path, owner, mode_or_target))
        elif word == "load":
            cases[-1]["load"] = rest
        else:
            parts = rest.split(None, 1)
            cases[-1].update(outcome=word, path=parts[0], cause=parts[1] if len(parts) > 1 else "")
    return cases


def build(base: Path, kind: str, path: str, owner: str, mode_or_target: str) -> None:
    p = base / path
    if kind == "dir":
        p.mkdir()
    elif kind == "file":
        p.write_text("not really a module")
    else:
        os.symlink(mode_or_target, p)
    if kind != "link":
        os.chmod(p, int(mode_or_target, 8))
    os.lchown(p, OTHER_USER if owner == "other" else os.geteuid(), -1)


@needs_root
@pytest.mark.parametrize("case", read_cases(), ids=lambda c: c["name"])
def test_the_shared_cases(case):
    base = Path(os.path.realpath(tempfile.mkdtemp(prefix="kr460-trust-")))
    try:
        for entry in case["entries"]:
            build(base, *entry)
        named = str(base / case["path"])
        if case["outcome"] == "ok":
            folder, name, path = _trust.open_trusted(str(base / case["load"]))
            try:
                assert path == named
                through = os.stat(_trust.path_through_folder(folder, name))
                assert through.st_ino == os.stat(named).st_ino
            finally:
                os.close(folder)
        else:
            assert case["outcome"] == "refused"
            with pytest.raises(OSError) as refused:
                _trust.open_trusted(str(base / case["load"]))
            why = refused.value.strerror or str(refused.value)
            assert named + " " in why or named + ":" in why, why
            assert case["cause"] in why
    finally:
        shutil.rmtree(base)


def app_in_child(libdir: str):
    env = child_env(KR460_LIBDIR=libdir)
    return subprocess.run([sys.executable, "-c", "import kr460; print(kr460.App.module_path())"],
                          capture_output=True, text=True, env=env)


@needs_root
def test_another_users_module_in_an_open_folder_is_not_loaded():
    base = Path(os.path.realpath(tempfile.mkdtemp(prefix="kr460-trust-")))
    try:
        shared = base / "shared"
        shared.mkdir()
        os.chmod(shared, 0o777)
        module = shared / "libkr460app.so.1"
        shutil.copy(APP_DIR / "libkr460app.so.1", module)
        os.chown(module, OTHER_USER, OTHER_USER)
        # The attack as replayed: the open folder is refused first.
        r = app_in_child(str(shared))
        assert r.returncode == 1
        assert ("cannot load libkr460app.so.1 from KR460_LIBDIR: the folder %s of the module %s "
                "is writable by group or others; refused" % (shared, module)) in r.stderr
        # Another user's module in the caller's closed folder.
        os.chmod(shared, 0o755)
        r = app_in_child(str(shared))
        assert r.returncode == 1
        assert "the module %s belongs to uid 65534, not to you or root" % module in r.stderr
        # The caller's own, in the closed folder: it loads, and keeps the
        # name it was found by.
        os.chown(module, 0, 0)
        r = app_in_child(str(shared))
        assert r.returncode == 0, r.stderr
        assert r.stdout.strip() == str(module)
    finally:
        shutil.rmtree(base)
